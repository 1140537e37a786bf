/*
 * Routes range, value and status-text updates to the host window's controls, picked by a kind
 * number, and does nothing when the window is null. Range and value use different maps: kind 1 has
 * its own range control, but its value goes to "ProgressCtrlRc".
 */
#include "operations/progress_view.h"

namespace glimora {
namespace {

const char* rangeControl(int kind) {
    switch (kind) {
        case 0:
            return "ProgressUpdateFW";
        case 1:
            return "ProgressCtrl";
        case 2:
            return "ProgressSE";
        case 3:
            return "ProgressCtrlRc";
        default:
            // An unknown kind names no control, so SetRange sends nothing for it.
            return nullptr;
    }
}

const char* valueControl(int kind) {
    return kind == 0 ? "ProgressUpdateFW" : kind == 2 ? "ProgressSE" : "ProgressCtrlRc";
}

}  // namespace

void ProgressView::SetRange(RecoveryWindow* window, int minimum, int maximum, int kind) {
    const char* control = rangeControl(kind);
    if (window && control) window->SetProgressRange(control, minimum, maximum);
}

void ProgressView::SetValue(RecoveryWindow* window, int value, int kind) {
    if (window) window->SetProgressValue(valueControl(kind), value, std::to_wstring(value) + L"%");
}

void ProgressView::SetStatusText(RecoveryWindow* window, const std::wstring& text) {
    if (window) window->SetLabelText("RecoveryStatus", text);
}

}  // namespace glimora
