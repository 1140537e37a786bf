/*
 * Builds the JSON objects of the drive list, one drive's refresh and the status answer from an
 * entry and the health and capacity readings taken for it. Every size goes through sizeText. The
 * list object nests one VolumeObject per volume and adds drive totals summed over those volumes,
 * while the refresh object takes its sums from a fresh capacity reading.
 */
#include "drive_report.h"

#include "device/report/device_errors.h"
#include "device/transport/command_route.h"
#include "device/wire/drive_capacity.h"

namespace sealcore {

namespace {

// A size text with the sector count it was multiplied from.
Json::Value sizeText(uint64_t sectors, uint32_t sectorSize) {
    // The product is 64-bit because sectors is: 2,000,000 sectors of 512 bytes give 1,024,000,000
    // bytes.
    return FormatByteCount(sectors * sectorSize, sectors);
}

}  // namespace

Json::Value VolumeObject(const DriveVolume& v, int slot) {
    // A volume that reports 0 bytes per sector is sized at 512, so 1000 sectors still read as
    // 512,000 bytes rather than 0.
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
    // Only a failed health read sets the failure code and its message; a drive that was read gets
    // an empty ErrorMsg.
    o["ErrorCode"] = health.read ? int(kDeviceOk) : int(kHealthReadFailed);
    o["ErrorMsg"] = health.read ? std::string() : health.errorMessage;

    Json::Value volumes(Json::arrayValue);
    for (size_t i = 0; i < e.volumes.size(); ++i)
        volumes.append(VolumeObject(e.volumes[i], int(i)));
    o["data"] = volumes;

    const VolumeSums sums = SumVolumes(e.volumes);
    const uint32_t size = sums.sectorSize;
    const uint64_t used = SectorsBetween(sums.totalSectors, sums.freeSectors);
    // Drive totals use the volume sums' sector size but the drive's own sectorCount, so space
    // outside every volume counts in CapacityTotal and UnLocated but not in UsedCap, and the
    // percentage is of the whole drive.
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

    const InterfaceDescription iface =
        DescribeInterface(RouteFor(e.commandPath).interface(), e.usbSpeedText, false);
    // Protocol is left out, rather than written empty, when the interface has none.
    if (!iface.protocol.empty()) o["Protocol"] = iface.protocol;
    o["Interface"] = iface.interfaceText;
    o["HealthStatus"] = int(health.health);
    o["Temperature"] = int(health.temperature);
    return o;
}

Json::Value DriveRefreshObject(const DeviceEntry& e, int slot, const DriveHealthFacts& health,
                               const CapacityReading& capacity) {
    Json::Value o(Json::objectValue);
    // A failed health read gives SmartError in place of the health and temperature keys; a failed
    // capacity read adds CapError, and the sizes are still written from its sums.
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
    o["Interface"] =
        DescribeInterface(RouteFor(e.commandPath).interface(), e.usbSpeedText, true).interfaceText;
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

}  // namespace sealcore
