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

struct Utf8ToUtf16Rules {
    // Strict: each byte of a malformed, over-long, surrogate or out-of-range
    // sequence gives U+FFFD and decoding goes on after it.
    // Lenient: a NUL byte ends the text, stray bytes are skipped, a cut or
    // broken sequence ends the text, over-long forms are taken, code points
    // past U+10FFFF give nothing.
    bool lenient = false;
};

OUR_PLATFORM_API std::u16string utf16FromUtf8(std::string_view text,
                                              const Utf8ToUtf16Rules& rules = {});

// The code points of UTF-8 text under the strict rules above.
OUR_PLATFORM_API std::u32string utf32FromUtf8(std::string_view text);

// Appends cp as UTF-8 (no checks: callers decide what is valid).
OUR_PLATFORM_API void appendUtf8(std::string& out, char32_t cp);

}  // namespace bytes
