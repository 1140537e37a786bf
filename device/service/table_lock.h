// The service object's table mutex: waits are bounded, and a wait that times out
// lets the operation go on without the lock (callers rely on that). Recursive,
// as the lock it stands for was, so a nested wait on one thread never stalls.
#pragma once

#include <chrono>
#include <mutex>

namespace sealcore {

using TableMutex = std::recursive_timed_mutex;

// Longest waits per operation.
namespace table_wait {
inline constexpr std::chrono::milliseconds kSelect{5000};
inline constexpr std::chrono::milliseconds kErase{5000};
inline constexpr std::chrono::milliseconds kLogin{10000};
inline constexpr std::chrono::milliseconds kSmartLog{10000};
inline constexpr std::chrono::milliseconds kDriveList{15000};
inline constexpr std::chrono::milliseconds kRefresh{30000};
}  // namespace table_wait

class TableLock {
  public:
    TableLock(TableMutex& mutex, std::chrono::milliseconds wait)
        : mutex_(mutex), owns_(mutex.try_lock_for(wait)) {}
    ~TableLock() {
        if (owns_) mutex_.unlock();  // only a wait that obtained the lock releases it
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool owns() const { return owns_; }

  private:
    TableMutex& mutex_;
    bool owns_;
};

}  // namespace sealcore
