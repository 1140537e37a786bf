// The older interface's class alone, for code that also sees the newer
// device library's interface (whose getInstance has the same C name).
#pragma once

#include <string>

#include "interface_types.h"

namespace glimora {

class __attribute__((visibility("default"))) InterfaceClass {
  public:
    virtual ~InterfaceClass() {}

    virtual std::string getVersion() = 0;  // plain text "1"
    virtual bool setTargetPhysicalDisk(int physicalNumber) = 0;
    virtual bool setTargetDrive(std::string driveText) = 0;
    virtual std::string getLocalDiskInfo() = 0;
    virtual std::string getSmartInfo() = 0;
    virtual std::string eraseDisk(int mode, ProgressCallback progress) = 0;
    virtual std::string getSystemInfo() = 0;
    virtual std::string diskScan(int mode, ScanMapCallback progress) = 0;
    virtual std::string migrateDisk(int sourceNumber, int targetNumber,
                                    ProgressCallback progress) = 0;
    virtual std::string performanceTest(SpeedTestSettings settings, ProgressCallback progress) = 0;
    virtual std::string updateFw(std::string packagePath, ProgressCallback progress) = 0;
    virtual void stop() = 0;
    virtual bool isBusy() = 0;
};

}  // namespace glimora
