// Byte-string helpers, formatting and number parsing.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bytes/hex.h"
#include "platform/process.h"
#include "utility/text.h"

namespace utility {
namespace {

bool isAsciiSpace(char c) {
    // Matches space and codes 9 to 13, tab through carriage return, with no locale lookup.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Empty text gives one empty piece, and a null or empty delimiter gives the whole text. Other
// empty pieces are dropped, so "a,,b," split on "," gives {"a","b"} and ",," gives none.
std::vector<std::string> splitString(const std::string& text, const char* delimiter) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    const size_t dlen = delimiter ? std::strlen(delimiter) : 0;
    if (dlen == 0) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t pos = text.find(delimiter, 0, dlen); pos != std::string::npos;
         pos = text.find(delimiter, start, dlen)) {
        if (pos > start) pieces.push_back(text.substr(start, pos - start));
        start = pos + dlen;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    // The search resumes past the inserted text, so a replacement containing from is not replaced
    // again: "a" to "aa" turns "aa" into "aaaa".
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

bool hasPrefix(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only ASCII letters change; bytes of 0x80 and above stay as they are.
std::string& toLowerInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string& toUpperInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string toLowerCopy(std::string text) {
    return std::move(toLowerInPlace(text));
}
std::string toUpperCopy(std::string text) {
    return std::move(toUpperInPlace(text));
}

std::string& trimInPlace(std::string& text, const std::string& set) {
    const size_t last = text.find_last_not_of(set);
    if (last == std::string::npos) {
        text.clear();
        return text;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(set));
    return text;
}

// The text is moved out, leaving the caller's string empty.
std::string trim(std::string& text, const std::string& set) {
    trimInPlace(text, set);
    std::string result = std::move(text);
    text.clear();
    return result;
}

std::string trimTrailingChar(std::string text, char c) {
    if (static_cast<unsigned char>(c) >= 0x80) return text;
    while (!text.empty() && text.back() == c) text.pop_back();
    return text;
}

// Leading and trailing whitespace are allowed, but anything else after the number is not: "1e3 "
// passes, while "12abc" and "" fail.
bool isNumeric(const std::string& text) {
    std::istringstream in(text);
    double value = 0;
    in >> value;
    if (in.fail()) return false;
    in >> std::ws;
    return in.eof();
}

std::optional<int> decimalInt(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // At most one leading minus, with no plus or blanks; "" and "-" give nullopt, as does a value
    // outside int, which makes from_chars fail.
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last) return std::nullopt;
    for (const char* p = digits; p != last; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

std::string formatString(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    // vsnprintf reports the full length it wanted, so longer output is cut to the buffer's 2047
    // characters.
    return std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

int64_t parseNumber(const char* text) {
    if (!text) return 0;
    // Only a lowercase "0x" selects hex, read as unsigned 64-bit and cast, so "0xFFFFFFFFFFFFFFFF"
    // gives -1; "0X10" goes the decimal way and gives 0.
    if (std::strncmp(text, "0x", 2) == 0) {
        return static_cast<int64_t>(std::strtoull(text + 2, nullptr, 16));
    }
    return std::strtoll(text, nullptr, 10);
}

std::string numberToText(std::string text) {
    // "255" gives "0xFF" and "-1" gives "0xFFFFFFFFFFFFFFFF".
    return formatString("0x%llX", static_cast<unsigned long long>(parseNumber(text.c_str())));
}

uint8_t parseHexByte(const char* text) {
    if (!text) return 0;
    while (isAsciiSpace(*text)) ++text;
    int value = 0;
    // At most two digits are read after leading whitespace, and a negative hexDigit result ends
    // the read early, so "A" gives 0x0A and " 7f9" gives 0x7F.
    for (int i = 0; i < 2; ++i) {
        int d = bytes::hexDigit(text[i]);
        if (d < 0) break;
        value = value << 4 | d;
    }
    return static_cast<uint8_t>(value);
}

std::string getProcessIdText() {
    // Pads to six digits, so id 42 gives "000042", while longer ids stay whole.
    return formatString("%06u", static_cast<unsigned>(platform::process::currentId()));
}

std::tm localTimeOf(int64_t seconds) {
    std::tm result{};
    const auto t = static_cast<std::time_t>(seconds);
    localtime_r(&t, &result);
    return result;
}

}  // namespace utility
