// One simulated SM2320 bridge drive: a folder under the simulator root that
// holds its identity, persistent state, a sparse data image, the CD-ROM area
// image and a folder standing for its mounted volume. Commands arrive as the
// real bytes (SCSI CDBs, NVMe admin commands) and are answered as the drive
// would. Any number of Drive objects, in any number of processes, may serve
// one drive folder: every command runs under a lock on the folder and state
// changes are written whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivesim/drive_spec.h"
#include "drivesim/faults.h"
#include "drivesim/keys.h"
#include "drivesim/sense.h"
#include "platform/waits.h"

namespace drivesim {

class PlugWatch;

struct VolumeInfo {
    std::filesystem::path mountPoint;  // the folder standing for the mounted file system
    std::string fileSystem;            // "exfat", "ntfs", "vfat"
    std::string label;
    uint64_t sizeBytes = 0;
    uint64_t freeBytes = 0;
};

// A snapshot of what the outside can see of a drive.
struct DriveInfo {
    std::string name;
    std::filesystem::path folder;
    int number = 0;  // stable small number: the physical drive number
    bool attached = false;
    bool encrypted = false;  // a password is set
    bool locked = false;
    std::string deviceName;  // the bridge's name, UTF-8
    std::string serial, model, firmwareVersion, bridgeVersion;
    uint32_t failedUnlocks = 0;
    uint64_t capacityBytes = 0;
    uint64_t cdromBytes = 0;
    uint16_t vendorId = 0, productId = 0, bcdUsb = 0;
    char linkGeneration = '1';
    std::string usbManufacturer, usbProduct, usbSerial;
    std::optional<std::string> fileSystem;  // present even while not mounted
    std::string label;
    std::optional<VolumeInfo> volume;  // present while mounted
    bool sata = false;                 // inside the computer on SATA, not behind USB
    bool nvme = false;                 // an NVMe drive, inside the computer unless bridged
    std::string nvmeBridge;            // the USB bridge in front of an NVMe drive; empty: none
    std::string controller;            // vendor controller family; empty: none
    bool systemDisk = false;           // holds the running system
    bool removableMedium = false;      // its data disk is marked a removable medium
    // The CD-ROM area's file system as the desktop mounts it: present while
    // attached and the area holds an ISO 9660 image (its root files only).
    std::optional<VolumeInfo> cdVolume;
    // The bridge firmware the last completed download installed (header, then
    // payload): its length and SHA-256 in lower-case hex; empty when none.
    uint64_t firmwareImageBytes = 0;
    std::string firmwareImageSha256;

    // The product's drive has a CD-ROM unit beside its data disk; a disk
    // inside the computer and an NVMe drive in an enclosure have none.
    bool hasCdromUnit() const { return !sata && !nvme; }

    // On SATA or NVMe inside the computer, not behind USB.
    bool insideComputer() const { return sata || (nvme && nvmeBridge.empty()); }
};

class Drive {
  public:
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // Opens an existing drive folder root/name; nullptr with *error set when
    // it is missing or unreadable.
    static std::unique_ptr<Drive> open(const std::filesystem::path& root, const std::string& name,
                                       std::string* error = nullptr);
    // A second object on the same drive, as open would give (with this one's
    // keys), that shares this one's open files and mappings and starts from
    // its last reading of the state: no image is opened, mapped or parsed
    // again. nullptr when the drive's folder has been removed since.
    std::unique_ptr<Drive> another();

    // One SCSI command. cdb is 6-16 bytes; data holds length bytes to send
    // (Out) or room for length bytes (In). timeout > 0: the host gives up
    // after that long, and a command the drive would answer later is aborted
    // (TimedOut) without running.
    CommandResult scsi(Lun lun, const uint8_t* cdb, size_t cdbLength, Direction direction,
                       uint8_t* data, size_t length,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // One NVMe admin command: the 64-byte submission entry plus its data.
    NvmeResult nvmeAdmin(const uint8_t* command64, Direction direction, uint8_t* data,
                         size_t length,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // measureVolume: walk the mounted volume to tell its free space (the
    // only part of a snapshot that costs more than a few system calls).
    DriveInfo info(bool measureVolume = true);
    // The same without the volumes, the CD area and the installed firmware
    // (no look at the drive folder beyond the state): what opening a disk needs.
    DriveInfo plainInfo();

    // Plug in / pull out. Attaching powers the drive on: a protected drive
    // comes up locked, the bridge forgets its authorisation and makes a new
    // challenge and session value. A pull ends every PlugWatch on the drive.
    bool attach();
    bool detach();
    // From now on this object stands for one handle on the drive as plugged in
    // now: after a pull every command of it finds the drive gone, also once
    // the drive is plugged in again, as with a pulled USB disk. Answers the
    // watch of that plug-in, on this object's own mapping of the pull count.
    std::shared_ptr<const PlugWatch> bindToThisPlugIn();

    bool addFault(const Fault& fault);
    bool clearFaults(const std::string& kind = {});  // empty: all
    std::vector<Fault> faults();

    // Commands received, oldest first, one line each:
    //   KIND LUN CDB-HEX DIRECTION LENGTH RESULT
    // RESULT is "good", "check K/ASC/ASCQ", "gone" or, for NVMe, "status SCT/SC".
    std::vector<std::string> commandLog();
    bool clearCommandLog();

    // Hooks for the platform layer's simulated services.
    bool setVolumeLabel(const std::string& label);
    // Exclusive use by a host: the volume is unmounted while this process
    // holds it (and mounts again when it lets go, dies, or the drive is
    // plugged in again).
    bool holdVolumeUnmounted(bool hold);
    // A file system was made on the data area (by a formatter): the volume
    // mounts empty with this type and label.
    bool makeFileSystem(const std::string& type, const std::string& label);
    bool setSmartAttributes(const std::vector<SmartAttribute>& attributes);

    std::filesystem::path folder() const;
    std::filesystem::path dataImagePath() const;
    std::filesystem::path cdromImagePath() const;
    std::filesystem::path mountPoint() const;  // exists only while mounted

    // Injection points: the keys of the bridge firmware (default: the keys
    // settings file) and the sleeper used for injected delays.
    void setKeysProvider(KeysProvider provider);
    void setSleeper(platform::Sleeper sleeper);

    struct Impl;

  private:
    explicit Drive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The sleeper every Drive opened from now on in this process starts with, so
// tests that reach drives through the platform layer wait no real time for
// injected delays; an empty one restores real sleeping.
void setDefaultSleeper(platform::Sleeper sleeper);

// What the files of a mounted volume of sizeBytes take, as its file system
// counts: its own tables first, then a cluster for each entry and each file's
// data in whole clusters (kVolumeClusterBytes).
inline constexpr uint64_t kVolumeClusterBytes = 4096;
uint64_t volumeBytesUsed(const std::filesystem::path& mountPoint, uint64_t sizeBytes);

// Drives of a simulator root.
std::vector<std::string> listDrives(const std::filesystem::path& root);  // sorted by name
// The drive whose volume folder holds path; empty when none does.
std::string driveOfVolumePath(const std::filesystem::path& root, const std::filesystem::path& path);
bool isValidDriveName(const std::string& name);
// Creates root/name (and root when missing); false with *error on a bad name,
// a name in use or a DriveSpec it cannot build.
bool createDrive(const std::filesystem::path& root, const std::string& name, const DriveSpec& spec,
                 std::string* error = nullptr);
// Removes the drive folder; Drive objects still open on it see it gone.
bool removeDrive(const std::filesystem::path& root, const std::string& name,
                 std::string* error = nullptr);

}  // namespace drivesim
