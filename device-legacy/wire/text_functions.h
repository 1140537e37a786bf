// Text helpers of the older library beside the device library's shared ones
// (the text codec, FormatToString, TrimAtaString):
// conversions into callers' buffers, version texts, blanks and byte pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glimora {

// The system code page (UTF-8) to wide characters into out (at most outSize
// characters, the terminator included): the characters written, terminator
// included; 0 for a null text or no room. A text that does not fit is cut.
int AnsiToWide(const char* text, wchar_t* out, size_t outSize);
std::wstring AnsiToWideString(std::string_view text);
std::string WideToAnsiString(std::wstring_view text);

// "V1.2.3.4" -> 1, 2, 3, 4: one leading non-digit skipped, at most four parts
// of at most 7 characters split at '.', each read as a decimal number (an
// absent part is 0).
struct Version4 {
    int a = 0, b = 0, c = 0, d = 0;
};
Version4 ParseVersion4(std::string_view text);

// Leading and trailing blanks and tabs removed, in place.
void TrimBlanks(std::string& text);
// The two bytes of every pair swapped; an odd last byte stays.
void SwapBytePairs(uint8_t* buffer, size_t length);
// A text field up to its first NUL.
std::string UpToNul(const uint8_t* p, size_t n);
// Blanks, tabs and NULs removed from both ends.
std::string Trimmed(std::string_view text);

}  // namespace glimora
