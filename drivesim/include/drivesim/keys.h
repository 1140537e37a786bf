// The bridge firmware's two proof constants, read from the suite's keys
// settings file (section [keys]) by the platform's keys reader, so the
// simulated drive and the host libraries agree and refuse the same files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drivesim/tea.h"

namespace drivesim {

struct BridgeKeys {
    std::optional<TeaKey> bridgeTextKey;      // "BridgeTextKey": 16 ASCII characters
    std::optional<TeaKey> secureChannelMask;  // "SecureChannelMask": 32 hex digits
};

// The platform's keys file: $OUR_KEYS_FILE, else Config/keys.ini in the
// program folder ($OUR_PROGRAM_DIR or the folder of /proc/self/exe).
std::filesystem::path defaultKeysFile();

// Missing file, section or entry, or a malformed value: that key is nullopt.
// So is every key of a file the platform refuses (not a regular file, over
// its size cap, or open to group or others).
BridgeKeys readKeysFile(const std::filesystem::path& file);

using KeysProvider = std::function<BridgeKeys()>;

// Reads defaultKeysFile() at every call, so a test may write the file late.
KeysProvider keysFromFile();

// An entry of section [keys] as text (the vendor controllers' family tags and
// authorisation keys); nullopt when the file or the entry is missing or empty.
std::optional<std::string> readKeyText(const std::filesystem::path& file, std::string_view name);
using KeyTextProvider = std::function<std::optional<std::string>(std::string_view name)>;
KeyTextProvider keyTextFromFile();  // defaultKeysFile() at every call

}  // namespace drivesim
