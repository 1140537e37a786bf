#include "drive_report.h"

#include "device_errors.h"
#include "device_utils.h"
#include "drive_capacity.h"

namespace {

// A size text with the sector count it was multiplied from.
Json::Value sizeText(uint64_t sectors, uint32_t sectorSize) {
    return FormatByteCount(sectors * sectorSize, sectors);
}

}  // namespace

VolumeSums SumVolumes(const std::vector<DriveVolume>& volumes) {
    VolumeSums s;
    for (const DriveVolume& v : volumes) {
        s.sectorSize = v.bytesPerSector ? v.bytesPerSector : 512;
        s.totalSectors += v.totalSectors;
        s.freeSectors += v.freeSectors;
    }
    return s;
}

DriveStatus StatusFromBlock(const DriveStatusBlock& block) {
    DriveStatus s;
    std::u16string name = StatusDeviceName(block);
    if (name.size() > kDeviceNameUnits) name.resize(kDeviceNameUnits);
    s.deviceName = Utf16ToUtf8(name);
    s.passwordSet = block.passwordSet;
    s.locked = StatusLocked(block) ? 1 : 0;
    return s;
}

Json::Value VolumeObject(const DriveVolume& v, int slot) {
    const uint32_t size = v.bytesPerSector ? v.bytesPerSector : 512;
    const uint64_t used = SectorsBetween(v.totalSectors, v.freeSectors);
    Json::Value o(Json::objectValue);
    o["letter"] = v.root;
    o["FSType"] = v.fileSystem;
    o["id"] = slot + 1;
    o["CapacityTotal"] = sizeText(v.totalSectors, size);
    o["FreeCap"] = sizeText(v.freeSectors, size);
    o["UsedCap"] = sizeText(used, size);
    o["UsedCapPercent"] = VolumeUsedPercent(v.totalSectors, v.freeSectors);
    return o;
}

Json::Value DriveListObject(const DeviceEntry& e, int slot, const DriveHealthFacts& health) {
    Json::Value o(Json::objectValue);
    o["name"] = e.model;
    o["ErrorCode"] = health.read ? int(kDeviceOk) : int(kHealthReadFailed);
    o["ErrorMsg"] = health.read ? std::string() : health.errorMessage;

    Json::Value volumes(Json::arrayValue);
    for (size_t i = 0; i < e.volumes.size(); ++i)
        volumes.append(VolumeObject(e.volumes[i], int(i)));
    o["data"] = volumes;

    const VolumeSums sums = SumVolumes(e.volumes);
    const uint32_t size = sums.sectorSize;
    const uint64_t used = SectorsBetween(sums.totalSectors, sums.freeSectors);
    o["CapType"] = CapacityClass(e.sectorCount, size);
    o["CapacityTotal"] = sizeText(e.sectorCount, size);
    o["FreeCap"] = sizeText(sums.freeSectors, size);
    o["UsedCap"] = sizeText(used, size);
    o["UnLocated"] = sizeText(SectorsBetween(e.sectorCount, sums.totalSectors), size);
    o["UsedCapPercent"] = DriveUsedPercent(used, e.sectorCount);

    o["PhysicalNumber"] = e.physicalNumber;
    o["FwVer"] = e.firmwareVersion;
    o["PrivateFwVer"] = e.bridgeFirmwareVersion;
    const DriveStatus status = e.status();
    o["Userinfo"] = status.deviceName;
    o["IsEncode"] = int(status.passwordSet);
    o["IsLock"] = int(status.locked);
    o["SerialNo"] = e.serialNumber;
    o["id"] = slot + 1;

    const InterfaceDescription iface = DescribeInterface(e.commandPath, e.usbSpeedText, false);
    if (!iface.protocol.empty()) o["Protocol"] = iface.protocol;
    o["Interface"] = iface.interfaceText;
    o["HealthStatus"] = int(health.health);
    o["Temperature"] = int(health.temperature);
    return o;
}

CapacityReading ReadCapacity(
    const std::vector<DriveVolume>& volumes, bool hasVolumeRoot,
    const std::function<std::optional<VolumeSpace>(const std::string&)>& space) {
    CapacityReading r;
    if (!hasVolumeRoot) {
        r.error = true;
        return r;
    }
    for (const DriveVolume& v : volumes) {
        const std::optional<VolumeSpace> s = space(v.root);
        if (!s) {
            r.error = true;
            r.read = false;
            r.sums.sectorSize = 512;
            continue;
        }
        const uint32_t size = s->bytesPerSector ? s->bytesPerSector : 512;
        r.sums.sectorSize = size;
        r.sums.totalSectors += s->totalBytes / size;
        r.sums.freeSectors += s->freeBytes / size;
        r.read = true;
    }
    return r;
}

Json::Value DriveRefreshObject(const DeviceEntry& e, int slot, const DriveHealthFacts& health,
                               const CapacityReading& capacity) {
    Json::Value o(Json::objectValue);
    if (health.read) {
        o["HealthStatus"] = int(health.health);
        o["Temperature"] = int(health.temperature);
    } else {
        o["SmartError"] = int(kHealthReadFailed);
    }
    if (capacity.error) o["CapError"] = int(kCapacityReadFailed);

    const VolumeSums& sums = capacity.sums;
    const uint64_t used = SectorsBetween(sums.totalSectors, sums.freeSectors);
    o["CapacityTotal"] = sizeText(e.sectorCount, sums.sectorSize);
    o["FreeCap"] = sizeText(sums.freeSectors, sums.sectorSize);
    o["UsedCap"] = sizeText(used, sums.sectorSize);
    o["UsedCapPercent"] = DriveUsedPercent(used, e.sectorCount);

    const DriveStatus status = e.status();
    o["Userinfo"] = status.deviceName;
    o["IsEncode"] = int(status.passwordSet);
    o["IsLock"] = int(status.locked);
    o["SerialNo"] = e.serialNumber;
    o["id"] = slot + 1;
    o["Interface"] = DescribeInterface(e.commandPath, e.usbSpeedText, true).interfaceText;
    return o;
}

Json::Value DiskStatusObject(const DriveStatus& s) {
    Json::Value o(Json::objectValue);
    o["ErrorCode"] = int(kDeviceOk);
    o["IsEncode"] = int(s.passwordSet);
    o["IsLock"] = int(s.locked);
    o["userinfo"] = s.deviceName;
    return o;
}
