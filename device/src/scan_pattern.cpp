/*
 * Writes and checks the surface scan's test pattern. Each kScanBlockBytes block is derived from
 * its file offset alone: its first word holds the low 32 bits of that offset and the rest come
 * from a SplitMix64 stream seeded with it. So any block can be rebuilt and compared on its own, in
 * any order, and a block written at a wrong offset shows up as errors.
 */
#include "scan_pattern.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kWordsPerBlock = kScanBlockBytes / 4;

// SplitMix64: fast, and each block's sequence depends on its seed alone.
inline uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline void fillBlock(uint32_t* words, uint64_t offset) {
    words[0] = uint32_t(offset);
    uint64_t state = offset;
    // Each draw fills two words; the last word always comes from one more draw.
    for (size_t i = 1; i + 1 < kWordsPerBlock; i += 2) {
        const uint64_t r = nextRandom(state);
        words[i] = uint32_t(r);
        words[i + 1] = uint32_t(r >> 32);
    }
    words[kWordsPerBlock - 1] = uint32_t(nextRandom(state));
}

}  // namespace

void FillScanPattern(uint8_t* buffer, size_t length, uint64_t fileOffset) {
    alignas(8) uint32_t words[kWordsPerBlock];
    // Only whole blocks are filled; a trailing part shorter than kScanBlockBytes is left as it is.
    for (size_t done = 0; done + kScanBlockBytes <= length; done += kScanBlockBytes) {
        fillBlock(words, fileOffset + done);
        std::memcpy(buffer + done, words, kScanBlockBytes);
    }
}

uint64_t CountScanPatternErrors(const uint8_t* data, size_t length, uint64_t fileOffset) {
    alignas(8) uint32_t expected[kWordsPerBlock];
    uint64_t bad = 0;
    for (size_t done = 0; done < length; done += kScanBlockBytes) {
        // A short last block is compared over its own length only.
        const size_t n = std::min(kScanBlockBytes, length - done);
        fillBlock(expected, fileOffset + done);
        const auto* want = reinterpret_cast<const uint8_t*>(expected);
        if (std::memcmp(data + done, want, n) == 0) continue;
        // A mismatching block is counted per 4-byte word, so the result counts differing words,
        // not differing blocks.
        for (size_t w = 0; w < n; w += 4) {
            const size_t k = std::min<size_t>(4, n - w);
            if (std::memcmp(data + done + w, want + w, k) != 0) ++bad;
        }
    }
    return bad;
}

// True only for a block holding the pattern of file offset 0.
bool IsScanPatternStart(const uint8_t* block, size_t length) {
    if (length < kScanBlockBytes) return false;
    return CountScanPatternErrors(block, kScanBlockBytes, 0) == 0;
}
