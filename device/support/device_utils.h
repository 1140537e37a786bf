// Small shared helpers of the device operations: checksum, text conversion,
// program folder, console output and printf-style formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// XOR of all bytes; 0 for an empty buffer.
uint8_t XorChecksum8(const uint8_t* buffer, size_t length);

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

// Folder of the running program, ending with '/'.
std::string GetModuleFolder();

// printf to standard output, flushed (progress lines of long operations).
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a string; the empty text when formatting fails.
std::string FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatToStringV(const char* format, va_list args);
std::wstring FormatToWString(const wchar_t* format, ...);

// Removes an ATA identify string's byte swap (when swap is set) and its
// leading and trailing blanks; the ATA string fields are fixed width.
std::string TrimAtaString(const uint8_t* text, size_t length, bool swap);
