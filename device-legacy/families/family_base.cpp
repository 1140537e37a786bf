#include "families/family_base.h"

#include <array>

#include "bytes/order.h"
#include "support/text_functions.h"
#include "trace_log.h"
#include "wire/family_package.h"

namespace glimora {

uint8_t FamilyCmd::ReadPackage(const std::wstring& path, UpdatePackage& package) {
    const uint8_t r = ReadUpdatePackage(std::filesystem::path(path), package);
    if (r != 0) TraceLog(128, "Error:%d Read Update file error.\n", r);
    return r;
}

bool FamilyCmd::ReadUpdateStatusWord(DriveHandle drive, uint32_t& status) {
    std::array<uint8_t, 512> sector{};
    sector.fill(0xFF);
    if (!vc_.ReadUpdateStatus(drive, sector.data(), sector.size(), 1)) return false;
    status = bytes::le32(sector.data());
    return true;
}

int FamilyCmd::RecoverData(const RecoveryRequest&) { return 1; }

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
