/*
 * Encodes equal-sized images as an animated GIF89a in memory. EncodeGif builds one global palette
 * from the most frequent opaque colours of all frames. It then writes the header, an optional loop
 * extension and, for each frame, a control block, an image descriptor and the Lzw-compressed
 * palette indices. Lzw hands variable-width codes to CodeWriter, which packs them low bit first
 * into length-prefixed sub-blocks.
 */
#include "gif_writer.h"

#include <QHash>
#include <algorithm>
#include <unordered_map>

namespace uikit_tools {

namespace {

// Writes the low byte first, the order of every 16-bit GIF field.
void Put16(QByteArray& out, int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

// LSB-first bit packing into 255-byte sub-blocks.
class CodeWriter {
  public:
    explicit CodeWriter(QByteArray& out) : out_(out) {}
    void Write(uint32_t code, int width) {
        // Fewer than 8 bits stay pending between calls and codes are at most 12 bits wide, so the
        // 64-bit buffer holds them.
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            Byte(static_cast<uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Writes out the last partial byte, and the zero-length block then ends the image data.
    void Finish() {
        if (count_ > 0) Byte(static_cast<uint8_t>(bits_ & 0xFF));
        FlushBlock();
        out_.append('\0');
    }

  private:
    void Byte(uint8_t b) {
        block_.append(static_cast<char>(b));
        // A sub-block's length prefix is one byte, so a block holds at most 255 bytes.
        if (block_.size() == 255) FlushBlock();
    }
    void FlushBlock() {
        if (block_.isEmpty()) return;
        out_.append(static_cast<char>(block_.size()));
        out_.append(block_);
        block_.clear();
    }
    QByteArray& out_;
    QByteArray block_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// Variable-width LZW as GIF decoders expect it (8-bit literals).
void Lzw(const std::vector<uint8_t>& pixels, QByteArray& out) {
    constexpr uint32_t kClear = 256;
    constexpr uint32_t kEof = 257;
    constexpr uint32_t kMaxCode = 4095;
    // Minimum code size 8: codes 0-255 are palette indices, 256 clears and 257 ends, so new
    // strings start at 258.
    out.append(static_cast<char>(8));
    CodeWriter w(out);
    // The key is (prefix code << 8) | next index; for example, 258 followed by 7 gives 66055.
    std::unordered_map<uint32_t, uint32_t> table;
    int width = 9;
    uint32_t hi = kEof;
    uint32_t overflow = 512;
    // hi is the last code given out. When it reaches 512, 1024 or 2048, codes widen to 10, 11 or
    // 12 bits. When it reaches 4095, a clear code is written at the current width and everything
    // restarts at 9 bits, without storing the pending string.
    auto incHi = [&]() -> bool {  // false: the table was reset
        ++hi;
        if (hi == overflow) {
            ++width;
            overflow <<= 1;
        }
        if (hi == kMaxCode) {
            w.Write(kClear, width);
            width = 9;
            hi = kEof;
            overflow = 512;
            table.clear();
            return false;
        }
        return true;
    };
    w.Write(kClear, width);
    uint32_t code = pixels.empty() ? 0 : pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        uint32_t key = (code << 8) | pixels[i];
        auto it = table.find(key);
        if (it != table.end()) {
            code = it->second;
            continue;
        }
        w.Write(code, width);
        code = pixels[i];
        if (incHi()) table.emplace(key, hi);
    }
    if (!pixels.empty()) {
        w.Write(code, width);
        // The final code advances the counter like every other code, so the end code gets the
        // width that count gives.
        incHi();
    }
    w.Write(kEof, width);
    w.Finish();
}

int Distance(QRgb a, QRgb b) {
    int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
}

}  // namespace

QByteArray EncodeGif(const std::vector<QImage>& input, int delayCs, bool loopForever) {
    if (input.empty()) return {};
    const QSize size = input.front().size();
    std::vector<QImage> frames;
    for (const QImage& f : input) {
        if (f.size() != size) return {};
        frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
    }
    // Palette: index 0 is transparent when some pixel is; then the most frequent colours.
    QHash<QRgb, int> counts;
    bool transparent = false;
    for (const QImage& f : frames) {
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                // Pixels under half alpha count as transparent; the others are forced opaque, so
                // colours that differ only in alpha share one entry.
                if (qAlpha(row[x]) < 128) {
                    transparent = true;
                } else {
                    ++counts[row[x] | 0xFF000000u];
                }
            }
        }
    }
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        byCount.emplace_back(it.value(), it.key());
    std::sort(byCount.begin(), byCount.end(), [](auto& a, auto& b) {
        // Ties are ordered by colour value, so the palette does not depend on hash order.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<QRgb> palette;
    if (transparent) palette.push_back(0);
    for (auto& [n, c] : byCount) {
        // When index 0 is reserved, only 255 colours fit, and dropped colours map to the nearest
        // kept one.
        if (palette.size() == 256) break;
        palette.push_back(c);
    }
    QHash<QRgb, uint8_t> lookup;
    auto indexOf = [&](QRgb c) -> uint8_t {
        if (qAlpha(c) < 128) return 0;
        c |= 0xFF000000u;
        auto it = lookup.constFind(c);
        if (it != lookup.constEnd()) return *it;
        // Starting past the transparent slot keeps opaque pixels off it, and each colour's answer
        // is cached.
        size_t best = transparent ? 1 : 0;
        for (size_t i = best; i < palette.size(); ++i) {
            if (Distance(palette[i], c) < Distance(palette[best], c)) best = i;
        }
        lookup.insert(c, static_cast<uint8_t>(best));
        return static_cast<uint8_t>(best);
    };

    QByteArray out("GIF89a");
    Put16(out, size.width());
    Put16(out, size.height());
    // A table size field of 7 means 2^(7+1) = 256 entries; the background index and aspect ratio
    // follow as zero.
    out.append(static_cast<char>(0xF7));  // global table of 256 colours
    out.append('\0');
    out.append('\0');
    for (size_t i = 0; i < 256; ++i) {
        QRgb c = i < palette.size() ? palette[i] : 0;
        out.append(static_cast<char>(qRed(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qBlue(c)));
    }
    if (loopForever) {
        // Application extension whose loop count of 0 means repeat forever.
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        Put16(out, 0);
        out.append('\0');
    }
    for (const QImage& f : frames) {
        out.append("\x21\xF9\x04", 3);
        // Disposal method 1 goes in bits 2-4, and bit 0 flags index 0 as transparent.
        out.append(static_cast<char>((1 << 2) | (transparent ? 1 : 0)));  // keep the frame
        Put16(out, delayCs);
        out.append('\0');  // transparent index
        out.append('\0');
        // The descriptor sits at 0,0 and covers the whole frame; its zero flags byte means no
        // local table and no interlace.
        out.append('\x2C');
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, size.width());
        Put16(out, size.height());
        out.append('\0');
        std::vector<uint8_t> pixels;
        pixels.reserve(static_cast<size_t>(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) pixels.push_back(indexOf(row[x]));
        }
        Lzw(pixels, out);
    }
    out.append('\x3B');
    return out;
}

}  // namespace uikit_tools
