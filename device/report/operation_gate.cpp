#include "operation_gate.h"

namespace sealcore {

// Only the claim whose compare-exchange turns false into true holds the gate. A refused claim
// leaves the gate untouched when it is destroyed.
OperationGate::Claim::Claim(OperationGate& gate) : gate_(gate), held_(false) {
    bool free = false;
    held_ = gate_.claimed_.compare_exchange_strong(free, true);
}

OperationGate::Claim::~Claim() {
    if (held_) gate_.claimed_ = false;
}

OperationGate::Busy::Busy(OperationGate& gate) : gate_(gate) {
    std::lock_guard<std::mutex> lock(gate_.raisedMutex_);
    ++gate_.raised_;
    gate_.busy_ = true;
}

OperationGate::Busy::~Busy() {
    std::lock_guard<std::mutex> lock(gate_.raisedMutex_);
    // With two raisers, the first to end leaves the flag up.
    if (--gate_.raised_ == 0) gate_.busy_ = false;
}

}  // namespace sealcore
