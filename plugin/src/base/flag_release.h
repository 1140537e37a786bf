// Lowers a busy flag when the scope that holds it ends, on every way out.
// (The device library's operation gate stays inside that library, which
// exports only its factory; and the automatic backup's claim is taken on the
// timer's thread and let go by the pass's own, which a scoped claim cannot.)
#pragma once

#include <atomic>

class FlagRelease {
  public:
    // nullptr: nothing to lower.
    explicit FlagRelease(std::atomic<bool>* flag) : flag_(flag) {}
    explicit FlagRelease(std::atomic<bool>& flag) : flag_(&flag) {}
    ~FlagRelease() {
        if (flag_) flag_->store(false);
    }
    FlagRelease(const FlagRelease&) = delete;
    FlagRelease& operator=(const FlagRelease&) = delete;

  private:
    std::atomic<bool>* flag_;
};
