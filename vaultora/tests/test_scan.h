// A drive scan for tests: records of the drives the test sets (new records
// at every scan, as a real scan makes them, without a session), and scans
// that wait until the test lets them through.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "device/wire/product_identity.h"
#include "vaultora/drive_scan.h"

namespace vaultora_test {

// What a test scan reports of one drive.
struct TestDrive {
    int number = -1;
    uint16_t productId = sealcore::kFirstEditionProductId;
    std::wstring serial;
    std::wstring name;
    bool encrypted = false;
    bool locked = false;
    uint64_t sectorCount = 1953525168;
};

class TestScan : public vaultora::DriveScan {
  public:
    vaultora::ScanResult Scan() override {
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
        vaultora::ScanResult result;
        for (const TestDrive& d : drives_) {
            auto record = std::make_shared<vaultora::ItemData>();
            record->driveNumber = d.number;
            record->modelType = d.productId == sealcore::kSecondEditionProductId ? 1 : 0;
            record->serial = d.serial;
            record->name = d.name;
            record->encrypted = d.encrypted;
            record->locked = d.locked;
            record->sectorCount = d.sectorCount;
            result.drives.push_back(std::move(record));
        }
        return result;
    }

    void SetDrives(std::vector<TestDrive> drives) {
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
    std::vector<TestDrive> drives_;
    int allowed_ = -1;
    bool fail_ = false;
    int entered_ = 0;
    int calls_ = 0;
};

inline TestDrive Drive(int number, uint16_t productId) {
    TestDrive d;
    d.number = number;
    d.productId = productId;
    return d;
}

}  // namespace vaultora_test
