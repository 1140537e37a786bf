// The keys-and-secrets settings file: Config/keys.ini beside the program
// (section [keys], mode 0600), or the file named by $OUR_KEYS_FILE.
// Values that the suite used to carry built in are defaults here; values that
// must match a peer (the bridge firmware) have none. No value is ever shown.
// A keys file that is no regular file of at most 1 MiB, cannot be read, or
// that group or others may read or write (as ssh treats such a private key)
// is ignored; why is said once per file and reason, on the standard error
// stream and to the notice sink. The file is read again only when it has
// changed (its identity, size, time or mode); a lookup costs one stat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"

namespace platform::keys {

// Names of the entries the suite reads.
inline constexpr std::string_view kBridgeTextKey = "BridgeTextKey";          // 16 ASCII chars
inline constexpr std::string_view kSecureChannelMask = "SecureChannelMask";  // 16 bytes, hex
inline constexpr std::string_view kPackageKey = "PackageKey";                // 8 bytes, hex
inline constexpr std::string_view kUtilityAesKey = "UtilityAesKey";          // 16 bytes, hex
// The update server and what the router and it agree on.
inline constexpr std::string_view kUpdateServerHost = "UpdateServerHost";
inline constexpr std::string_view kUpdateServerPort = "UpdateServerPort";
inline constexpr std::string_view kUpdateServerCaFile = "UpdateServerCaFile";  // empty: system CAs
inline constexpr std::string_view kUpdateAppId = "UpdateAppId";
inline constexpr std::string_view kUpdateSignSecret = "UpdateSignSecret";
inline constexpr std::string_view kUpdateBrandPrefix = "UpdateBrandPrefix";
inline constexpr std::string_view kUpdateProductId = "UpdateProductId";

OUR_PLATFORM_API std::filesystem::path file();

// The entry's text: the file's value, else the default, else nullopt.
OUR_PLATFORM_API std::optional<std::string> text(std::string_view name);

// The entry's text in a keys file of the caller's choosing, without defaults:
// nullopt when the file is missing, refused (not a regular file, too large,
// open to group or others) or lacks the entry or has it empty.
OUR_PLATFORM_API std::optional<std::string> textIn(const std::filesystem::path& file,
                                                   std::string_view name);

// The entry as bytes from hex digits; nullopt when missing, not hex, or not
// exactly expectedSize bytes long.
OUR_PLATFORM_API std::optional<std::vector<uint8_t>> bytes(std::string_view name,
                                                           size_t expectedSize);

// Why the keys file gives no value of its own for the entry, to follow the
// file's name in a sentence: "does not exist", "is ignored" (said already),
// "is empty", "has no [keys] section", "has no <name> value" (missing or
// empty). nullopt when it has one.
OUR_PLATFORM_API std::optional<std::string> whyNoValue(std::string_view name);

// Says a line about the keys file as the reasons it is ignored are said: on
// the standard error stream and to the notice sink, once (the same line
// again says nothing). Never give it a value.
OUR_PLATFORM_API void sayOnce(const std::string& line);

// Says, as sayOnce, that the keys file's own value of an entry is not
// expectedSize bytes as hex digits, and what follows from that (consequence
// ends the sentence); nothing while the file has no value of its own for it
// (the default serves) or a well-formed one. Never the value.
OUR_PLATFORM_API void sayIfNotHex(std::string_view name, size_t expectedSize,
                                  const std::string& consequence);

// Writes an entry (tests, the demo, a user supplying their drive's values);
// false when the file is ignored as above.
OUR_PLATFORM_API bool set(std::string_view name, std::string_view value);

// Where the reasons a keys file was ignored go besides the standard error
// stream: a module's log. Reasons said before a sink was set are handed to
// it at once. nullptr: the standard error stream only.
using NoticeSink = void (*)(const std::string& line);
OUR_PLATFORM_API void setNoticeSink(NoticeSink sink);

}  // namespace platform::keys
