// What a data recovery tells the window that hosts it: a status text, the
// recovery percentage and a warning. The host's window implements it; tests use a fake.
#pragma once

#include <string>

namespace glimora {

class RecoveryStatusSink {
  public:
    virtual ~RecoveryStatusSink() = default;
    virtual void ShowStatus(const std::wstring& text) = 0;
    virtual void ShowPercent(int percent) = 0;
    // A message box over the window; a host without one may ignore it.
    virtual void ShowWarning(const std::wstring& title, const std::wstring& text) {
        (void)title;
        (void)text;
    }
};

}  // namespace glimora
