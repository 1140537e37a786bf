/*
 * Checksum, text conversion and formatting helpers; text conversions rely on the bytes UTF
 * helpers, with '?' for anything not encodable.
 */
#include "device_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "bytes/utf16.h"
#include "platform/paths.h"

uint8_t XorChecksum8(const uint8_t* buffer, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum ^= buffer[i];
    return sum;
}

std::string WideToAnsi(std::wstring_view text) {
    std::string out;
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
        // The +1 keeps room for the terminator; the first character that does not fit ends the
        // copy, so the output is cut only between whole characters.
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
    std::string out = FormatToStringV(format, args);
    va_end(args);
    return out;
}

std::string FormatToStringV(const char* format, va_list args) {
    va_list copy;
    // Measuring consumes a va_list, so it uses a copy; args itself is consumed by the second pass,
    // and the caller still ends it with va_end.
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
