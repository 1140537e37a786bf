/*
 * Formats every active NVMe namespace of a drive with a user data erase while keeping each
 * namespace's own LBA format and protection settings. FormatActiveNamespaces reads the active id
 * list, identifies each namespace, builds its Format dword 10 from that identify data with
 * FormatNvmCdw10 and reports progress through percent.
 */
#include "namespace_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes/order.h"

namespace {

constexpr size_t kMaxNamespaces = 1024;

NvmeNamespaceData namespaceData(const uint8_t* raw) {
    NvmeNamespaceData ns;
    std::memcpy(&ns, raw, sizeof ns);
    return ns;
}

}  // namespace

// Example: formattedLbaSize 0x12, protectionSettings 0x09 and protectionCapabilities 0x08 give 0x2
// | 0x10 | 0x20 | 0x100 | 0x200 = 0x332.
uint32_t FormatNvmCdw10(const uint8_t* raw) {
    const NvmeNamespaceData ns = namespaceData(raw);
    const uint8_t flbas = ns.formattedLbaSize;
    const uint8_t dpc = ns.protectionCapabilities;
    const uint8_t dps = ns.protectionSettings;
    uint32_t cdw10 = flbas & 0x0F;             // LBA format
    cdw10 |= uint32_t((flbas >> 4) & 1) << 4;  // metadata settings
    cdw10 |= uint32_t(dps & 0x07) << 5;        // protection information
    cdw10 |= uint32_t((dpc >> 3) & 1) << 8;    // protection information location
    cdw10 |= 1u << 9;                          // secure erase: user data erase
    return cdw10;
}

bool FormatActiveNamespaces(const DriveHandle& drive, const NamespaceFormatter& format,
                            const std::function<void(int percent)>& percent) {
    static_assert(sizeof(NvmeNamespaceData) == kNvmeIdentifySize);
    std::vector<uint8_t> list(kNvmeIdentifySize), ns(kNvmeIdentifySize), now(kNvmeIdentifySize);
    bool ok = IdentifyDevice(drive, list.data(), 2, 0);  // active namespace ids
    // Ids are 32-bit little-endian; the list ends at the first zero or after 1024 entries, and any
    // failure stops the loop and leaves earlier namespaces formatted.
    for (size_t i = 0; ok && i < kMaxNamespaces; ++i) {
        const uint32_t id = bytes::le32(list.data() + 4 * i);
        if (id == 0) break;
        NvmeCompletion completion{};
        ok = IdentifyDevice(drive, ns.data(), 0, id) &&
             format(drive, id, FormatNvmCdw10(ns.data()), &completion);
        if (ok && (namespaceData(ns.data()).formatProgress & 0x80)) {  // progress is reported
            ok = IdentifyDevice(drive, now.data(), 0, id);
            // The field has 7 bits; a drive may claim more than 100% left.
            const int left = std::min(namespaceData(now.data()).formatProgress & 0x7F, 100);
            // With 30 left it reports 70; percent reaches 100 once per namespace, not once for the
            // whole drive.
            if (ok && left != 0 && percent) percent(100 - left);
        }
        if (ok && percent) percent(100);
    }
    return ok;
}
