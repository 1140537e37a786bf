// Answers of a scripted bridge for firmware update tests: an SM2320 bridge at
// version V2.04.03 that deciphers payloads itself and has accepted the handshake.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/wire/bridge_blocks.h"
#include "platform/storage.h"

namespace bridgetest {

// The bridge's 512-byte information page.
inline std::vector<uint8_t> bridgeInfoPage() {
    std::vector<uint8_t> page(512, 0);
    std::memcpy(page.data(), "SM2320-CFWXX", 12);
    std::memcpy(page.data() + 13, "V2.04.03", 8);
    bytes::putLe32(page.data() + 144, 1);
    page[511] = 'Z';
    return page;
}

inline bool isInfoRequest(const platform::ScsiRequest& r) {
    return r.cdb[0] == 0xA1 && r.length == 512;
}

inline bool isVerdictRequest(const platform::ScsiRequest& r) {
    return r.cdb[0] == 0xAC && r.cdb[1] == 0xB1 && r.length == 16;
}

// A command that succeeded and moved every byte asked for.
inline platform::ScsiResult acceptedWhole(const platform::ScsiRequest& r) {
    platform::ScsiResult ok;
    ok.ok = true;
    ok.transferred = r.length;
    return ok;
}

}  // namespace bridgetest
