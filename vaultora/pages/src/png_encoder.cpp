/*
 * Encodes 32-bit blue-green-red-alpha rows as a PNG held in a byte vector through libpng.
 * EncodeBgraToPng checks the sizes and builds the text chunks and a one-row buffer, then creates
 * the libpng write and info structures. WriteImage sets the long-jump target, writes the header
 * and text, converts each input row into the shared buffer and writes it. AppendData appends every
 * piece libpng produces to the caller's vector. The structures are destroyed whether writing
 * succeeded or not.
 */
#include "pages/png_encoder.h"

#include <png.h>

#include <csetjmp>
#include <new>

namespace vaultora {
namespace {

// The longest key accepted; accepted keys keep kMaxKey - 1 characters, so a 79-character key
// becomes 78.
constexpr size_t kMaxKey = 79;

void AppendData(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a libpng error, which long-jumps back to WriteImage's
        // setjmp instead of letting a C++ exception pass through libpng's frames.
        png_error(png, "out of memory");
    }
}

// Nothing is buffered between AppendData and the vector, so a flush has nothing to do.
void FlushNothing(png_structp) {}

// libpng reports an error by a long jump back into this frame, which holds
// nothing that needs destroying; the caller owns every buffer.
bool WriteImage(png_structp png, png_infop info, const uint8_t* rows, int width, int height,
                int stride, bool discard, png_textp texts, int textCount, png_bytep row,
                std::vector<uint8_t>* output) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, -1);  // zlib's default level
    png_set_write_fn(png, output, AppendData, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 discard ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * static_cast<size_t>(stride);
        png_bytep out = row;
        // Blue and red trade places: the input pixel 1, 2, 3, 4 is written as 3, 2, 1, 4, or as 3,
        // 2, 1 when alpha is dropped.
        for (int x = 0; x < width; ++x, in += 4) {
            *out++ = in[2];
            *out++ = in[1];
            *out++ = in[0];
            if (!discard) *out++ = in[3];
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool EncodeBgraToPng(const uint8_t* rows, int width, int height, int stride,
                     bool discardTransparency, std::vector<uint8_t>& output) {
    return EncodeBgraToPng(rows, width, height, stride, discardTransparency, {}, output);
}

bool EncodeBgraToPng(const uint8_t* rows, int width, int height, int stride,
                     bool discardTransparency, const PngComments& comments,
                     std::vector<uint8_t>& output) {
    // Rows of exactly one pixel row each: a wider stride is refused as the
    // page view never hands one, a narrower one would read past the input.
    if (!rows || width < 0 || height < 0 || int64_t{stride} != int64_t{width} * 4) return false;

    std::vector<std::string> keys;
    std::vector<png_text> texts;
    std::vector<png_byte> row;
    try {
        // Every key is copied before any c_str pointer is taken below, because a later push_back
        // could reallocate keys and move the characters of short strings.
        for (const auto& [key, text] : comments) {
            if (key.size() > kMaxKey) continue;
            keys.push_back(key.substr(0, kMaxKey - 1));
        }
        size_t k = 0;
        for (const auto& [key, text] : comments) {
            if (key.size() > kMaxKey) continue;
            png_text t{};
            t.compression = PNG_TEXT_COMPRESSION_NONE;
            t.key = const_cast<png_charp>(keys[k++].c_str());
            t.text = const_cast<png_charp>(text.c_str());
            t.text_length = text.size();
            texts.push_back(t);
        }
        row.resize(static_cast<size_t>(width) * (discardTransparency ? 3 : 4));
    } catch (const std::bad_alloc&) {
        return false;
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool ok = WriteImage(png, info, rows, width, height, stride, discardTransparency,
                               texts.data(), static_cast<int>(texts.size()), row.data(), &output);
    png_destroy_write_struct(&png, &info);
    return ok;
}

}  // namespace vaultora
