// Format NVM with user-data erase of every active namespace of a drive, each
// keeping its own format: the erase of both device libraries.
#pragma once

#include <cstdint>
#include <functional>

#include "drive_commands.h"

namespace sealcore {

// How one namespace is formatted on the drive's route.
using NamespaceFormatter = std::function<platform::Status(
    const DriveHandle& drive, uint32_t nsid, uint32_t cdw10, NvmeCompletion* completion)>;

// The active namespace list (at most 1024 ids), then per namespace: Identify
// Namespace, the format, and when the namespace reports format progress, one
// more Identify whose remaining work gives percent 100 - remaining; percent
// 100 after each namespace. Stops at the first failure, which says why.
platform::Status FormatActiveNamespaces(const DriveHandle& drive, const NamespaceFormatter& format,
                                        const std::function<void(int percent)>& percent);

}  // namespace sealcore
