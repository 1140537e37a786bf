/*
 * Converts between UTF-16 and UTF-8. Strict UTF-8 decoding happens in utf32FromUtf8, which feeds
 * utf8DecodeStep one byte at a time and decides where to resume after a malformed sequence;
 * utf16FromUtf8 and utf8Shown both build on it. The lenient path reads each sequence by its shape
 * with readSequence instead. appendUnits writes UTF-16 units and appendUtf8 writes UTF-8 bytes.
 */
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

// For example, U+1F600 minus 0x10000 is 0xF600. Its high ten bits, 0x3D, give 0xD83D, and its low
// ten bits, 0x200, give 0xDE00.
void appendUnits(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// One UTF-8 sequence at the front of s by its shape alone, as the lenient
// reading takes it (over-long forms and surrogates included).
struct Sequence {
    enum Kind { Ok, Stray, Broken, Cut } kind;
    char32_t cp;
    size_t length;  // bytes it takes (Ok), else 1
};

// s must not be empty, and both callers check this. The lead byte fixes how many continuation
// bytes follow, each adding six bits, with no check for over-long forms, so C0 80 reads as U+0000.
Sequence readSequence(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    size_t extra;
    char32_t cp;
    if (b < 0x80) return {Sequence::Ok, b, 1};
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07;
    } else {
        // Continuation bytes 0x80-0xBF and leads 0xF8-0xFF start nothing.
        return {Sequence::Stray, 0, 1};
    }
    for (size_t k = 1; k <= extra; ++k) {
        // A text that ends mid-sequence is Cut, and a byte that is not 10xxxxxx is Broken. Both
        // report a length of 1.
        if (k >= s.size()) return {Sequence::Cut, 0, 1};
        const auto c = static_cast<unsigned char>(s[k]);
        if ((c & 0xC0) != 0x80) return {Sequence::Broken, 0, 1};
        cp = cp << 6 | (c & 0x3F);
    }
    return {Sequence::Ok, cp, 1 + extra};
}

}  // namespace

// The branch is chosen by size alone, so surrogate 0xD800 comes out as the three bytes ED A0 80.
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

void appendUtf8(std::string& out, char32_t cp, char32_t unencodable) {
    // unencodable itself is written without any check.
    const bool encodable = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    appendUtf8(out, encodable ? cp : unencodable);
}

std::string utf8FromUtf16(std::u16string_view text, const Utf16ToUtf8Rules& rules) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u == 0 && rules.stopAtZero) break;
        // A high unit pairs only with a low unit directly after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, and both units are consumed.
        if (isHigh(u) && rules.pairSurrogates && i + 1 < text.size() && isLow(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        // This handles any unpaired surrogate, and every surrogate when pairing is off. With
        // loneSurrogate 0, the unit goes through appendUtf8 unchanged.
        if ((isHigh(u) || isLow(u)) && rules.loneSurrogate != 0) u = rules.loneSurrogate;
        appendUtf8(out, u);
    }
    return out;
}

std::u16string utf16FromLeBytes(const uint8_t* p, size_t length) {
    std::u16string out;
    out.reserve(length / 2);
    // i + 1 < length drops an odd final byte.
    for (size_t i = 0; i + 1 < length; i += 2) out += static_cast<char16_t>(le16(p + i));
    return out;
}

std::vector<uint8_t> leBytesOf(std::u16string_view text) {
    std::vector<uint8_t> out(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i) putLe16(out.data() + 2 * i, text[i]);
    return out;
}

std::u32string utf32FromUtf8(std::string_view text, Utf8Malformed malformed) {
    std::u32string out;
    out.reserve(text.size());
    uint32_t state = kUtf8Accept;
    uint32_t cp = 0;
    // start is kept so that either mode knows where a failed sequence began.
    size_t start = 0;  // where the sequence being read began
    for (size_t i = 0;;) {
        // An unfinished sequence at the end gives one U+FFFD. MaximalPart stops there, while
        // EachByte resumes at the byte after start, so a trailing E2 82 gives two U+FFFD.
        if (i == text.size()) {
            if (state == kUtf8Accept) break;
            // Cut off by the end of the text.
            out += U'\xFFFD';
            state = kUtf8Accept;
            if (malformed == Utf8Malformed::MaximalPart) break;
            i = start = start + 1;
            continue;
        }
        const uint32_t before = state;
        if (utf8DecodeStep(state, cp, static_cast<uint8_t>(text[i])) == kUtf8Accept) {
            out += static_cast<char32_t>(cp);
            start = ++i;
        } else if (state == kUtf8Reject) {
            out += U'\xFFFD';
            state = kUtf8Accept;
            if (malformed == Utf8Malformed::EachByte) {
                i = start + 1;
            } else if (before == kUtf8Accept) {
                ++i;
            }
            start = i;
        } else {
            ++i;
        }
    }
    return out;
}

std::string utf8Shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The output is valid UTF-8, since the strict decoder yields only well-formed code points and
    // U+FFFD.
    for (char32_t cp : utf32FromUtf8(text, Utf8Malformed::EachByte)) appendUtf8(out, cp);
    return out;
}

uint32_t utf8DecodeStep(uint32_t& state, uint32_t& codePoint, uint8_t byte) {
    // Byte classes, then transitions indexed by state * 16 + class.
    static constexpr uint8_t kTable[] = {
        // 0x00-0x7F
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0,
        // 0x80-0x8F, 0x90-0x9F
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
        9,
        // 0xA0-0xBF
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7,
        // 0xC0-0xDF
        8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
        2,
        // 0xE0-0xEF, 0xF0-0xFF
        10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8,
        // transitions of states 0-8
        0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  // s0
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s1
        1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // s2
        1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,  // s3
        1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // s4
        1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // s5
        1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s6
        1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s7
        1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s8
    };
    static_assert(sizeof kTable == 256 + 9 * 16);
    // Clamping keeps the index within the nine rows of transitions the static_assert counts.
    if (state > 8) state = kUtf8Reject;  // not a state of this automaton
    const uint32_t type = kTable[byte];
    // A lead byte keeps the bits left by 0xFF >> type, and each continuation byte shifts in its
    // low six bits. codePoint means something only once kUtf8Accept is returned.
    codePoint = state != kUtf8Accept ? (codePoint << 6) | (byte & 0x3Fu) : (0xFFu >> type) & byte;
    // The current state picks the row and the byte class picks the column of the transitions that
    // follow the 256 class entries.
    state = kTable[256 + state * 16 + type];
    return state;
}

std::u16string utf16FromUtf8(std::string_view text, const Utf8ToUtf16Rules& rules) {
    std::u16string out;
    if (!rules.lenient) {
        // Strict mode decodes to code points, then splits those above U+FFFF into surrogate pairs.
        for (char32_t cp : utf32FromUtf8(text)) appendUnits(out, cp);
        return out;
    }
    while (!text.empty() && text.front() != '\0') {
        const Sequence s = readSequence(text);
        // A cut or broken sequence ends the text, and what was read before it is kept.
        if (s.kind == Sequence::Cut || s.kind == Sequence::Broken) break;
        text.remove_prefix(s.length);
        // Surrogate values from three-byte forms are not filtered, and each goes out as a single
        // unit.
        if (s.kind == Sequence::Stray || s.cp > 0x10FFFF) continue;
        appendUnits(out, s.cp);
    }
    return out;
}

}  // namespace bytes
