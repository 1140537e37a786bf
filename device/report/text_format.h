// printf-style text of the device routines: into a string, or to standard
// output (the progress lines of long operations).
#pragma once

#include <cstdarg>
#include <string>

namespace sealcore {

// printf to standard output, flushed (progress lines of long operations).
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a string; the empty text when formatting fails.
std::string FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatToStringV(const char* format, va_list args);
std::wstring FormatToWString(const wchar_t* format, ...);

}  // namespace sealcore
