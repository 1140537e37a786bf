// The named progress controls of a data recovery's host window: the families'
// recoveries set a control's range and value and the status label through
// these, and a control the window lacks is left alone.
#pragma once

#include <string>

namespace glimora {

// What the host window offers: its controls by name.
class RecoveryWindow {
  public:
    virtual ~RecoveryWindow() = default;
    // False when the window has no progress control of that name.
    virtual bool SetProgressRange(const std::string& control, int minimum, int maximum) = 0;
    virtual bool SetProgressValue(const std::string& control, int value,
                                  const std::wstring& text) = 0;
    // False when the window has no label of that name.
    virtual bool SetLabelText(const std::string& label, const std::wstring& text) = 0;
};

class ProgressView {
  public:
    // kind 0 "ProgressUpdateFW", 1 "ProgressCtrl", 2 "ProgressSE", 3 "ProgressCtrlRc".
    static void SetRange(RecoveryWindow* window, int minimum, int maximum, int kind);
    // kind 0 "ProgressUpdateFW", 2 "ProgressSE", any other "ProgressCtrlRc"; the
    // text "<value>%".
    static void SetValue(RecoveryWindow* window, int value, int kind);
    // The label "RecoveryStatus".
    static void SetStatusText(RecoveryWindow* window, const std::wstring& text);
};

}  // namespace glimora
