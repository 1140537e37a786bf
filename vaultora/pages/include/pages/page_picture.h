// The stored picture of one rendered PDF page: a 32-bit BMP file image for an
// opaque page, a PNG image for a page with transparency.
#pragma once

#include <cstdint>
#include <vector>

namespace vaultora {

// Size of the BMP file header and information header before the pixel rows.
inline constexpr uint32_t kBmpHeaderSize = 54;
// The largest pixel data a page picture holds (stride x height).
inline constexpr int64_t kMaxPagePixelBytes = 715827882;

// False for a negative stride, width or height, or for a width and height
// whose product does not fit a signed 32-bit value.
bool PageDimensionsFit(int stride, int width, int height);

// The BMP file image of rows rendered top row first (blue, green, red and a
// fourth byte per pixel); empty when the dimensions do not fit or the pixel
// data is larger than kMaxPagePixelBytes.
std::vector<uint8_t> PageToBmp(const uint8_t* rows, int stride, int width, int height);

// The RGBA PNG image of the rows; empty when the dimensions do not fit or the
// encoder fails ("Failed to convert bitmap to PNG" on the standard error stream).
std::vector<uint8_t> PageToPng(const uint8_t* rows, int stride, int width, int height);

}  // namespace vaultora
