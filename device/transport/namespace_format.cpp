/*
 * Formats every active NVMe namespace in turn, keeping each one's own format by deriving command
 * dword 10 from its Identify Namespace data. The active namespace list, read with Identify CNS 2,
 * drives the loop. Each 4096-byte Identify answer is copied into fixed-layout structs. Because
 * tags each failure with the namespace or list it concerned, and once ok turns false the loop ends
 * and that status is returned. The caller's formatter sends the command on the drive's route, and
 * the optional percent callback hears progress.
 */
#include "namespace_format.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bytes/order.h"
#include "command_status.h"

namespace sealcore {

namespace {

// Copies the bytes rather than casting, so the raw buffer needs no particular alignment for the
// struct.
NvmeNamespaceData namespaceData(const uint8_t* raw) {
    NvmeNamespaceData ns;
    std::memcpy(&ns, raw, sizeof ns);
    return ns;
}

}  // namespace

platform::Status FormatActiveNamespaces(const DriveHandle& drive, const NamespaceFormatter& format,
                                        const std::function<void(int percent)>& percent) {
    static_assert(sizeof(NvmeNamespaceData) == kNvmeIdentifySize);
    static_assert(sizeof(NvmeNamespaceList) == kNvmeIdentifySize);
    // raw holds the namespace list, ns the namespace before its format and now its state after;
    // each is sized to the 4096-byte Identify answer the static_asserts tie the structs to.
    std::vector<uint8_t> raw(kNvmeIdentifySize), ns(kNvmeIdentifySize), now(kNvmeIdentifySize);
    platform::Status ok =
        Because("the active namespace list", IdentifyDevice(drive, raw.data(), 2, 0));
    // The copy is made even when the list Identify failed; the loop then never runs and that
    // failure is returned.
    NvmeNamespaceList list;
    std::memcpy(&list, raw.data(), sizeof list);
    for (size_t i = 0; ok && i < std::size(list.ids); ++i) {
        const uint32_t id = bytes::le32(list.ids[i]);
        // The ids end at the first zero; a list with all 1024 slots used ends with the array
        // instead.
        if (id == 0) break;
        const std::string which = "namespace " + std::to_string(id);
        NvmeCompletion completion{};
        ok = Because(which, IdentifyDevice(drive, ns.data(), 0, id));
        if (ok) ok = Because(which, format(drive, id, FormatNvmCdw10(ns.data()), &completion));
        // Bit 7 of the format progress field, read before the format, says whether the namespace
        // reports progress; only then is a second Identify sent.
        if (ok && (namespaceData(ns.data()).formatProgress & 0x80)) {  // progress is reported
            ok = Because(which, IdentifyDevice(drive, now.data(), 0, id));
            // The field has 7 bits; a drive may claim more than 100% left.
            const int left = std::min(namespaceData(now.data()).formatProgress & 0x7F, 100);
            // For example, 30 remaining reports 70. When 0 remains nothing is reported here,
            // because the 100 below follows.
            if (ok && left != 0 && percent) percent(100 - left);
        }
        // Each namespace that succeeds ends with a report of 100, so the callback sees 100 once
        // per namespace.
        if (ok && percent) percent(100);
    }
    return ok;
}

}  // namespace sealcore
