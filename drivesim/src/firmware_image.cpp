/*
 * Receives firmware pieces into a partial file in the drive folder, with downloadReceived holding
 * the next expected offset (-1 once an image is dropped). install runs that file, save renames it
 * into a saved slot, and installSaved runs the slot later. Running copies the image in as the
 * installed firmware, clears the controller's authorisation and may take a new version. Every
 * failed piece, install and save ends by dropping the partial file.
 */
#include "firmware_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "drive_store.h"

namespace drivesim::firmware {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSavedImage = "firmware.saved";

// Leaves downloadReceived at -1, so any nonzero offset is refused until a piece at offset 0 starts
// over.
void drop(DriveCore& core) {
    std::error_code ec;
    fs::remove(core.folder / store::kFirmwarePartial, ec);
    core.st.downloadReceived = -1;
    core.dirty = true;
}

// Runs the image at path: kept as the installed firmware, its version taken.
bool run(DriveCore& core, const fs::path& path) {
    auto image = store::readWhole(path);
    if (!image || image->empty()) return false;
    if (!store::writeFirmwareImage(core.folder, *image)) return false;
    // The controller restarts into it and forgets its authorisation.
    core.st.controller.authorised = false;
    core.dirty = true;
    // The marker's length omits the literal's NUL: 8, so an image needs 16 bytes for bytes 8-15 to
    // become the version.
    const size_t marker = sizeof kVersionMarker - 1;
    if (image->size() >= marker + 8 && image->compare(0, marker, kVersionMarker) == 0) {
        core.id.firmwareVersion = image->substr(marker, 8);
        core.identityDirty = true;
    }
    return true;
}

}  // namespace

bool stage(DriveCore& core, uint64_t offset, const uint8_t* data, size_t length) {
    // After pieces covering bytes 0-4095, downloadReceived is 4096 and only offset 4096 continues.
    const int64_t expected = offset == 0 ? 0 : core.st.downloadReceived;
    if (expected < 0 || uint64_t(expected) != offset || length == 0) {
        drop(core);
        return false;
    }
    // Truncating on offset 0 keeps no tail from a longer earlier image.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    const int fd = ::open((core.folder / store::kFirmwarePartial).c_str(), flags, 0600);
    const bool written = fd >= 0 && pwrite(fd, data, length, off_t(offset)) == ssize_t(length);
    if (fd >= 0) close(fd);
    if (!written) {
        drop(core);
        return false;
    }
    core.st.downloadReceived = int64_t(offset + length);
    core.dirty = true;
    return true;
}

uint64_t staged(const DriveCore& core) {
    return core.st.downloadReceived > 0 ? uint64_t(core.st.downloadReceived) : 0;
}

bool install(DriveCore& core) {
    if (staged(core) == 0) return false;
    const bool ok = run(core, core.folder / store::kFirmwarePartial);
    drop(core);
    return ok;
}

bool save(DriveCore& core) {
    if (staged(core) == 0) return false;
    std::error_code ec;
    fs::rename(core.folder / store::kFirmwarePartial, core.folder / kSavedImage, ec);
    // Runs whether or not the rename worked.
    drop(core);
    if (ec) return false;
    core.st.controller.savedImage = true;
    return true;
}

bool installSaved(DriveCore& core) {
    if (!core.st.controller.savedImage) return false;
    // Cleared even when running the slot fails.
    core.st.controller.activateAtReset = false;
    core.dirty = true;
    return run(core, core.folder / kSavedImage);
}

}  // namespace drivesim::firmware
