// The callback types and the speed-test settings record of the older
// interface, apart from InterfaceClass.h so that code which also sees the
// newer device library's interface (its own getInstance) can use them.
#pragma once

#include <cstdint>
#include <functional>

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

}  // namespace glimora
