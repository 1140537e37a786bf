// Fault injection per drive: commands are grouped into kinds; a fault makes
// the next N commands of a kind fail with chosen sense, delays them, or pulls
// the drive after N of them; it may wait for a command of another kind first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivesim/sense.h"

namespace drivesim {

// Command kinds. A fault on a group kind ("secure", "nvme", "any") matches
// every command of the group.
//   test-unit-ready inquiry read-capacity read write identify smart ata
//   bridge-info handshake firmware update-result erase
//   status password unprotect (group: secure)
//   cd-read cd-write
//   vendor download (a vendor controller's ATA commands)
//   ata-security (SET PASSWORD, UNLOCK, ERASE PREPARE, FREEZE LOCK, DISABLE
//   PASSWORD) ata-erase (SECURITY ERASE UNIT)
//   nvme-identify nvme-log nvme-format nvme-other nvme-firmware nvme-vendor
//   nvme-bridge (a USB bridge's own phases of an NVMe command) (group: nvme)
//   other any
const std::vector<std::string_view>& commandKinds();
bool isKnownKind(std::string_view kind);
bool kindMatches(std::string_view faultKind, std::string_view commandKind);

struct Fault {
    std::string kind;
    // Fail the next failCount commands of the kind with this sense.
    int failCount = 0;
    Sense sense = sense::kInternalTargetFailure;
    // Delay commands of the kind; delayCount < 0: every one until cleared.
    uint32_t delayMs = 0;
    int delayCount = -1;
    // Let detachAfter commands of the kind through, then pull the drive
    // (0: the next command of the kind finds it gone). < 0: no detach.
    int detachAfter = -1;
    // Set: the fault sleeps until afterCount commands of this kind have run
    // and counts only the commands after them (the status read right after a
    // password command, not one before; with 2, after the second of a verify
    // and a set). Cleared once woken.
    std::string after = {};
    int afterCount = 1;
};

// "K/ASC/ASCQ" in hex, e.g. "3/11/0" or "0x03/0x11/0x00".
std::optional<Sense> parseSense(std::string_view text);
std::string formatSense(const Sense& s);  // "03/11/00"

}  // namespace drivesim
