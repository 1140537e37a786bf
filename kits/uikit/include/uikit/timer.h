// Timers on the UI thread bound to a weak flag: they stop when the flag dies.
#pragma once

#include <functional>
#include <memory>

#include "uikit/weak_callback.h"

namespace ui {

// Calls callback every periodMs on the UI thread, repeatCount times (-1: until
// the flag dies or is cancelled).
void AddCancelableTimer(std::weak_ptr<WeakFlag> flag, std::function<void()> callback, int periodMs,
                        int repeatCount = -1);

}  // namespace ui
