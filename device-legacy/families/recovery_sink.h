// What a data recovery tells the window that hosts it: a status text and the
// recovery percentage. The host's window implements it; tests use a fake.
#pragma once

#include <string>

namespace glimora {

class RecoveryStatusSink {
  public:
    virtual ~RecoveryStatusSink() = default;
    virtual void ShowStatus(const std::wstring& text) = 0;
    virtual void ShowPercent(int percent) = 0;
};

}  // namespace glimora
