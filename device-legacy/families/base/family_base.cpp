#include "families/base/family_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "bytes/order.h"
#include "package_file.h"
#include "platform/keys.h"
#include "text_format.h"
#include "trace_log.h"
#include "wire/family_package.h"
#include "wire/text_functions.h"

namespace glimora {

uint8_t ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& data, int* error) {
    int ignored = 0;
    int& e = error ? *error : ignored;
    e = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        e = errno;
        return 2;
    }
    struct stat st {};
    uint8_t result = 0;
    if (::fstat(fd, &st) != 0) {
        e = errno;
        result = 2;
    } else if (!S_ISREG(st.st_mode)) {
        e = EISDIR;
        result = 2;
    } else if (st.st_size == 0 || uint64_t(st.st_size) > kMostFirmwareBytes) {
        e = st.st_size == 0 ? ENODATA : EFBIG;
        result = 3;
    } else {
        std::vector<uint8_t> buffer(size_t(st.st_size));
        size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                e = n < 0 ? errno : ENODATA;  // shorter than it was
                result = 3;
                break;
            }
            done += size_t(n);
        }
        if (result == 0) data = std::move(buffer);
    }
    ::close(fd);
    return result;
}

uint8_t ReadUpdatePackage(const std::filesystem::path& path, UpdatePackage& out) {
    std::vector<uint8_t> padded;
    uint64_t length = 0;
    const UpdatePackageFault fault = ReadDecipheredPackage(path, padded, length);
    if (fault != UpdatePackageFault::None) return uint8_t(UpdatePackageReadCode(fault));
    return ParseFamilyPackage(std::move(padded), length, out);
}

bool IsUpdatePackage(const std::vector<uint8_t>& file) {
    const auto key = platform::keys::bytes(platform::keys::kPackageKey, kPackageKeySize);
    if (!key) return false;
    std::array<uint8_t, kPackageSectorSize> first{};
    std::copy_n(file.begin(), std::min(file.size(), first.size()), first.begin());
    DecipherUpdateImage(first.data(), first.size(), key->data());
    return bytes::le32(first.data()) == kUpdatePackageMagic;
}

uint8_t FamilyCmd::updateFirmware(DriveHandle, std::wstring, std::string, ProgressCallback, int) {
    TraceLog(128, "Error: %d this controller family has no firmware update.\n", 8);
    return 8;
}

uint8_t FamilyCmd::ReadPackage(const std::wstring& path, UpdatePackage& package) {
    const uint8_t r = ReadUpdatePackage(std::filesystem::path(path), package);
    if (r != 0) TraceLog(128, "Error:%d Read Update file error.\n", r);
    return r;
}

platform::Status FamilyCmd::ReadRecoveryFirmware(const std::filesystem::path& file,
                                                 std::vector<uint8_t>& image) {
    int e = 0;
    const uint8_t r = ReadWholeFile(file, image, &e);
    if (r == 0) return platform::Status::success();
    return platform::Status::failure(
        e, FormatToString(r == 2 ? "DataRecover-->Open file %s error, errcode=%d"
                                 : "DataRecover()-->Read file %s error, errcode=%d",
                          file.c_str(), e));
}

bool FamilyCmd::ReadUpdateStatusWord(DriveHandle drive, uint32_t& status) {
    std::array<uint8_t, 512> sector{};
    sector.fill(0xFF);
    if (!vc_.ReadUpdateStatus(drive, sector.data(), sector.size(), 1)) return false;
    status = bytes::le32(sector.data());
    return true;
}

std::filesystem::path FamilyCmd::SlotPath(SlotWord text) {
    const wchar_t* p = SlotObject<const wchar_t>(text);
    return p ? std::filesystem::path(std::wstring(p)) : std::filesystem::path();
}

int FamilyCmd::recoverData(SlotWord firmwarePath, SlotWord, SlotWord source, SlotWord target,
                           SlotWord verify, SlotWord sink) {
    RecoveryRequest request;
    request.firmwareFile = SlotPath(firmwarePath);
    request.source = SlotObject<const DeviceEntry>(source);
    request.target = SlotObject<const DeviceEntry>(target);
    request.verify = verify != 0;
    request.sink = SlotObject<RecoveryStatusSink>(sink);
    return RecoverData(request);
}

int FamilyCmd::RecoverData(const RecoveryRequest&) {
    return 0;
}

std::wstring FamilyCmd::getStatusText() {
    std::lock_guard<std::mutex> lock(statusLock_);
    return statusText_;
}

void FamilyCmd::SetStatus(const std::string& text) {
    std::lock_guard<std::mutex> lock(statusLock_);
    statusText_ = AnsiToWideString(text);
}

void FamilyCmd::Percent(const RecoveryRequest& request, int percent) const {
    if (request.sink) request.sink->ShowPercent(percent);
}

void FamilyCmd::Status(const RecoveryRequest& request, const std::wstring& text) const {
    if (request.sink) request.sink->ShowStatus(text);
}

}  // namespace glimora
