// Reading SMART from the drive: ATA SMART data and thresholds over the ATA
// routes, the NVMe health log over the NVMe routes, and the parsers of both.
#include "smart_attribute_table.h"

#include <cerrno>
#include <cstring>

#include "bytes/order.h"
#include "device/report/text_format.h"
#include "device/report/trace_log.h"
#include "device/table/device_table.h"
#include "device/transport/command_route.h"
#include "device/transport/drive_commands.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace sealcore {

namespace {

constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint16_t kSmartReadData = 0xD0;
constexpr uint16_t kSmartReadThresholds = 0xD1;
constexpr uint16_t kSmartEnableOperations = 0xD8;
constexpr uint32_t kSmartLbaEnable = 0xC24F00;
constexpr uint32_t kSmartLbaRead = 0xC24F01;
constexpr uint8_t kSmartDevice = 0xA0;
constexpr uint8_t kSmartTimeoutSeconds = 10;
constexpr int kSmartTries = 4;
constexpr uint8_t kNvmeHealthLogId = 2;

using OpenedDisk = platform::Result<std::unique_ptr<platform::StorageDevice>>;

// The caller's open disk, or drive n opened now (held in opened); a failed
// open answers openFailure (the drive number, then the error).
platform::Status UseOrOpen(int n, platform::StorageDevice*& disk, OpenedDisk& opened,
                           const char* openFailure) {
    // A caller's disk is used as it is, and opened stays empty. Otherwise opened owns the new
    // disk, so it must live as long as disk is used; both read functions declare it before their
    // handles.
    if (disk) return platform::Status::success();
    opened = platform::openDisk(n, platform::Access::ReadWrite);
    if (!opened) {
        const int err = opened.status.error;
        // The message format takes the drive number first and the error second.
        return platform::Status::failure(err, FormatToString(openFailure, n, err));
    }
    disk = opened.value.get();
    return platform::Status::success();
}

}  // namespace

SmartDrive SmartDrive::of(const DeviceEntry& entry) {
    SmartDrive d;
    d.physicalNumber = entry.physicalNumber;
    d.model = entry.model;
    d.commandPath = entry.commandPath;
    d.controllerCode = entry.controllerCode;
    d.valid = entry.valid;
    d.smartEnabled = entry.smartEnabled;
    d.secondFamily = entry.secondFamily;
    return d;
}

const char* SmartDescriptionFileName(int languageId) {
    switch (languageId) {
        case 2052:
            return "Smart_CN.def";
        case 1028:
            return "Smart_traditional_CN.def";
        default:
            return "Smart.def";
    }
}

std::filesystem::path SmartDescriptionPath(int languageId) {
    return platform::programFolder() / "plugins" / SmartDescriptionFileName(languageId);
}

platform::Status SmartAttributeTable::Load(const DeviceEntry& entry, int languageId) {
    return Load(SmartDrive::of(entry), languageId);
}

platform::Status SmartAttributeTable::Load(const SmartDrive& target, int languageId) {
    return Load(target, SmartDescriptionPath(languageId));
}

SmartDescriptionFile::SmartDescriptionFile(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    // The error_code overload reports a filesystem error as false instead of throwing. A file that
    // cannot be checked therefore counts as absent.
    exists_ = std::filesystem::is_regular_file(file_, ec);
}

const std::vector<platform::profile::Entry>& SmartDescriptionFile::section(
    const std::string& name) const {
    // The first ask for a name reads the section from the file. Later asks return the kept entries
    // even if the file has changed since. std::map nodes do not move on insertion, so returned
    // references stay valid.
    auto it = sections_.find(name);
    if (it == sections_.end())
        it = sections_.emplace(name, platform::profile::sectionEntries(file_, name)).first;
    return it->second;
}

platform::Status SmartAttributeTable::Load(const SmartDrive& target,
                                           const std::filesystem::path& file,
                                           platform::StorageDevice* openDisk) {
    return Load(target, SmartDescriptionFile(file), openDisk);
}

platform::Status SmartAttributeTable::Load(const SmartDrive& target,
                                           const SmartDescriptionFile& descriptions,
                                           platform::StorageDevice* openDisk) {
    // Nothing of an earlier read may survive a failed one and pass for current.
    records.clear();
    errorText.clear();
    lastError = 0;
    health = kHealthUnknown;
    life = -1;
    temperature = -1;
    ssdFlag = false;
    noThresholdFlag = false;
    attributeSet = 0;
    section.clear();

    // The path is recorded before the existence check, so even a failure names the file that was
    // looked for.
    descriptionFile = descriptions.path();
    if (!descriptions.exists()) {
        errorText = "Error:Can not find Smart.def";
        lastError = ENOENT;
        TraceLog(kTraceError, "Error: can not find Smart.def\n");
        return platform::Status::failure(lastError, errorText);
    }
    // A missing file returns before this line, so drive keeps its earlier value while the other
    // results have been cleared.
    drive = target;

    // A route that carries neither is no failure of a read, and no success.
    platform::Status read = platform::Status::failure(ENOTSUP);
    const CommandRoute& route = RouteFor(drive.commandPath);
    if (route.carriesAta()) {
        read = ReadAtaSmart(openDisk);
    } else if (route.carriesNvme()) {
        read = ReadNvmeSmartLog(openDisk);
    }
    if (!read.ok() && (route.carriesAta() || route.carriesNvme())) {
        // The table keeps the outcome of its read for the drive list's answer.
        errorText = read.message;
        lastError = read.error;
        TraceLog(kTraceError, "%s\n", errorText.c_str());
    }
    // The set is chosen and descriptions are filled only from records that were read. CheckHealth
    // runs even after a failed read, so health, temperature and life are always recomputed.
    if (read.ok()) {
        readOk = true;
        SelectAttributeSection(descriptions);
    }
    CheckHealth();
    return read;
}

