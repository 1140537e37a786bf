// Deterministic byte mutations for the robustness tests: a small fixed-seed
// generator (the same cases on every machine and library) and the edits a
// hostile file or drive reply makes: flipped bits, odd bytes, extreme length
// fields, cuts, growth and moved ranges.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mutate {

using Bytes = std::vector<uint8_t>;

// SplitMix64: tiny, and its output is fixed by the seed alone.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; 0 when n is 0.
    size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }

  private:
    uint64_t state_;
};

// Values that break length and offset arithmetic.
inline const uint32_t kEdgeWords[] = {
    0,          1,          2,          3,          0x7F,       0x80,       0xFF,
    0x100,      0x1FF,      0x200,      0x3FF,      0x400,      0x7FF,      0x800,
    0x3FFF,     0x4000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFC00,
    0xFFFFFDFF, 0xFFFFFFFE, 0xFFFFFFFF, 0x02000000, 0x02000400, 0x01FFFFFF,
};

inline void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void putLe16(Bytes& b, size_t at, uint16_t v) {
    for (size_t i = 0; i < 2 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t edgeWord(Rng& rng, size_t nearLength) {
    // Now and then a value close to the buffer's own size, where off-by-ones live.
    if (rng.chance(20)) return uint32_t(nearLength + rng.below(9)) - 4u;
    return kEdgeWords[rng.below(sizeof kEdgeWords / sizeof kEdgeWords[0])];
}

// One edit; fields (offsets of little-endian words worth aiming at) get a
// share of the edge values. maxSize bounds growth.
inline void mutateOnce(Rng& rng, Bytes& b, const std::vector<size_t>& fields, size_t maxSize) {
    const size_t n = b.size();
    switch (rng.below(10)) {
        case 0:  // one bit
            if (n) b[rng.below(n)] ^= uint8_t(1u << rng.below(8));
            break;
        case 1: {  // one byte, often an extreme one
            static const uint8_t kEdge[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, ' ', '0', 'Z'};
            if (n) b[rng.below(n)] = rng.chance(50) ? uint8_t(rng.next()) : kEdge[rng.below(8)];
            break;
        }
        case 2:
        case 3:  // an edge value into a named field
            if (!fields.empty()) {
                putLe32(b, fields[rng.below(fields.size())], edgeWord(rng, n));
                break;
            }
            [[fallthrough]];
        case 4:  // an edge value anywhere
            if (n >= 4) putLe32(b, rng.below(n - 3), edgeWord(rng, n));
            break;
        case 5:  // a 16-bit edge anywhere
            if (n >= 2) putLe16(b, rng.below(n - 1), uint16_t(edgeWord(rng, n)));
            break;
        case 6:  // cut
            b.resize(rng.chance(30) ? rng.below(n + 1) : n - std::min<size_t>(n, rng.below(600)));
            break;
        case 7: {  // grow with zeros or noise
            const size_t more = std::min(maxSize - std::min(maxSize, n), 1 + rng.below(1500));
            const bool noise = rng.chance(50);
            for (size_t i = 0; i < more; ++i) b.push_back(noise ? uint8_t(rng.next()) : 0);
            break;
        }
        case 8: {  // a range filled with one value
            if (!n) break;
            const size_t at = rng.below(n);
            const size_t len = std::min(n - at, 1 + rng.below(64));
            const uint8_t v = rng.chance(50) ? 0xFF : 0x00;
            for (size_t i = 0; i < len; ++i) b[at + i] = v;
            break;
        }
        default: {  // a range copied over another
            if (n < 2) break;
            const size_t from = rng.below(n), to = rng.below(n);
            const size_t len = std::min({n - from, n - to, 1 + rng.below(128)});
            Bytes piece(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + len));
            std::copy(piece.begin(), piece.end(), b.begin() + std::ptrdiff_t(to));
            break;
        }
    }
}

// 1 to 4 edits.
inline void mutate(Rng& rng, Bytes& b, const std::vector<size_t>& fields = {},
                   size_t maxSize = size_t(1) << 20) {
    const size_t edits = 1 + rng.below(4);
    for (size_t i = 0; i < edits; ++i) mutateOnce(rng, b, fields, maxSize);
}

inline std::string mutateText(Rng& rng, const std::string& text, size_t maxSize = 1 << 20) {
    Bytes b(text.begin(), text.end());
    mutate(rng, b, {}, maxSize);
    return std::string(b.begin(), b.end());
}

}  // namespace mutate
