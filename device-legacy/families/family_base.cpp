/*
 * Shared helpers of the controller families: reading an update package or a recovery firmware
 * image from disk, reading a drive's update status word, and the data-recovery entry point.
 * recoverData unpacks the caller's slot words into a RecoveryRequest and passes it to RecoverData,
 * which here returns 0 without doing any work. The status text lives behind statusLock_, so
 * SetStatus and getStatusText may run on different threads. Percent and Status forward to the
 * request's sink only when one was given.
 */
#include "families/family_base.h"

#include <array>
#include <fstream>
#include <iterator>

#include "bytes/order.h"
#include "device_utils.h"
#include "support/text_functions.h"
#include "trace_log.h"
#include "wire/family_package.h"

namespace glimora {

uint8_t FamilyCmd::ReadPackage(const std::wstring& path, UpdatePackage& package) {
    // Any non-zero result from ReadUpdatePackage is logged with its code and returned unchanged; a
    // zero result is returned without logging.
    const uint8_t r = ReadUpdatePackage(std::filesystem::path(path), package);
    if (r != 0) TraceLog(128, "Error:%d Read Update file error.\n", r);
    return r;
}

bool FamilyCmd::ReadRecoveryFirmware(const std::filesystem::path& file, std::vector<uint8_t>& image,
                                     std::string& error) {
    const std::string name = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = FormatToString("DataRecover-->Open file %s error, errcode=%d", name.c_str(), 2);
        return false;
    }
    // The istreambuf_iterator pair copies bytes until end of file, so image ends up exactly as
    // long as the file.
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as a read error, the same as a stream failure during the copy.
    if (in.bad() || image.empty()) {
        error = FormatToString("DataRecover()-->Read file %s error, errcode=%d", name.c_str(), 30);
        return false;
    }
    return true;
}

bool FamilyCmd::ReadUpdateStatusWord(DriveHandle drive, uint32_t& status) {
    std::array<uint8_t, 512> sector{};
    // The buffer starts as all 0xFF rather than zero, so any bytes the read leaves untouched are
    // not zero.
    sector.fill(0xFF);
    if (!vc_.ReadUpdateStatus(drive, sector.data(), sector.size(), 1)) return false;
    // The status word is the first four bytes read little-endian; for example, bytes 01 00 00 00
    // give 1.
    status = bytes::le32(sector.data());
    return true;
}

std::filesystem::path FamilyCmd::SlotPath(SlotWord text) {
    const wchar_t* p = SlotObject<const wchar_t>(text);
    // A null slot gives an empty path instead of building a wstring from a null pointer.
    return p ? std::filesystem::path(std::wstring(p)) : std::filesystem::path();
}

// The second slot word is ignored, and verify is true for any non-zero word.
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
    // A copy is returned under the lock, so a reader never sees a text that SetStatus is halfway
    // through writing.
    std::lock_guard<std::mutex> lock(statusLock_);
    return statusText_;
}

void FamilyCmd::SetStatus(const std::string& text) {
    std::lock_guard<std::mutex> lock(statusLock_);
    // The narrow text is converted to wide before it is stored, under the same lock getStatusText
    // takes.
    statusText_ = AnsiToWideString(text);
}

void FamilyCmd::Percent(const RecoveryRequest& request, int percent) const {
    // With no sink in the request, the percentage is dropped silently.
    if (request.sink) request.sink->ShowPercent(percent);
}

void FamilyCmd::Status(const RecoveryRequest& request, const std::wstring& text) const {
    if (request.sink) request.sink->ShowStatus(text);
}

}  // namespace glimora
