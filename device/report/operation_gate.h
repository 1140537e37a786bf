// One long operation at a time on a device object, and the busy flag that
// its isBusy tells; both device libraries' objects keep one gate each.
//
// A long operation (an erase with its format, a surface scan, a migration, a
// speed test, a firmware update, a backup) claims the gate before it touches
// anything of the object's or the drive's: a second one while the gate is
// claimed is refused with kBusy and changes nothing, so two of them never
// share the object's tasks, its speed-test object or the drive's volume.
// The busy flag is up while any operation that raises it runs, whichever
// ends first; stop() lowers it at once.
#pragma once

#include <atomic>
#include <mutex>

namespace sealcore {

class OperationGate {
  public:
    // The gate held for one long operation, for the life of the claim;
    // false when another operation holds it (nothing is held then).
    class Claim {
      public:
        explicit Claim(OperationGate& gate);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        explicit operator bool() const { return held_; }

      private:
        OperationGate& gate_;
        bool held_;
    };

    // The busy flag raised for the life of the holder.
    class Busy {
      public:
        explicit Busy(OperationGate& gate);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        OperationGate& gate_;
    };

    bool busy() const { return busy_.load(); }
    // Lowers the busy flag at once, also while operations still run (stop());
    // the next one raised sets it again.
    void lower() { busy_ = false; }

  private:
    std::atomic<bool> claimed_{false};
    std::mutex raisedMutex_;  // the count and the flag change together
    int raised_ = 0;
    std::atomic<bool> busy_{false};
};

}  // namespace sealcore
