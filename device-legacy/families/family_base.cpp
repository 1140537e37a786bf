#include "families/family_base.h"

#include "support/text_functions.h"

namespace glimora {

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
