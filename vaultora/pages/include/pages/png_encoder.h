// Rendered page bitmaps (32-bit blue-green-red-alpha rows) as PNG images in memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vaultora {

// Text chunks (key, text) written uncompressed after the header.
using PngComments = std::vector<std::pair<std::string, std::string>>;

// Encodes height rows of width pixels, stride bytes apart, top row first:
// RGBA (colour type 6), or RGB (colour type 2) when discardTransparency.
// output receives the whole PNG stream; false for a stride other than a whole
// row's worth or more, a size libpng refuses, or any libpng error (output may
// then hold a partial stream).
bool EncodeBgraToPng(const uint8_t* rows, int width, int height, int stride,
                     bool discardTransparency, std::vector<uint8_t>& output);

// EncodeBgraToPng with text chunks. A key longer than 79 characters is left
// out; other keys keep at most their first 78.
bool EncodeBgraToPng(const uint8_t* rows, int width, int height, int stride,
                     bool discardTransparency, const PngComments& comments,
                     std::vector<uint8_t>& output);

}  // namespace vaultora
