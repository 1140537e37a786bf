// The data pattern of the surface scan's test files: every 512-byte block
// carries its own byte offset in word 0 and 127 pseudo-random words that
// follow from that offset alone, so any block can be checked on its own and
// no two blocks of a file are alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sealcore {

inline constexpr size_t kScanBlockBytes = 512;

// Fills length bytes (a multiple of 512) with the pattern of the file bytes
// that begin at fileOffset (a multiple of 512).
void FillScanPattern(uint8_t* buffer, size_t length, uint64_t fileOffset);

// Number of 32-bit words of data (length bytes read at fileOffset) that differ
// from the pattern; a trailing part of a word counts as one word.
uint64_t CountScanPatternErrors(const uint8_t* data, size_t length, uint64_t fileOffset);

// Whether block holds the pattern's first block: a file this scan wrote.
bool IsScanPatternStart(const uint8_t* block, size_t length);

}  // namespace sealcore
