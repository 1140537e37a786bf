/*
 * Converts text between wide, UTF-16 and UTF-8 forms through the bytes helpers. Code points with
 * no encoding become '?'.
 */
#include "text_codec.h"

#include <cwchar>
#include <vector>

#include "bytes/utf16.h"

namespace sealcore {

std::string WideToAnsi(std::wstring_view text) {
    std::string out;
    // Each wchar_t is taken as one whole code point, matching the UTF-32 wide text the header
    // describes.
    for (wchar_t c : text) bytes::appendUtf8(out, static_cast<char32_t>(c), U'?');
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return bytes::utf8FromUtf16(text, {false, true, U'?'});
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return bytes::utf16FromUtf8(text);
}

std::wstring AnsiToWide(std::string_view text) {
    std::wstring out;
    for (char32_t cp : bytes::utf32FromUtf8(text)) out += static_cast<wchar_t>(cp);
    return out;
}

int WideToAnsi(const wchar_t* text, char* out, size_t outSize) {
    if (!text || !out || outSize == 0) return 0;
    size_t used = 0;
    for (const wchar_t* p = text; *p; ++p) {
        std::string piece;
        bytes::appendUtf8(piece, static_cast<char32_t>(*p), U'?');
        // Each character is encoded on its own and kept only if it and the terminator still fit,
        // so a multi-byte character is never split. For example, with outSize 4 and the text "aé",
        // 1 + 2 + 1 = 4 fits and the call returns 4.
        if (used + piece.size() + 1 > outSize) break;
        piece.copy(out + used, piece.size());
        used += piece.size();
    }
    out[used] = '\0';
    return static_cast<int>(used + 1);
}

}  // namespace sealcore
