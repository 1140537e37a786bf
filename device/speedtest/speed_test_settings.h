// Settings of the speed test, handed by value to DiskMagican::performanceTest.
#pragma once

#include <cstdint>
#include <string>

namespace sealcore {

struct SpeedTestSettings {
    int32_t pauseSeconds = 0;  // between two tests
    int32_t seqReadQueueDepth = 0;
    int32_t seqReadThreads = 0;
    int32_t seqWriteQueueDepth = 0;
    int32_t seqWriteThreads = 0;
    int32_t randReadQueueDepth = 0;
    int32_t randReadThreads = 0;
    int32_t randWriteQueueDepth = 0;
    int32_t randWriteThreads = 0;
    int32_t runs = 0;       // per test; the first is a warm-up
    int32_t sizeIndex = 0;  // into 50, 100, 500, 1024 ... 32768 MiB
    std::string drivePath;  // the volume to test
};

}  // namespace sealcore
