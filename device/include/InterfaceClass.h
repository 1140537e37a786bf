// The device operations interface that libSealcore.so hands out through getInstance.
// The plugin calls it through the vtable: the slot order below is the contract and
// must not change. Texts are UTF-8 byte strings; results are styled JSON unless a
// comment says plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sealcore {

// (total, done): lengthy operations call it with total 100 and done = percent.
using ProgressCallback = std::function<void(int total, int done)>;
// (total, done, remaining seconds): the surface scan.
using ScanProgressCallback = std::function<void(int total, int done, int remainingSeconds)>;
// (total items, items done, remaining seconds, item id): the backup run.
using SyncProgressCallback =
    std::function<void(int totalItems, int doneItems, int remainingSeconds, int itemId)>;

class __attribute__((visibility("default"))) InterfaceClass {
  public:
    virtual ~InterfaceClass() {}

    virtual std::string getVersion() = 0;  // plain text "0"
    virtual std::string setTargetPhysicalDisk(int physicalNumber) = 0;
    virtual std::string getLocalDiskInfo() = 0;
    virtual std::string getRefreshDiskInfo(int physicalNumber) = 0;
    virtual std::string removeUsbDisk(int physicalNumber) = 0;
    virtual std::string getSmartInfo(int languageId) = 0;
    virtual std::string getSmartLogInfo(int mode, int languageId) = 0;
    virtual std::string getDiskStatus() = 0;
    virtual std::string loginDisk(std::string password) = 0;
    virtual std::string modifyDevName(std::string name) = 0;
    virtual std::string openVaultora(std::string unused) = 0;
    virtual std::string getDefaultPath() = 0;  // plain text
    virtual std::string eraseDisk(int mode, ProgressCallback progress) = 0;
    virtual std::string getSystemInfo(int languageId) = 0;
    virtual std::string autoBackupFiles(std::string backupRunList,
                                        SyncProgressCallback progress) = 0;
    virtual std::string diskScan(int mode, ScanProgressCallback progress) = 0;
    virtual std::string updateFw(std::string packagePath, ProgressCallback progress) = 0;
    virtual std::string getTargetSerialNumber() = 0;  // plain text
    virtual int32_t stop() = 0;
    virtual bool isBusy() = 0;
};

}  // namespace sealcore

// A new, independent device object at every call; the caller owns it.
extern "C" __attribute__((visibility("default"))) sealcore::InterfaceClass* getInstance();
