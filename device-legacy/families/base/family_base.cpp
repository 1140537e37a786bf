/*
 * Implements the firmware file reader and the base behaviour every controller family inherits.
 * FirmwareFile owns one read-only descriptor: Open accepts only regular files, and ReadAll reads
 * the whole content up to kMostFirmwareBytes. ReadRecoveryFirmware wraps both steps into the
 * recovery's error texts. The package helpers decipher an update package, or only its first sector
 * to test the magic. The raw recovery slot words become a RecoveryRequest for the virtual
 * RecoverData, and the status text is shared between SetStatus and getStatusText under
 * statusLock_.
 */
#include "families/base/family_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bytes/order.h"
#include "device/firmware/package_file.h"
#include "device/report/text_format.h"
#include "families/base/package_update.h"
#include "platform/keys.h"
#include "wire/family_package.h"
#include "wire/text_functions.h"

namespace glimora {

FirmwareFile& FirmwareFile::operator=(FirmwareFile&& other) noexcept {
    // The self-check matters: without it a self-move would close the descriptor and then keep it
    // as -1.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FirmwareFile::~FirmwareFile() {
    if (fd_ >= 0) ::close(fd_);
}

platform::Result<FirmwareFile> FirmwareFile::Open(const std::filesystem::path& path) {
    using Opened = platform::Result<FirmwareFile>;
    FirmwareFile file;
    // Non-blocking: a FIFO in the package's place would otherwise wait for a writer.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // e is the errno of a failed open or fstat, 0 for a regular file, and EISDIR for a directory,
    // FIFO or device. A descriptor already opened is closed when file is destroyed on the failure
    // return.
    const int e = file.fd_ < 0 || ::fstat(file.fd_, &st) != 0 ? errno
                  : S_ISREG(st.st_mode)                       ? 0
                                                              : EISDIR;
    if (e != 0) return Opened::failure(e, path.string() + ": " + std::strerror(e));
    return Opened::of(std::move(file));
}

platform::Result<std::vector<uint8_t>> FirmwareFile::ReadAll() {
    using Bytes = platform::Result<std::vector<uint8_t>>;
    struct stat st {};
    // The size comes from fstat on the open descriptor, so the buffer is allocated once before any
    // read.
    if (::fstat(fd_, &st) != 0) return Bytes::failure(errno, std::strerror(errno));
    if (st.st_size == 0) return Bytes::failure(ENODATA, "the file is empty");
    // Checked before allocating: a 300 MiB file is over the 256 MiB limit (268435456 bytes) and
    // fails with EFBIG without a byte read.
    if (uint64_t(st.st_size) > kMostFirmwareBytes) {
        return Bytes::failure(EFBIG, "the file is larger than any firmware");
    }
    std::vector<uint8_t> buffer(size_t(st.st_size));
    size_t done = 0;
    // A read may return fewer bytes than asked, so this loops until the buffer is full. EINTR is
    // retried, and a 0 before the end means the file shrank after fstat, reported as ENODATA.
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Bytes::failure(errno, std::strerror(errno));
        if (n == 0) return Bytes::failure(ENODATA, "the file ended early");
        done += size_t(n);
    }
    return Bytes::of(std::move(buffer));
}

uint8_t ReadUpdatePackage(const std::filesystem::path& path, UpdatePackage& out) {
    std::vector<uint8_t> padded;
    uint64_t length = 0;
    const sealcore::UpdatePackageFault fault =
        sealcore::ReadDecipheredPackage(path, padded, length);
    // A read or decipher fault becomes its package read code, and the parser sees the padded bytes
    // and true length only when there was no fault.
    if (fault != sealcore::UpdatePackageFault::None)
        return uint8_t(sealcore::UpdatePackageReadCode(fault));
    return ParseFamilyPackage(std::move(padded), length, out);
}

bool IsUpdatePackage(const std::vector<uint8_t>& file) {
    const auto key = platform::keys::bytes(platform::keys::kPackageKey, sealcore::kPackageKeySize);
    if (!key) return false;
    std::array<uint8_t, sealcore::kPackageSectorSize> first{};
    // A file shorter than one sector is zero-padded in first, and only this copy is deciphered;
    // the file itself is left as it is.
    std::copy_n(file.begin(), std::min(file.size(), first.size()), first.begin());
    sealcore::DecipherUpdateImage(first.data(), first.size(), key->data());
    return bytes::le32(first.data()) == sealcore::kUpdatePackageMagic;
}

