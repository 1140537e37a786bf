#include "migration.h"

int MigrationOperation::Run(const DeviceEntry& source, const DeviceEntry& target,
                            const OperationProgress& progress) {
    pass_.task().MigrateDisk(source, target, progress);
    return pass_.task().Result();
}
