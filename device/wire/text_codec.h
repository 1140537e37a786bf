// The text conversions of the device routines: wide text and UTF-16 to and
// from the 8-bit code page (UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sealcore {

// Wide text (UTF-32 here) to the 8-bit code page (UTF-8). A code point that
// has no encoding becomes '?', as the Windows conversion puts its default char.
std::string WideToAnsi(std::wstring_view text);
// UTF-16 (the drive's name fields, USB string descriptors) to UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::wstring AnsiToWide(std::string_view text);

// Converts a zero-terminated wide text into out (at most outSize bytes, the
// terminator included) and returns the bytes written, terminator included; 0
// for a null text or no room. A text that does not fit is cut at a character
// boundary: the caller's buffer is never overrun.
int WideToAnsi(const wchar_t* text, char* out, size_t outSize);

}  // namespace sealcore
