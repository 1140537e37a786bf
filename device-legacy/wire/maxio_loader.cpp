/*
 * Turns a loader header into a list of segments. Each segment gets its target address and size,
 * and segments are laid one after another in the code file, so each offset is the running sum of
 * the sizes before it.
 */
#include "wire/maxio_loader.h"

#include <cstring>

#include "bytes/order.h"

namespace glimora {

std::optional<std::vector<LoaderSegment>> ParseLoaderHeader(const uint8_t* header,
                                                            size_t headerLength,
                                                            uint64_t codeBytes) {
    // The tag's terminating NUL is not compared, so the 15 tag bytes end just before the count
    // byte.
    constexpr size_t tagLength = sizeof kLoaderTag - 1;
    if (!header || headerLength < kLoaderHeaderBytes ||
        std::memcmp(header, kLoaderTag, tagLength) != 0)
        return std::nullopt;
    const size_t count = header[15];
    // 16 + 8 * count must fit in 144 bytes, which allows at most 16 segments.
    if (count == 0 || 16 + 8 * count > kLoaderHeaderBytes) return std::nullopt;
    std::vector<LoaderSegment> segments;
    uint64_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        LoaderSegment s;
        s.address = bytes::le32(header + 16 + 8 * i);
        s.size = bytes::le32(header + 20 + 8 * i);
        s.offset = offset;
        // A segment may end exactly at 2^32. A segment at 0xFFFFF000 of size 0x2000 is rejected.
        if (uint64_t(s.address) + s.size > 0x100000000ull) return std::nullopt;
        offset += s.size;
        // The running total, not each size alone, must fit the code file.
        if (offset > codeBytes) return std::nullopt;
        segments.push_back(s);
    }
    return segments;
}

}  // namespace glimora
