/*
 * Thin text helpers: the wide and narrow conversions pass straight to the shared text codec, and
 * the rest parse version strings, trim blanks and NULs, swap byte pairs and cut fixed-width fields
 * at their first NUL, with no shared state.
 */
#include "wire/text_functions.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/wire/text_codec.h"

namespace glimora {

int AnsiToWide(const char* text, wchar_t* out, size_t outSize) {
    if (!text || !out || outSize == 0) return 0;
    const std::wstring wide = sealcore::AnsiToWide(std::string_view(text));
    // One slot is kept for the terminator: "abc" into outSize 3 gives n = 2, out = "ab" and a
    // return of 3, while outSize 1 writes only the terminator and returns 1.
    const size_t n = std::min(wide.size(), outSize - 1);
    wide.copy(out, n);
    out[n] = L'\0';
    return int(n + 1);
}

std::wstring AnsiToWideString(std::string_view text) {
    return sealcore::AnsiToWide(text);
}

std::string WideToAnsiString(std::wstring_view text) {
    return sealcore::WideToAnsi(text);
}

Version4 ParseVersion4(std::string_view text) {
    if (!text.empty() && (text[0] < '0' || text[0] > '9')) text.remove_prefix(1);
    int parts[4] = {};
    for (int i = 0; i < 4 && !text.empty(); ++i) {
        const size_t dot = text.find('.');
        // A missing dot gives npos, so min picks 7: "1.23456789" reads 1, then 2345678.
        std::string part(text.substr(0, std::min<size_t>(dot, 7)));
        // A part with no leading digits, or an empty one between two dots, reads as 0.
        parts[i] = std::atoi(part.c_str());
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

void TrimBlanks(std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && blank(text[begin])) ++begin;
    text = text.substr(begin, end - begin);
}

void SwapBytePairs(uint8_t* buffer, size_t length) {
    for (size_t i = 0; buffer && i + 1 < length; i += 2) std::swap(buffer[i], buffer[i + 1]);
}

std::string UpToNul(const uint8_t* p, size_t n) {
    const auto* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, n));
}

std::string Trimmed(std::string_view text) {
    // Unlike TrimBlanks, NUL bytes are stripped too, and the caller's text is left untouched.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace glimora
