#include "migration.h"

platform::Status MigrationOperation::Run(const DeviceEntry& source, const DeviceEntry& target,
                                         const OperationProgress& progress) {
    return pass_.task().MigrateDisk(source, target, progress);
}
