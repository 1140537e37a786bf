// The older 13-operation device interface that libGlimora.so hands out through
// getInstance. Callers reach it through the vtable, so the slot order below is
// the contract and must not change. Texts are UTF-8 byte strings; results are
// styled JSON unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace glimora {

// (total, done): erase, migration, speed test and firmware update call it with
// total 100 and done = percent.
using ProgressCallback = std::function<void(int total, int done)>;
// (total, done, status map, filled cells): the surface scan; total is always 100,
// the map has one byte a cell (0xFF untested, 0 good, 1 bad).
using ScanMapCallback =
    std::function<void(int total, int done, const unsigned char* map, int filledCells)>;

// Passed by value: its layout is part of the interface.
struct SpeedTestSettings {
    int32_t pauseSeconds;
    int32_t seqReadQueueDepth;
    int32_t seqReadThreads;
    int32_t seqWriteQueueDepth;
    int32_t seqWriteThreads;
    int32_t randReadQueueDepth;
    int32_t randReadThreads;
    int32_t randWriteQueueDepth;
    int32_t randWriteThreads;
    int32_t repetitions;
    int32_t testSizeIndex;
    char driveText[24];  // NUL-terminated; the first character names the volume
};
static_assert(sizeof(SpeedTestSettings) == 68, "SpeedTestSettings is a 68-byte record");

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
    virtual std::string performanceTest(SpeedTestSettings settings,
                                        ProgressCallback progress) = 0;
    virtual std::string updateFw(std::string packagePath, ProgressCallback progress) = 0;
    virtual void stop() = 0;
    virtual bool isBusy() = 0;
};

}  // namespace glimora

// A new, independent device object at every call; the caller owns it.
extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance();
