/*
 * Turns byte and sector counts into the drive list's texts. ShortSizeText walks a table of size
 * steps to pick the unit and precision, then truncates with floor. The other functions derive the
 * capacity class, the used-space percentages and the interface texts, and each guards against zero
 * or crossed counts.
 */
#include "drive_capacity.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace sealcore {

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = KB * 1024;
constexpr uint64_t GB = MB * 1024;
constexpr uint64_t TB = GB * 1024;
constexpr uint64_t PB = TB * 1024;
constexpr uint64_t EB = PB * 1024;

// Below limit: divide by divisor, keep decimals digits, name the unit. From
// 1000 GB on the byte count is first shifted down by 1 MiB (double precision
// runs out), so those divisors are in MiB.
struct SizeStep {
    // Each step applies to counts below its limit; the loop never tests the limit of the final
    // catch-all entry.
    uint64_t limit;  // 0: catch-all
    double divisor;
    double normaliser;
    int decimals;
    const char* unit;
    bool inMiB;
};

constexpr SizeStep kSteps[] = {
    {10 * KB, 10.24, 100.0, 2, "KB", false},        {100 * KB, 102.4, 10.0, 1, "KB", false},
    {1000 * KB, 1024.0, 1.0, 0, "KB", false},       {10 * MB, 10485.76, 100.0, 2, "MB", false},
    {100 * MB, 104857.6, 10.0, 1, "MB", false},     {1000 * MB, 1048576.0, 1.0, 0, "MB", false},
    {10 * GB, 10737418.24, 100.0, 2, "GB", false},  {100 * GB, 107374182.4, 10.0, 1, "GB", false},
    {1000 * GB, 1073741824.0, 1.0, 0, "GB", false}, {10 * TB, 10485.76, 100.0, 2, "TB", true},
    {100 * TB, 104857.6, 10.0, 1, "TB", true},      {1000 * TB, 1048576.0, 1.0, 0, "TB", true},
    {10 * PB, 10737418.24, 100.0, 2, "PB", true},   {100 * PB, 107374182.4, 10.0, 1, "PB", true},
    {1000 * PB, 1073741824.0, 1.0, 0, "PB", true},  {10 * EB, 10995116277.76, 100.0, 2, "EB", true},
    {0, 109951162777.6, 10.0, 1, "EB", true},
};

}  // namespace

std::string ShortSizeText(uint64_t bytes) {
    char text[64];
    if (bytes < KB) {
        // Below 1 KiB the count fits an int and is shown whole, as in "1023 bytes".
        std::snprintf(text, sizeof text, "%d bytes", int(bytes));
        return text;
    }
    size_t i = 0;
    while (i + 1 < sizeof kSteps / sizeof kSteps[0] && bytes >= kSteps[i].limit) ++i;
    const SizeStep& s = kSteps[i];
    // The small additions keep counts that lie exactly on a boundary from
    // falling just below it.
    const double value = s.inMiB ? double(bytes >> 20) + 0.001 : double(bytes) + 0.00001;
    // Floor and then divide truncates rather than rounds. For 1572864 bytes the MB step with 2
    // decimals gives floor(150.0000...) / 100, shown as "1.50 MB".
    const double shown = std::floor(value / s.divisor) / s.normaliser;
    std::snprintf(text, sizeof text, "%.*f %s", s.decimals, shown, s.unit);
    return text;
}

std::string FormatByteCount(uint64_t bytes, uint64_t sectors) {
    // The test is on the sector count, not on bytes: 1 sector reads "1 Byte" whatever bytes holds.
    if (sectors <= 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRIu64 " Byte", sectors);
        return text;
    }
    return ShortSizeText(bytes);
}

const char* CapacityClass(uint64_t sectorCount, uint32_t sectorSize) {
    // Dividing by 512 and then by 2097152 divides by 2^30, giving whole GiB. For 1000204886016
    // bytes that is 931, so "1TB".
    const uint64_t gib = sectorCount * sectorSize / 512 / 2097152;
    if (gib < 512) return "512GB";
    if (gib < 1024) return "1TB";
    if (gib < 2048) return "2TB";
    return "4TB";
}

int VolumeUsedPercent(uint64_t totalSectors, uint64_t freeSectors) {
    if (totalSectors == 0) return 100;
    // Clamping keeps the result from dropping below 0. Truncating the free share rounds the used
    // share up: total 1000 and free 333 give 100 - 33 = 67.
    if (freeSectors > totalSectors) freeSectors = totalSectors;
    return 100 - int(double(freeSectors) * 100.0 / double(totalSectors));
}

int DriveUsedPercent(uint64_t usedSectors, uint64_t driveSectors) {
    if (driveSectors == 0) return 0;
    // There is no clamp here, so a used count above the drive's count gives more than 100.
    return int(double(usedSectors) * 100.0 / double(driveSectors));
}

InterfaceDescription DescribeInterface(DriveInterface attachment, const std::string& usbSpeedText,
                                       bool forRefresh) {
    InterfaceDescription d;
    switch (attachment) {
        case DriveInterface::UsbAta:
            // The refresh path skips the speed text, so no Protocol is set.
            if (forRefresh) {
                d.interfaceText = "USB";
                break;
            }
            d.interfaceText = usbSpeedText;
            // USB2 is tested before USB3. A speed text containing neither leaves the protocol
            // empty, so no Protocol key is written.
            if (usbSpeedText.find("USB2") != std::string::npos) {
                d.protocol = "BOT";
            } else if (usbSpeedText.find("USB3") != std::string::npos) {
                d.protocol = "UASP";
            }
            break;
        case DriveInterface::SerialAta:
            d.interfaceText = "Serial ATA";
            break;
        case DriveInterface::Nvme:
            d.interfaceText = "NVM Express";
            break;
        case DriveInterface::UsbNvme:
            d.interfaceText = "USB(NVMe)";
            break;
        case DriveInterface::Unknown:
            break;
    }
    // Covers Unknown and an empty USB speed text.
    if (d.interfaceText.empty()) d.interfaceText = "--";
    return d;
}

}  // namespace sealcore
