// The stoppable work object of the surface scan and of the drive migration.
// The service object owns two and stops them from any thread through stop().
#pragma once

#include <atomic>

#include "device_errors.h"

class ScanTask {
public:
    bool IsRunning() const { return running_.load(); }
    // Asks a running pass to end; its result becomes "stopped by the user".
    void Stop() {
        running_ = false;
        result_ = kStoppedByUser;
    }
    int Result() const { return result_.load(); }

protected:
    std::atomic<bool> running_{false};
    std::atomic<int> result_{0};
};
