// A drive scan for tests: the drives the test sets, and scans that wait
// until the test lets them through.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "drive_scan.h"

namespace vaultora_test {

class TestScan : public vaultora::DriveScan {
  public:
    std::vector<vaultora::ScannedDrive> Scan() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return allowed_ != 0; });
        if (allowed_ > 0) --allowed_;
        ++calls_;
        if (fail_) {
            fail_ = false;
            throw std::runtime_error("the drive went away");
        }
        return drives_;
    }

    void SetDrives(std::vector<vaultora::ScannedDrive> drives) {
        std::lock_guard<std::mutex> lock(mutex_);
        drives_ = std::move(drives);
    }
    // Lets n more scans end (-1: all of them, from now on).
    void Allow(int scans) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = scans;
        changed_.notify_all();
    }
    void Hold() { Allow(0); }
    void Release() { Allow(-1); }
    void FailNext() {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_ = true;
    }
    // Until n scans have begun (a scan's own 0 % has gone out by then).
    void WaitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    int Entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<vaultora::ScannedDrive> drives_;
    int allowed_ = -1;
    bool fail_ = false;
    int entered_ = 0;
    int calls_ = 0;
};

inline vaultora::ScannedDrive Drive(int number, uint16_t productId) {
    vaultora::ScannedDrive d;
    d.driveNumber = number;
    d.productId = productId;
    return d;
}

}  // namespace vaultora_test
