#include "operation_start.h"

#include "device_errors.h"
#include "device_failure.h"

namespace sealcore {

OperationStart::OperationStart(OperationGate& gate) : owner_(gate), gate_(gate) {}

OperationStart::~OperationStart() = default;

int OperationStart::claim(std::initializer_list<int> physicalNumbers) {
    for (int number : physicalNumbers) {
        auto drive = std::make_unique<DriveClaim>(number);
        if (!*drive) {
            const platform::Status why = drive->status();
            drives_.clear();
            // Busy is the caller's answer alone; an unusable lock is a fault to find.
            if (why.error != kBusy) TraceFailure(why);
            return why.error;
        }
        drives_.push_back(std::move(drive));
    }
    return 0;
}

void OperationStart::raiseBusy() {
    if (!busy_) busy_.emplace(owner_);
}

}  // namespace sealcore
