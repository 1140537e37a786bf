// The callback types and the speed-test settings record of the older
// interface, apart from InterfaceClass.h so that code which also sees the
// newer device library's interface (its own getInstance) can use them.
#pragma once

#include <cstdint>
#include <functional>

namespace glimora {

// (total, done): erase, migration and firmware update call it with total 100
// and done = percent. The speed test calls it with (results, live): two ids
// that name its four best results and its live block (SpeedTestLiveBlock),
// read with getSpeedTestResults and getSpeedTestLive (InterfaceClass.h).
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

// Where a speed test stands after a run: the run's result (MB/s), its test
// (2 sequential read, 3 sequential write, 4 random 4 KiB read, 5 random
// 4 KiB write), 100 and the percent done.
struct SpeedTestLiveBlock {
    double current;
    int32_t test;
    int32_t total;
    int32_t percent;
};
static_assert(sizeof(SpeedTestLiveBlock) == 24, "SpeedTestLiveBlock is a 24-byte record");

}  // namespace glimora
