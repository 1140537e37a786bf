/*
 * Turns raw SMART replies into SmartAttribute records. Each used entry of the ATA data sector
 * becomes a record. The thresholds sector is applied afterwards, matched by id, to records made by
 * ParseAtaSmartData. The NVMe health log becomes fifteen numbered records plus a Celsius
 * temperature and the spare percentage.
 */
#include "smart_data.h"

#include <cstring>

#include "bytes/order.h"

namespace sealcore {

std::vector<SmartAttribute> ParseAtaSmartData(const uint8_t data[kSmartDataSize]) {
    AtaSmartSector sector;
    // Copying into a local struct reads the fields through the layout the static_asserts check,
    // with no assumption about the alignment of the caller's buffer.
    std::memcpy(&sector, data, sizeof sector);
    std::vector<SmartAttribute> out;
    for (const AtaSmartEntry& e : sector.entries) {
        if (e.id == 0) continue;
        SmartAttribute a;
        a.id = e.id;
        a.current = e.current;
        a.worst = e.worst;
        // Assembles the 6-byte little-endian raw field starting from its top byte. For example,
        // raw bytes 01 02 00 00 00 00 give 0x0201.
        for (int b = 5; b >= 0; --b) a.raw = a.raw << 8 | e.raw[b];
        out.push_back(std::move(a));
    }
    return out;
}

void ApplyAtaThresholds(const uint8_t data[kSmartDataSize], std::vector<SmartAttribute>& records) {
    AtaSmartSector sector;
    std::memcpy(&sector, data, sizeof sector);
    for (const AtaSmartEntry& e : sector.entries) {
        if (e.id == 0) continue;
        // Every record with the matching id gets the threshold, so duplicate ids share it. Records
        // whose id the sector omits keep threshold 0.
        for (SmartAttribute& a : records) {
            if (a.id == e.id) a.threshold = e.flagsOrThreshold[0];
        }
    }
}

NvmeHealthRecords ParseNvmeHealthLog(const uint8_t raw[kNvmeHealthLogSize]) {
    NvmeHealthLog log;
    std::memcpy(&log, raw, sizeof log);
    NvmeHealthRecords out;
    // Record 2 keeps the value in kelvin; only the temperature field is converted.
    const uint16_t kelvin = bytes::le16(log.compositeTemperature);
    // Records 1-15 in the order of the log.
    const uint64_t values[15] = {
        log.criticalWarning,
        kelvin,
        log.availableSpare,
        log.availableSpareThreshold,
        log.percentageUsed,
        bytes::le64(log.dataUnitsRead),
        bytes::le64(log.dataUnitsWritten),
        bytes::le64(log.hostReadCommands),
        bytes::le64(log.hostWriteCommands),
        bytes::le64(log.controllerBusyTime),
        bytes::le64(log.powerCycles),
        bytes::le64(log.powerOnHours),
        bytes::le64(log.unsafeShutdowns),
        bytes::le64(log.mediaErrors),
        bytes::le64(log.errorLogEntries),
    };
    for (uint8_t id = 1; id <= 15; ++id) {
        SmartAttribute a;
        a.id = id;
        a.raw = values[id - 1];
        out.records.push_back(std::move(a));
    }
    // For example, 310 K gives 37 °C, and a zero reading gives -273.
    out.temperature = int16_t(int(kelvin) - 273);
    out.availableSpare = log.availableSpare;
    return out;
}

}  // namespace sealcore
