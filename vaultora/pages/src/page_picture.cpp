/*
 * Turns rendered page rows into stored pictures: PageDimensionsFit screens the sizes, PageToBmp
 * puts a hand-written 54-byte BMP header in front of the rows, and PageToPng hands the rows to the
 * BGRA PNG encoder, reporting a failure on the standard error stream.
 */
#include "pages/page_picture.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "bytes/order.h"
#include "pages/png_encoder.h"

namespace vaultora {

bool PageDimensionsFit(int stride, int width, int height) {
    if (stride < 0 || width < 0 || height < 0) return false;
    // Dividing instead of multiplying avoids the very overflow being tested: 46340 x 46340 fits,
    // 46341 x 46341 does not, and height 0 always fits.
    return height == 0 || width <= std::numeric_limits<int32_t>::max() / height;
}

std::vector<uint8_t> PageToBmp(const uint8_t* rows, int stride, int width, int height) {
    if (!rows || !PageDimensionsFit(stride, width, height)) return {};
    const int64_t pixels = int64_t{stride} * height;
    if (pixels > kMaxPagePixelBytes) return {};
    // Zero-filled, so every header field not set below (reserved bytes, compression, image size,
    // resolution, colour counts) stays 0.
    std::vector<uint8_t> bmp(kBmpHeaderSize + static_cast<size_t>(pixels), 0);
    uint8_t* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    bytes::putLe32(h + 2, static_cast<uint32_t>(kBmpHeaderSize + pixels));
    bytes::putLe32(h + 10, kBmpHeaderSize);
    bytes::putLe32(h + 14, 40);
    bytes::putLe32(h + 18, static_cast<uint32_t>(width));
    bytes::putLe32(h + 22, static_cast<uint32_t>(-height));  // rows top-down
    bytes::putLe16(h + 26, 1);
    bytes::putLe16(h + 28, 32);
    if (pixels > 0) std::memcpy(h + kBmpHeaderSize, rows, static_cast<size_t>(pixels));
    return bmp;
}

std::vector<uint8_t> PageToPng(const uint8_t* rows, int stride, int width, int height) {
    if (!rows || !PageDimensionsFit(stride, width, height)) return {};
    std::vector<uint8_t> png;
    if (!EncodeBgraToPng(rows, width, height, stride, false, png)) {
        std::fprintf(stderr, "Failed to convert bitmap to PNG\n");
        return {};
    }
    return png;
}

}  // namespace vaultora