uint8_t FamilyCmd::updateFirmware(sealcore::DriveHandle, std::wstring, std::string,
                                  sealcore::ProgressCallback, int) {
    // The parameters are ignored and nothing is sent to the drive; the failure is traced with the
    // same code the method returns.
    TraceUpdateFailure(UpdateFailureF(
        kUpdateNoEntry, "Error: %d this controller family has no firmware update.\n", 8));
    return kUpdateNoEntry;
}

platform::Status FamilyCmd::ReadRecoveryFirmware(const std::filesystem::path& file,
                                                 std::vector<uint8_t>& image) {
    auto opened = FirmwareFile::Open(file);
    if (!opened) {
        // The errno of the open or read is kept as the status error and also written into the text
        // with the path.
        const int e = opened.status.error;
        return platform::Status::failure(
            e, sealcore::FormatToString("DataRecover-->Open file %s error, errcode=%d",
                                        file.c_str(), e));
    }
    auto read = opened.value.ReadAll();
    if (!read) {
        const int e = read.status.error;
        return platform::Status::failure(
            e, sealcore::FormatToString("DataRecover()-->Read file %s error, errcode=%d",
                                        file.c_str(), e));
    }
    image = std::move(read.value);
    return platform::Status::success();
}

platform::Result<uint32_t> FamilyCmd::ReadUpdateStatusWord(sealcore::DriveHandle drive) {
    std::array<uint8_t, 512> sector{};
    // Every byte starts as 0xFF before ReadUpdateStatus with value 1 fills the sector; the result
    // is its first four bytes as bytes::le32 reads them.
    sector.fill(0xFF);
    if (platform::Status s = vc_.ReadUpdateStatus(drive, sector.data(), sector.size(), 1); !s) {
        return platform::Result<uint32_t>::failure(std::move(s));
    }
    return platform::Result<uint32_t>::of(bytes::le32(sector.data()));
}

std::filesystem::path FamilyCmd::SlotPath(sealcore::SlotWord text) {
    // A zero word gives a null pointer and so an empty path.
    const wchar_t* p = SlotObject<const wchar_t>(text);
    return p ? std::filesystem::path(std::wstring(p)) : std::filesystem::path();
}

int FamilyCmd::recoverData(sealcore::SlotWord firmwarePath, sealcore::SlotWord,
                           sealcore::SlotWord source, sealcore::SlotWord target,
                           sealcore::SlotWord verify, sealcore::SlotWord sink) {
    // The second slot word is never read and loaderName stays empty here. The pointers pass to
    // RecoverData unchecked, and any non-zero verify word means true.
    RecoveryRequest request;
    request.firmwareFile = SlotPath(firmwarePath);
    request.source = SlotObject<const DeviceEntry>(source);
    request.target = SlotObject<const DeviceEntry>(target);
    request.verify = verify != 0;
    request.sink = SlotObject<RecoveryStatusSink>(sink);
    return RecoverData(request);
}

// The base has no recovery: it answers 0 and touches no drive.
int FamilyCmd::RecoverData(const RecoveryRequest&) {
    return 0;
}

std::wstring FamilyCmd::getStatusText() {
    std::lock_guard<std::mutex> lock(statusLock_);
    // A copy is returned under the lock, so a caller never reads a text that SetStatus is
    // replacing.
    return statusText_;
}

void FamilyCmd::SetStatus(const std::string& text) {
    std::lock_guard<std::mutex> lock(statusLock_);
    statusText_ = AnsiToWideString(text);
}

void FamilyCmd::Percent(const RecoveryRequest& request, int percent) const {
    // With no sink the percent and status updates are dropped.
    if (request.sink) request.sink->ShowPercent(percent);
}

void FamilyCmd::Status(const RecoveryRequest& request, const std::wstring& text) const {
    if (request.sink) request.sink->ShowStatus(text);
}

}  // namespace glimora
