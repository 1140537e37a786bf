/*
 * Finds the encryption tool program on a drive. FindVaultoraOnDrive enumerates USB devices and
 * takes the first one whose disk numbers include the given physical number. It then asks
 * FindToolIn about each of that device's CD-ROM volumes that has a root. FindToolIn tries the
 * exact name first and scans the folder for a case-insensitive match only when that fails. In both
 * cases only regular files count.
 */
#include "tool_volume.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "device/discovery/enum_usb.h"

namespace sealcore {

namespace fs = std::filesystem;

namespace {

bool isPlainFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link carrying the tool's name is refused. On
    // error the type is not regular, so the answer is false.
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

fs::path FindToolIn(const fs::path& folder) {
    if (folder.empty()) return {};
    const fs::path exact = folder / kToolProgramName;
    if (isPlainFile(exact)) return exact;
    std::error_code ec;
    // The scan stops quietly at the first directory error, so an unreadable folder gives an empty
    // path.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (sameIgnoringCase(it->path().filename().string(), kToolProgramName) &&
            isPlainFile(it->path())) {
            return it->path();
        }
    }
    return {};
}

fs::path FindVaultoraOnDrive(int physicalNumber) {
    if (physicalNumber < 0) return {};
    CEnumUSB usb;
    usb.Enumerate(true);
    for (const UsbDeviceNode& node : CEnumUSB::Devices()) {
        if (std::find(node.diskNumbers.begin(), node.diskNumbers.end(), physicalNumber) ==
            node.diskNumbers.end()) {
            continue;
        }
        for (const UsbVolumeNode& volume : node.volumes) {
            if (volume.driveType != kDriveCdRom || volume.root.empty()) continue;
            fs::path tool = FindToolIn(volume.root);
            if (!tool.empty()) return tool;
        }
        // Only the first device holding that disk is searched; if none of its CD-ROM volumes has
        // the tool, the search ends here.
        return {};
    }
    return {};
}

}  // namespace sealcore
