#include "scan_pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sealcore {

namespace {

constexpr size_t kLanes = kScanBlockBytes / 8;

// SplitMix64: each value depends on its seed alone.
constexpr uint64_t Mix(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One block of random words shared by all blocks; each block mixes in a key
// of its own, so no two blocks are alike and the data does not compress.
// Making a block is then a pass of XORs, far faster than the device.
struct Base {
    std::array<uint64_t, kLanes> lanes{};
    constexpr Base() {
        for (size_t i = 0; i < kLanes; ++i) lanes[i] = Mix(0x5CA11ED5EEDull + i);
    }
};
constexpr Base kBase;

inline uint64_t Load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// Word 0 is the block's own offset (little-endian), so a block read from the
// wrong place shows where it came from.
inline uint64_t FirstLane(uint64_t key, uint64_t offset) {
    return ((kBase.lanes[0] ^ key) & ~uint64_t(0xFFFFFFFF)) | uint32_t(offset);
}

inline void FillBlock(uint8_t* block, uint64_t offset) {
    const uint64_t key = Mix(offset);
    Store(block, FirstLane(key, offset));
    for (size_t i = 1; i < kLanes; ++i) Store(block + 8 * i, kBase.lanes[i] ^ key);
}

}  // namespace

void FillScanPattern(uint8_t* buffer, size_t length, uint64_t fileOffset) {
    for (size_t done = 0; done + kScanBlockBytes <= length; done += kScanBlockBytes)
        FillBlock(buffer + done, fileOffset + done);
}

uint64_t CountScanPatternErrors(const uint8_t* data, size_t length, uint64_t fileOffset) {
    uint64_t bad = 0;
    size_t done = 0;
    // Whole blocks: one pass that only tells whether anything differs.
    for (; done + kScanBlockBytes <= length; done += kScanBlockBytes) {
        const uint8_t* block = data + done;
        const uint64_t offset = fileOffset + done;
        const uint64_t key = Mix(offset);
        uint64_t diff = Load(block) ^ FirstLane(key, offset);
        for (size_t i = 1; i < kLanes; ++i) diff |= Load(block + 8 * i) ^ kBase.lanes[i] ^ key;
        if (diff == 0) continue;
        uint8_t want[kScanBlockBytes];
        FillBlock(want, offset);
        for (size_t w = 0; w < kScanBlockBytes; w += 4)
            bad += std::memcmp(block + w, want + w, 4) != 0;
    }
    // A trailing part of a block; a part of a word counts as one word.
    if (done < length) {
        uint8_t want[kScanBlockBytes];
        FillBlock(want, fileOffset + done);
        for (size_t w = done; w < length; w += 4) {
            const size_t k = std::min<size_t>(4, length - w);
            bad += std::memcmp(data + w, want + (w - done), k) != 0;
        }
    }
    return bad;
}

bool IsScanPatternStart(const uint8_t* block, size_t length) {
    if (length < kScanBlockBytes) return false;
    return CountScanPatternErrors(block, kScanBlockBytes, 0) == 0;
}

}  // namespace sealcore
