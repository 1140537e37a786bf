// UTF-16 <-> UTF-8, one decoder each way with the choices the callers differ
// in spelled out: where a text ends, what surrogates become, and what a
// malformed UTF-8 sequence does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/export.h"

namespace bytes {

struct Utf16ToUtf8Rules {
    bool stopAtZero = false;     // a zero unit ends the text
    bool pairSurrogates = true;  // a high + low pair is one code point
    // What a surrogate not taken as part of a pair becomes; 0: the unit itself
    // in three bytes (as an encoder that never pairs writes it).
    char32_t loneSurrogate = U'\xFFFD';
};

OUR_PLATFORM_API std::string utf8FromUtf16(std::u16string_view text,
                                           const Utf16ToUtf8Rules& rules = {});

// Text in UTF-16LE bytes (an odd last byte is ignored).
OUR_PLATFORM_API std::u16string utf16FromLeBytes(const uint8_t* p, size_t length);
OUR_PLATFORM_API std::vector<uint8_t> leBytesOf(std::u16string_view text);

// What a malformed sequence (cut, broken, over-long, a surrogate, past
// U+10FFFF) gives when decoding strictly.
enum class Utf8Malformed : uint8_t {
    // U+FFFD for its first byte; decoding goes on at the next byte, so each of
    // its bytes gives one.
    EachByte,
    // One U+FFFD for the longest start of a sequence that could still have
    // been valid (the Unicode standard's practice, and Windows'); the byte
    // that broke it is read again.
    MaximalPart,
};

struct Utf8ToUtf16Rules {
    // Strict: malformed sequences give U+FFFD each byte (Utf8Malformed::EachByte)
    // and decoding goes on after them.
    // Lenient: a NUL byte ends the text, stray bytes are skipped, a cut or
    // broken sequence ends the text, over-long forms are taken, code points
    // past U+10FFFF give nothing.
    bool lenient = false;
};

OUR_PLATFORM_API std::u16string utf16FromUtf8(std::string_view text,
                                              const Utf8ToUtf16Rules& rules = {});

// The code points of UTF-8 text, decoded strictly.
OUR_PLATFORM_API std::u32string utf32FromUtf8(std::string_view text,
                                              Utf8Malformed malformed = Utf8Malformed::EachByte);

// Text made valid UTF-8 for showing: each byte that does not decode becomes
// U+FFFD, and the bytes after it are read as they are.
OUR_PLATFORM_API std::string utf8Shown(std::string_view text);

// One step of Björn Höhrmann's table-driven UTF-8 decoder (the 16-column
// form), which takes exactly the well-formed sequences: the new state is
// returned and stored; kUtf8Accept with a whole code point in codePoint,
// kUtf8Reject on a byte that cannot continue, anything else while a sequence
// is incomplete. A state that is none of the decoder's rejects.
inline constexpr uint32_t kUtf8Accept = 0;
inline constexpr uint32_t kUtf8Reject = 1;
OUR_PLATFORM_API uint32_t utf8DecodeStep(uint32_t& state, uint32_t& codePoint, uint8_t byte);

// Appends cp as UTF-8 (no checks: callers decide what is valid).
OUR_PLATFORM_API void appendUtf8(std::string& out, char32_t cp);
// The same, but what no UTF-8 carries (a surrogate, past U+10FFFF) becomes
// unencodable (U+FFFD, '?': the caller's choice).
OUR_PLATFORM_API void appendUtf8(std::string& out, char32_t cp, char32_t unencodable);

}  // namespace bytes
