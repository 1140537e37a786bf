#include "surface_scan.h"

#include "smart_info.h"

namespace sealcore {

SurfaceScanResult SurfaceScanOperation::Run(int mode, DeviceEntry& drive,
                                            const std::function<std::string()>& volumeRoot,
                                            const std::function<ScanTask::Presence()>& presence,
                                            OperationProgress progress) {
    ScanTask& task = pass_.task();
    // Finding the volume opens the drive and takes a while; a stop meanwhile
    // is kept by the armed task and ends the scan before it writes anything.
    task.Setup(mode, volumeRoot(), drive.health(), std::move(progress));
    if (presence) task.SetPresence(presence());
    if (mode != 0 && !drive.health()) {
        SmartInfoOperation().Read(drive, 0);  // stored on the entry when it worked
        task.SetSmartTable(drive.health());
    }
    SurfaceScanResult result;
    result.status = task.Run(&result.badCount, &result.attribute161);
    return result;
}

}  // namespace sealcore
