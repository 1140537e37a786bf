// The top of every long operation of both device libraries, in one order:
// the object's gate, then the caller's look-up of its drive's entry (and the
// volume it names), then the drive claims, and only then the busy flag. A
// refusal at any step (another operation of the object, no such drive, the
// drive held elsewhere or its claim unusable) leaves the flag as it was, so
// isBusy never shows a refused operation, not even for a moment.
//
//     OperationStart start(gate_);
//     if (!start) return ErrorCodeResult(kBusy);
//     auto entry = ...;  // refused with its own code
//     if (const int refused = start.claim({entry->physicalNumber})) return ...;
//     start.raiseBusy();
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "drive_claim.h"
#include "operation_gate.h"

namespace sealcore {

class OperationStart {
  public:
    // Claims the gate.
    explicit OperationStart(OperationGate& gate);
    ~OperationStart();
    OperationStart(const OperationStart&) = delete;
    OperationStart& operator=(const OperationStart&) = delete;
    // False when another long operation of the object holds the gate.
    explicit operator bool() const { return bool(gate_); }

    // Claims each drive in turn; 0 when all are held, else the first
    // refusal's code (kBusy, or kOpenDriveFailed, which is traced) and none
    // stays held.
    int claim(std::initializer_list<int> physicalNumbers);

    // Raises the busy flag until the operation ends; the last step before
    // its work.
    void raiseBusy();

  private:
    // Lowered after everything else is let go: a caller that sees the flag
    // down finds the object and its drives free.
    std::optional<OperationGate::Busy> busy_;
    OperationGate& owner_;
    OperationGate::Claim gate_;
    std::vector<std::unique_ptr<DriveClaim>> drives_;
};

}  // namespace sealcore
