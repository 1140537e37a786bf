// The speed-test object; the service object keeps the last one and stops it
// from any thread through stop().
#pragma once

#include <atomic>

#include "device_errors.h"

class DiskMark {
public:
    virtual ~DiskMark() = default;
    bool IsRunning() const { return running_.load(); }
    // Ends a running test; its result becomes "stopped by the user" unless a
    // result was already set.
    void Stop() {
        running_ = false;
        int expected = 0;
        resultCode_.compare_exchange_strong(expected, kStoppedByUser);
    }
    int GetResultCode() const { return resultCode_.load(); }

protected:
    std::atomic<bool> running_{false};
    std::atomic<int> resultCode_{0};
};
