// Base64 (RFC 4648 alphabet), hex text and hex dumps.
#include <cstdio>

#include "bytes/hex.h"
#include "utility/text.h"

namespace utility {
namespace {

// Indexed by a 6-bit value from 0 to 63; alphabetValue is its inverse for the same 64 characters.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// decodeInto tests for '=' in the third and fourth positions before reading their values.
uint8_t alphabetValue(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // outside the alphabet: read as 0, as the format always did
}

template <typename Out>
void decodeInto(const char* text, int length, Out& out) {
    if (!text || length <= 0) return;
    int pos = 0;
    // Yields the next character, skipping CR and LF so line-wrapped input decodes as one stream;
    // it returns false once the input is used up.
    auto next = [&](char* c) {
        while (pos < length && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        if (pos >= length) return false;
        *c = text[pos++];
        return true;
    };
    for (;;) {
        char g[4];
        int n = 0;
        while (n < 4 && next(&g[n])) ++n;
        // A group cut short by the end gives the bytes its characters fix.
        if (n < 2) return;
        // Example: the group "QQ==" gives 16 and 16, so the first byte is 16<<2 | 16>>4 = 65. The
        // third character is '=', so the loop moves on, and the next group is empty and ends
        // decoding.
        const uint8_t c0 = alphabetValue(g[0]);
        const uint8_t c1 = alphabetValue(g[1]);
        out.push_back(static_cast<uint8_t>(c0 << 2 | c1 >> 4));
        if (n < 3 || g[2] == '=') {
            if (n < 4) return;
            // After padding the loop goes on to the next group instead of stopping, so text joined
            // from several encoded pieces decodes as a whole.
            continue;
        }
        const uint8_t c2 = alphabetValue(g[2]);
        out.push_back(static_cast<uint8_t>((c1 & 0x0F) << 4 | c2 >> 2));
        if (n < 4) return;
        if (g[3] == '=') continue;
        const uint8_t c3 = alphabetValue(g[3]);
        out.push_back(static_cast<uint8_t>((c2 & 0x03) << 6 | c3));
    }
}

// Lets decodeInto write into a std::string through the same push_back it uses on a vector.
struct StringSink {
    std::string& s;
    void push_back(uint8_t b) { s.push_back(static_cast<char>(b)); }
};

void printHeadLine(const std::string& title) {
    if (title.empty()) {
        std::printf("-------------------------dump-------------------------\n");
    } else {
        std::printf("-------------------------%s-------------------------\n", title.c_str());
    }
}

void printRows(const unsigned char* data, size_t length) {
    for (size_t row = 0; row < length; row += 16) {
        // Each row starts with its offset as four hex digits, so the second row shows 0x0010.
        std::printf("0x%04X:", static_cast<unsigned>(row));
        for (size_t i = row; i < length && i < row + 16; ++i) std::printf("%02X ", data[i]);
        std::printf("\n");
    }
}

}  // namespace

std::string base64Encode(const unsigned char* data, int length) {
    std::string out;
    if (!data || length <= 0) return out;
    const auto n = static_cast<size_t>(length);
    // Four output characters are reserved per started group of three bytes, e.g. 5 bytes reserve
    // 8.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    // Tail example: the two bytes 0x4D 0x61 give indices 19, 22 and 4, written as "TWE=".
    if (n - i == 1) {
        out.push_back(kAlphabet[data[i] >> 2]);
        out.push_back(kAlphabet[(data[i] & 0x03) << 4]);
        out += "==";
    } else if (n - i == 2) {
        out.push_back(kAlphabet[data[i] >> 2]);
        out.push_back(kAlphabet[(data[i] & 0x03) << 4 | data[i + 1] >> 4]);
        out.push_back(kAlphabet[(data[i + 1] & 0x0F) << 2]);
        out.push_back('=');
    }
    return out;
}

std::string base64Decode(const char* text, int length) {
    std::string out;
    StringSink sink{out};
    decodeInto(text, length, sink);
    return out;
}

std::vector<uint8_t> base64DecodeBytes(const char* text, int length) {
    std::vector<uint8_t> out;
    decodeInto(text, length, out);
    return out;
}

std::string bytesToHex(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    return "0x" + bytes::hexOf(bytes.data(), bytes.size());
}

std::vector<uint8_t> hexTextToBytes(std::string text) {
    std::vector<uint8_t> out;
    size_t start = 0;
    // An optional 0x or 0X prefix is skipped and the rest is read two characters at a time, so
    // "0x0aff" gives "0a" and "ff"; an odd length leaves a one-character last piece.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    for (size_t i = start; i < text.size(); i += 2) {
        out.push_back(parseHexByte(text.substr(i, 2).c_str()));
    }
    return out;
}

void hexDump(const unsigned char* data, int length, const std::string& title) {
    // Nothing is printed, not even the heading, for null or empty data.
    if (!data || length <= 0) return;
    printHeadLine(title);
    printRows(data, static_cast<size_t>(length));
    std::fflush(stdout);
}

// Unlike the pointer overload, this one prints the heading even when data is empty; at most limit
// bytes are shown.
void hexDump(const std::vector<uint8_t>& data, const std::string& title, size_t limit) {
    printHeadLine(title);
    printRows(data.data(), std::min(data.size(), limit));
    std::fflush(stdout);
}

void hexDump(const std::string& text) {
    // All bytes go on one line, with no row offsets.
    std::printf("------------------------dump %s------------------------\n", text.c_str());
    for (unsigned char c : text) std::printf("%02X ", c);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace utility
