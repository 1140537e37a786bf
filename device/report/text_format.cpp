/*
 * Formats printf-style text either straight to standard output or into narrow and wide strings.
 * The string forms give empty text when formatting fails, or, for wide text, when the result fits
 * none of the buffers tried.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace sealcore {

int ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    // Flushing at once makes a progress line appear before the operation's next step instead of
    // waiting in the stdio buffer.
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
    // Measuring consumes a va_list, so it works on a copy and leaves args usable for the real
    // write.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == n) {
            out.assign(buffer.data(), static_cast<size_t>(n));
        }
    }
    return out;
}

std::wstring FormatToWString(const wchar_t* format, ...) {
    // vswprintf cannot measure, so grow until the text fits.
    std::wstring out;
    // vswprintf returns a negative count when the text does not fit. The loop therefore tries 256,
    // 1024, 4096 and so on up to 1048576 wide characters, and restarts the va_list each time. Text
    // longer than that leaves out empty.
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

}  // namespace sealcore
