/*
 * Checksum, text conversion and formatting helpers. The UTF-8 encoder and decoder below carry all
 * conversions between wide, UTF-16 and 8-bit text, and both put a replacement ('?' when encoding,
 * U+FFFD when decoding) in place of anything that cannot be encoded, so no conversion fails. The
 * formatting helpers size their output from the format itself, then fill it.
 */
#include "device_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/paths.h"

uint8_t XorChecksum8(const uint8_t* buffer, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum ^= buffer[i];
    return sum;
}

namespace {

// Code points above U+10FFFF and lone surrogates become '?'; the others take 1 to 4 bytes, e.g.
// U+00E9: 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += '?';
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8; each byte of a malformed sequence yields U+FFFD.
std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        char32_t cp = b;
        char32_t min = 0;
        // Lead bytes 0xF5-0xFF and stray continuation bytes fall to the 0x80 branch and yield
        // U+FFFD.
        if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0x80) {
            out += U'\xFFFD';
            ++i;
            continue;
        }
        // All continuation bytes must lie inside the text; a sequence cut off at the end fails
        // here.
        bool ok = i + extra < s.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // min rejects overlong forms: C0 80 decodes to 0, below 0x80, so it yields U+FFFD and
        // decoding resumes at the 80, which yields another.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += U'\xFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += 1 + extra;
    }
    return out;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
    std::string out;
    // Each wchar_t is taken as one code point, with no surrogate pairing.
    for (wchar_t c : text) appendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an unpaired surrogate goes on alone and
        // appendUtf8 writes '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (char32_t cp : decodeUtf8(text)) {
        // Code points past U+FFFF split into a pair: 0x1F600 - 0x10000 = 0xF600 gives D800+0x3D
        // and DC00+0x200.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::wstring AnsiToWide(std::string_view text) {
    std::wstring out;
    for (char32_t cp : decodeUtf8(text)) out += static_cast<wchar_t>(cp);
    return out;
}

int WideToAnsi(const wchar_t* text, char* out, size_t outSize) {
    if (!text || !out || outSize == 0) return 0;
    size_t used = 0;
    for (const wchar_t* p = text; *p; ++p) {
        std::string piece;
        appendUtf8(piece, static_cast<char32_t>(*p));
        // The +1 keeps room for the terminator, and a character that does not fit ends the copy:
        // with outSize 3, "aé" writes "a", then é needs 1+2+1 = 4 bytes, so the result is "a\0"
        // and 2.
        if (used + piece.size() + 1 > outSize) break;
        piece.copy(out + used, piece.size());
        used += piece.size();
    }
    out[used] = '\0';
    return static_cast<int>(used + 1);
}

std::string GetModuleFolder() {
    std::string folder = platform::programFolder().string();
    // Callers append file names straight to the folder, so it always ends with '/'.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

int ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    // Flushed so progress lines show at once even when stdout is a pipe.
    std::fflush(stdout);
    return n;
}

std::string FormatToString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes a va_list, so it works on a copy and args stays usable for the
    // real pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        // A second result different from the measured length leaves out empty.
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == n) {
            out.assign(buffer.data(), static_cast<size_t>(n));
        }
    }
    va_end(args);
    return out;
}

std::wstring FormatToWString(const wchar_t* format, ...) {
    // vswprintf cannot measure, so grow until the text fits.
    std::wstring out;
    // Tries 256, 1024, 4096, ... 1048576 wide characters, starting args anew each time since
    // vswprintf consumes them; a text that needs more than the largest buffer gives the empty
    // string.
    for (size_t size = 256; size <= (1u << 20); size *= 4) {
        std::vector<wchar_t> buffer(size);
        va_list args;
        va_start(args, format);
        int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0) {
            out.assign(buffer.data(), static_cast<size_t>(n));
            break;
        }
    }
    return out;
}

std::string TrimAtaString(const uint8_t* text, size_t length, bool swap) {
    std::string s(reinterpret_cast<const char*>(text), length);
    if (swap) {
        // ATA identify strings hold two characters per 16-bit word in swapped order; an odd last
        // byte stays where it is.
        for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    }
    auto end = s.find('\0');
    // The text ends at the first NUL; only spaces are trimmed, and an all-blank field gives the
    // empty string.
    if (end != std::string::npos) s.resize(end);
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}
