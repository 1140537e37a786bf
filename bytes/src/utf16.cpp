#include "bytes/utf16.h"

#include "bytes/order.h"

namespace bytes {
namespace {

bool isHigh(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void appendUnits(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// One UTF-8 sequence at the front of s.
struct Sequence {
    enum Kind { Ok, Stray, Broken, Cut } kind;
    char32_t cp;
    size_t length;  // bytes it takes (Ok), else 1
    char32_t min;   // smallest code point its length may carry
};

Sequence readSequence(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    size_t extra;
    char32_t cp, min;
    if (b < 0x80) return {Sequence::Ok, b, 1, 0};
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
        return {Sequence::Stray, 0, 1, 0};
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (k >= s.size()) return {Sequence::Cut, 0, 1, 0};
        const auto c = static_cast<unsigned char>(s[k]);
        if ((c & 0xC0) != 0x80) return {Sequence::Broken, 0, 1, 0};
        cp = cp << 6 | (c & 0x3F);
    }
    return {Sequence::Ok, cp, 1 + extra, min};
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8FromUtf16(std::u16string_view text, const Utf16ToUtf8Rules& rules) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u == 0 && rules.stopAtZero) break;
        if (isHigh(u) && rules.pairSurrogates && i + 1 < text.size() && isLow(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        if ((isHigh(u) || isLow(u)) && rules.loneSurrogate != 0) u = rules.loneSurrogate;
        appendUtf8(out, u);
    }
    return out;
}

std::u16string utf16FromLeBytes(const uint8_t* p, size_t length) {
    std::u16string out;
    out.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2) out += static_cast<char16_t>(le16(p + i));
    return out;
}

std::vector<uint8_t> leBytesOf(std::u16string_view text) {
    std::vector<uint8_t> out(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i) putLe16(out.data() + 2 * i, text[i]);
    return out;
}

std::u32string utf32FromUtf8(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const Sequence s = readSequence(text);
        const bool valid = s.kind == Sequence::Ok && s.cp >= s.min && s.cp <= 0x10FFFF &&
                           !(s.cp >= 0xD800 && s.cp <= 0xDFFF);
        text.remove_prefix(valid ? s.length : 1);
        out += valid ? s.cp : U'\xFFFD';
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text, const Utf8ToUtf16Rules& rules) {
    std::u16string out;
    if (!rules.lenient) {
        for (char32_t cp : utf32FromUtf8(text)) appendUnits(out, cp);
        return out;
    }
    while (!text.empty() && text.front() != '\0') {
        const Sequence s = readSequence(text);
        if (s.kind == Sequence::Cut || s.kind == Sequence::Broken) break;
        text.remove_prefix(s.length);
        if (s.kind == Sequence::Stray || s.cp > 0x10FFFF) continue;
        appendUnits(out, s.cp);
    }
    return out;
}

}  // namespace bytes
