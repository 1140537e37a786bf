// The loader the 9343 family downloads into a controller's memory: the
// ".bin" file's header (the tag text, the segment count at byte 15, from
// byte 16 each segment's target address and size) and the "_New.bin" file
// that holds the segments one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace glimora {

inline constexpr size_t kLoaderHeaderBytes = 144;
inline constexpr char kLoaderTag[] = "MAS09_FWTAG_V01";

struct LoaderSegment {
    uint32_t address = 0;  // in the controller's memory
    uint32_t size = 0;
    uint64_t offset = 0;  // in the code file
};

// The segments of a header of at least kLoaderHeaderBytes; nullopt when it
// is not a loader's, has no segment, a segment wraps the address space, or
// the segments need more than codeBytes.
std::optional<std::vector<LoaderSegment>> ParseLoaderHeader(const uint8_t* header,
                                                            size_t headerLength,
                                                            uint64_t codeBytes);

}  // namespace glimora