platform::Status SmartAttributeTable::ReadAtaSmart(platform::StorageDevice* openDisk) {
    const int n = drive.physicalNumber;
    OpenedDisk opened;
    if (platform::Status s =
            UseOrOpen(n, openDisk, opened, "Error:CreateFile physicaldrive%d error, errcode=%d");
        !s)
        return s;
    DriveHandle handle;
    handle.device = openDisk;
    handle.second = handle.device;
    // The ATA read always starts on SAT, whatever drive.commandPath says.
    handle.commandPath = kPathSat;
    handle.controllerCode = drive.controllerCode;

    uint8_t buffer[kSmartDataSize];
    // SAT first; a drive that refuses it gets the direct route from then on.
    auto send = [&](uint16_t features, uint32_t lba, bool mayFallBack) {
        // The buffer is cleared before each attempt, so a failed attempt's partial data can never
        // be parsed.
        std::memset(buffer, 0, sizeof buffer);
        platform::Status sent =
            SendDeviceCommand(handle, kAtaSmart, 0, lba, buffer, 1, kDataIn, features, kSmartDevice,
                              kSmartTimeoutSeconds, kSmartTries);
        if (sent || !mayFallBack || handle.commandPath == kPathAtaDirect) return sent;
        // The switch stays on the handle: every later send in this read goes direct and is not
        // retried.
        handle.commandPath = kPathAtaDirect;
        std::memset(buffer, 0, sizeof buffer);
        return SendDeviceCommand(handle, kAtaSmart, 0, lba, buffer, 1, kDataIn, features,
                                 kSmartDevice, kSmartTimeoutSeconds, kSmartTries);
    };

    // The enable command is sent only when the entry says SMART is off, and its failure ends the
    // read.
    if (!drive.smartEnabled) {
        if (platform::Status s = send(kSmartEnableOperations, kSmartLbaEnable, true); !s) {
            return platform::Status::failure(
                s.error,
                FormatToString("Error:Reading SMART Enabled flag error, errcode=%d", s.error));
        }
    }
    if (platform::Status s = send(kSmartReadData, kSmartLbaRead, true); !s) {
        return platform::Status::failure(
            s.error,
            FormatToString("Error:Send cmd to read smart for Physicaldrive%d error, errcode=%d", n,
                           s.error));
    }
    // The data is parsed before the threshold read, because that read reuses the same buffer.
    records = ParseAtaSmartData(buffer);
    // Thresholds may not fall back on their own, so they come over the route that carried the
    // data.
    if (platform::Status s = send(kSmartReadThresholds, kSmartLbaRead, false); !s) {
        return platform::Status::failure(
            s.error,
            FormatToString(
                "Error:Send cmd to read smart Thresholds for Physicaldrive%d error, errcode=%d", n,
                s.error));
    }
    ApplyAtaThresholds(buffer, records);
    return platform::Status::success();
}

platform::Status SmartAttributeTable::ReadNvmeSmartLog(platform::StorageDevice* openDisk) {
    const int n = drive.physicalNumber;
    // The miniport route opened the port's own path on Windows; here every
    // route reaches the controller through the disk.
    OpenedDisk opened;
    if (platform::Status s = UseOrOpen(n, openDisk, opened,
                                       "Error:Createfile physicaldrive%d error to get smart for "
                                       "pcie device, errcode=%d");
        !s)
        return s;
    DriveHandle handle;
    handle.device = openDisk;
    handle.second = handle.device;
    // Unlike the ATA read, the NVMe read uses the drive's own command path.
    handle.commandPath = drive.commandPath;
    handle.controllerCode = drive.controllerCode;

    // The log is zero-filled, so any bytes the command does not return parse as zero.
    uint8_t log[kNvmeHealthLogSize] = {};
    if (platform::Status s = NvmeGetLogPage(handle, log, sizeof log, kNvmeHealthLogId, 0, nullptr);
        !s) {
        return platform::Status::failure(
            s.error,
            FormatToString("Error:Getlogpage error pcie device physicaldrive%d, errcode=%d", n,
                           s.error));
    }
    NvmeHealthRecords parsed = ParseNvmeHealthLog(log);
    records = std::move(parsed.records);
    temperature = parsed.temperature;
    // CheckHealth's NVMe rule judges this available-spare value.
    life = parsed.availableSpare;
    return platform::Status::success();
}

}  // namespace sealcore
