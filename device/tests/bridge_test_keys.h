// The two bridge proof constants as the tests use them: test values written
// into a keys file of the test's own ($OUR_KEYS_FILE), never product values.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "bytes/tea.h"
#include "platform/keys.h"
#include "testsupport/test_folder.h"

namespace bridgetest {

inline const char* kTextKey = "Bridge-Test-Key!";
inline const char* kChannelMaskHex = "c3a1579e2f04b86d1e93a75c08f6d24b";

inline bytes::TeaKey textKey() {
    bytes::TeaKey k;
    std::memcpy(k.data(), kTextKey, 16);
    return k;
}

inline bytes::TeaKey channelMask() {
    bytes::TeaKey k;
    for (size_t i = 0; i < 16; ++i) {
        k[i] =
            static_cast<uint8_t>(std::stoi(std::string(kChannelMaskHex + 2 * i, 2), nullptr, 16));
    }
    return k;
}

// A keys file in its own folder, named by $OUR_KEYS_FILE for the scope.
class KeysFile {
  public:
    explicit KeysFile(bool withTextKey = true, bool withMask = true)
        : env_("OUR_KEYS_FILE", (folder_.path() / "keys.ini").string()) {
        if (withTextKey) platform::keys::set(platform::keys::kBridgeTextKey, kTextKey);
        if (withMask) platform::keys::set(platform::keys::kSecureChannelMask, kChannelMaskHex);
    }
    std::filesystem::path path() const { return folder_.path() / "keys.ini"; }

  private:
    TestFolder folder_;
    ScopedEnv env_;
};

}  // namespace bridgetest
