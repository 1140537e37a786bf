/*
 * Passes the copy straight to the armed task's MigrateDisk, which reports progress and the
 * outcome.
 */
#include "migration.h"

namespace sealcore {

platform::Status MigrationOperation::Run(const DeviceEntry& source, const DeviceEntry& target,
                                         const OperationProgress& progress) {
    return pass_.task().MigrateDisk(source, target, progress);
}

}  // namespace sealcore
