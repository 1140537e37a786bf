#include "drivesim/drive_spec.h"

namespace drivesim {

std::vector<SmartAttribute> defaultSmartAttributes() {
    // The first fourteen ids are the SMI signature the host's
    // attribute-set choice recognises; the rest are what such drives report.
    return {
        {1, 0x0032, 100, 100, 0, 50},       // raw read error rate
        {5, 0x0032, 100, 100, 0, 10},       // reallocated sectors
        {9, 0x0032, 100, 100, 1312, 0},     // power-on hours
        {12, 0x0032, 100, 100, 318, 0},     // power cycles
        {160, 0x0032, 100, 100, 0, 0},      // uncorrectable sectors
        {161, 0x0033, 100, 100, 112, 10},   // valid spare blocks
        {163, 0x0032, 100, 100, 12, 0},     // initial invalid blocks
        {164, 0x0032, 100, 100, 45120, 0},  // total erase count
        {165, 0x0032, 100, 100, 61, 0},     // maximum erase count
        {166, 0x0032, 100, 100, 2, 0},      // minimum erase count
        {167, 0x0032, 100, 100, 22, 0},     // average erase count
        {148, 0x0032, 100, 100, 3410, 0},   // total SLC erase count
        {149, 0x0032, 100, 100, 18, 0},     // maximum SLC erase count
        {150, 0x0032, 100, 100, 1, 0},      // minimum SLC erase count
        {151, 0x0032, 100, 100, 7, 0},      // average SLC erase count
        {159, 0x0032, 100, 100, 0, 0},      // DRAM errors
        {169, 0x0032, 100, 100, 98, 0},     // remaining life, percent
        {181, 0x0032, 100, 100, 0, 0},      // program fails
        {182, 0x0032, 100, 100, 0, 0},      // erase fails
        {192, 0x0032, 100, 100, 7, 0},      // unsafe shutdowns
        // Temperature: 38 now, 21 lowest, 49 highest.
        {194, 0x0022, 62, 51, 38ull | 21ull << 16 | 49ull << 32, 0},
        {195, 0x0032, 100, 100, 0, 0},     // ECC error rate
        {196, 0x0032, 100, 100, 0, 0},     // reallocation events
        {199, 0x0032, 100, 100, 0, 0},     // UDMA CRC errors
        {232, 0x0033, 100, 100, 100, 10},  // available reserved space
        {241, 0x0030, 100, 100, 5123, 0},  // host writes, GiB
        {242, 0x0030, 100, 100, 7311, 0},  // host reads, GiB
        {245, 0x0032, 100, 100, 9240, 0},  // flash writes, GiB
    };
}

}  // namespace drivesim
