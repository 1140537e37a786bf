// Code-page conversions. The system code page is UTF-8 (the byte library's
// coder, with Windows' replacement of invalid bytes); code page 936 goes
// through iconv with Windows' private-use assignments added, which glibc's
// table lacks.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "bytes/utf16.h"
#include "utility/text.h"

namespace utility {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isUtf8CodePage(int codePage) {
    // CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP all mean the system's
    // page, which is UTF-8 here.
    return (codePage >= 0 && codePage <= 3) || codePage == kCodePageUtf8;
}

// ---- iconv with replacement --------------------------------------------------

class Iconv {
  public:
    // iconv_open reports failure as (iconv_t)-1, which ok() tests; the destructor closes only a
    // descriptor that opened.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in; an input unit the target lacks (or that is invalid)
    // is skipped and replacement is appended in its place.
    std::string run(const char* in, size_t inLength, size_t inUnit, std::string_view replacement) {
        std::string out;
        char* inPtr = const_cast<char*>(in);
        size_t inLeft = inLength;
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            // iconv advances inPtr and inLeft past what it converted, and whatever it wrote to
            // buffer is appended before the result is examined, so output from a failing call is
            // kept.
            size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, sizeof buffer - outLeft);
            if (r != static_cast<size_t>(-1)) break;
            // E2BIG only means the 1024-byte buffer filled; the loop empties it and continues from
            // where iconv stopped.
            if (errno == E2BIG) continue;
            out.append(replacement);
            // An EILSEQ with less than one whole unit left appends one replacement and ends the
            // conversion, as EINVAL does.
            if (errno == EILSEQ && inLeft >= inUnit) {
                inPtr += inUnit;
                inLeft -= inUnit;
                // Resets the conversion state after skipping one unit, so the skipped bytes do not
                // affect how the next ones are read.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            break;  // EINVAL: a sequence cut off at the end
        }
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // The final call with null input writes any closing shift sequence the target needs into
        // buffer.
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        return out;
    }

  private:
    iconv_t cd_;
};

// ---- Code page 936 -----------------------------------------------------------

// Windows' code page 936 gives the user-defined areas and the places GBK
// leaves empty to the private-use area; glibc's GBK table rejects them.
struct PuaRun {
    uint16_t code;   // first double-byte code
    uint16_t pua;    // its code point
    uint16_t count;  // consecutive codes (trail bytes 0x40-0xFE without 0x7F)
};

// count is measured in codeIndex positions, so a run may continue past trail 0xFE onto the next
// lead byte; both lookups scan the runs in order.
constexpr PuaRun kPuaRuns[] = {
    {0xA140, 0xE4C6, 96}, {0xA240, 0xE526, 96}, {0xA2AB, 0xE766, 6},  {0xA2E3, 0xE76C, 2},
    {0xA2EF, 0xE76E, 2},  {0xA2FD, 0xE770, 2},  {0xA340, 0xE586, 96}, {0xA440, 0xE5E6, 96},
    {0xA4F4, 0xE772, 11}, {0xA540, 0xE646, 96}, {0xA5F7, 0xE77D, 8},  {0xA640, 0xE6A6, 96},
    {0xA6B9, 0xE785, 8},  {0xA6D9, 0xE78D, 7},  {0xA6EC, 0xE794, 2},  {0xA6F3, 0xE796, 1},
    {0xA6F6, 0xE797, 9},  {0xA740, 0xE706, 96}, {0xA7C2, 0xE7A0, 15}, {0xA7F2, 0xE7AF, 13},
    {0xA896, 0xE7BC, 11}, {0xA8BC, 0xE7C7, 1},  {0xA8BF, 0xE7C8, 1},  {0xA8C1, 0xE7C9, 4},
    {0xA8EA, 0xE7CD, 21}, {0xA958, 0xE7E2, 1},  {0xA95B, 0xE7E3, 1},  {0xA95D, 0xE7E4, 3},
    {0xA989, 0xE7E7, 13}, {0xA997, 0xE7F4, 13}, {0xA9F0, 0xE801, 15}, {0xAAA1, 0xE000, 94},
    {0xABA1, 0xE05E, 94}, {0xACA1, 0xE0BC, 94}, {0xADA1, 0xE11A, 94}, {0xAEA1, 0xE178, 94},
    {0xAFA1, 0xE1D6, 94}, {0xD7FA, 0xE810, 5},  {0xF8A1, 0xE234, 94}, {0xF9A1, 0xE292, 94},
    {0xFAA1, 0xE2F0, 94}, {0xFBA1, 0xE34E, 94}, {0xFCA1, 0xE3AC, 94}, {0xFDA1, 0xE40A, 94},
    {0xFE50, 0xE815, 80}, {0xFEA1, 0xE468, 94},
};
constexpr char32_t kGbkByteFF = 0xF8F5;  // Windows' reading of the single byte 0xFF

// Lead bytes 0x81-0xFE and trail bytes 0x40-0xFE without 0x7F give 126 leads of 190 trails each,
// the grid that codeIndex numbers.
bool isLead(uint8_t b) {
    return b >= 0x81 && b <= 0xFE;
}
bool isTrail(uint8_t b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Position of a double-byte code among all codes in table order.
int codeIndex(uint16_t code) {
    const int lead = code >> 8;
    const int trail = code & 0xFF;
    // Example: 0xA140 gives (0xA1-0x81)*190 + 0 = 6080; trail 0x80 sits at offset 63, not 64,
    // because 0x7F is skipped.
    return (lead - 0x81) * 190 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
}

uint16_t codeAt(int index) {
    int lead = 0x81 + index / 190;
    int trail = 0x40 + index % 190;
    // Offsets at or past 0x7F move up one to skip it, so codeAt(codeIndex(c)) returns c for any
    // valid code.
    if (trail >= 0x7F) ++trail;
    return static_cast<uint16_t>(lead << 8 | trail);
}

char32_t puaForCode(uint16_t code) {
    const int index = codeIndex(code);
    for (const auto& run : kPuaRuns) {
        const int first = codeIndex(run.code);
        if (index >= first && index < first + run.count) {
            // A code k positions after a run's first code maps to that run's pua plus k.
            return static_cast<char32_t>(run.pua + (index - first));
        }
    }
    // 0 means no run covers the code; callers test it as false.
    return 0;
}

uint16_t codeForPua(char32_t cp) {
    for (const auto& run : kPuaRuns) {
        if (cp >= run.pua && cp < static_cast<char32_t>(run.pua + run.count)) {
            return codeAt(codeIndex(run.code) + static_cast<int>(cp - run.pua));
        }
    }
    // 0 is never a valid code, since codeAt's lead byte is at least 0x81, so it can mean no
    // mapping.
    return 0;
}

std::u32string fromWcharBytes(const std::string& bytes) {
    // Each sizeof(wchar_t) bytes become one code point; a partial unit at the end is dropped by
    // the division.
    std::u32string out(bytes.size() / sizeof(wchar_t), U'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        wchar_t w;
        std::memcpy(&w, bytes.data() + i * sizeof(wchar_t), sizeof w);
        out[i] = static_cast<char32_t>(w);
    }
    return out;
}

std::u32string decodeGbk(const char* text, size_t length) {
    Iconv cd("WCHAR_T", "CP936");
    if (!cd.ok()) return {};
    // The replacement must be wchar_t bytes because the target here is WCHAR_T; bad input is
    // skipped one byte at a time (unit 1).
    const wchar_t question = L'?';
    const std::string_view replacement(reinterpret_cast<const char*>(&question), sizeof question);
    std::u32string out;
    size_t batch = 0;
    // Bytes from batch up to end go to iconv in one call, so ordinary text is converted in as few
    // calls as possible.
    auto flush = [&](size_t end) {
        if (end > batch) out += fromWcharBytes(cd.run(text + batch, end - batch, 1, replacement));
    };
    for (size_t i = 0; i < length;) {
        const auto b = static_cast<uint8_t>(text[i]);
        // The lone byte 0xFF is not handed to iconv; pending bytes are flushed first so output
        // keeps input order.
        if (b == 0xFF) {
            flush(i);
            out.push_back(kGbkByteFF);
            batch = ++i;
        } else if (isLead(b) && i + 1 < length && isTrail(static_cast<uint8_t>(text[i + 1]))) {
            const auto code = static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(text[i + 1]));
            if (char32_t pua = puaForCode(code)) {
                flush(i);
                out.push_back(pua);
                batch = i + 2;
            }
            i += 2;
        } else {
            // A byte that starts no pair stays in the batch, where iconv converts it or replaces
            // it with '?'.
            ++i;
        }
    }
    flush(length);
    return out;
}

std::string encodeGbk(const std::u32string& text) {
    Iconv cd("CP936", "WCHAR_T");
    if (!cd.ok()) return {};
    std::string out;
    std::wstring batch;
    auto flush = [&] {
        if (batch.empty()) return;
        out += cd.run(reinterpret_cast<const char*>(batch.data()), batch.size() * sizeof(wchar_t),
                      sizeof(wchar_t), "?");
        batch.clear();
    };
    for (char32_t cp : text) {
        // Reverses decodeGbk's special cases: 0xF8F5 and private-use points in the table are
        // written as bytes directly. Anything else is batched for iconv, which skips a whole
        // wchar_t on failure and writes '?'.
        if (cp == kGbkByteFF) {
            flush();
            out.push_back(static_cast<char>(0xFF));
        } else if (uint16_t code = codeForPua(cp)) {
            flush();
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        } else {
            batch.push_back(static_cast<wchar_t>(cp));
        }
    }
    flush();
    return out;
}

// ---- Any code page -----------------------------------------------------------

bool decode(const char* text, int codePage, std::u32string* out) {
    // Input ends at the first zero byte, so text must be zero-terminated.
    const size_t length = std::strlen(text);
    if (isUtf8CodePage(codePage)) {
        *out =
            bytes::utf32FromUtf8(std::string_view(text, length), bytes::Utf8Malformed::MaximalPart);
        return true;
    }
    if (codePage == kCodePageGbk) {
        *out = decodeGbk(text, length);
        return true;
    }
    // Other pages are looked up by iconv name, e.g. 1252 becomes "CP1252"; the result is false
    // when iconv has no such converter.
    const std::string name = "CP" + std::to_string(codePage);
    Iconv cd("WCHAR_T", name.c_str());
    if (!cd.ok()) return false;
    const wchar_t question = L'?';
    *out = fromWcharBytes(
        cd.run(text, length, 1,
               std::string_view(reinterpret_cast<const char*>(&question), sizeof question)));
    return true;
}

bool encode(const std::u32string& text, int codePage, std::string* out) {
    if (isUtf8CodePage(codePage)) {
        out->clear();
        // Each code point is appended as UTF-8 with U+FFFD passed as the replacement.
        for (char32_t cp : text) bytes::appendUtf8(*out, cp, kReplacement);
        return true;
    }
    if (codePage == kCodePageGbk) {
        *out = encodeGbk(text);
        return true;
    }
    const std::string name = "CP" + std::to_string(codePage);
    Iconv cd(name.c_str(), "WCHAR_T");
    if (!cd.ok()) return false;
    // Each code point is narrowed to wchar_t so iconv can read it as WCHAR_T; a failing unit is
    // skipped one wchar_t at a time with '?' in its place.
    std::wstring wide(text.begin(), text.end());
    *out = cd.run(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t),
                  sizeof(wchar_t), "?");
    return true;
}

std::u32string untilZero(const std::u32string& s) {
    // When there is no zero, find returns npos and substr keeps the whole string.
    return s.substr(0, s.find(U'\0'));
}

// Text of one code page in another, up to its first zero.
std::string recoded(const std::string& text, int from, int to) {
    std::u32string decoded;
    // The results of decode and encode are not checked; with the GBK and UTF-8 pages used below,
    // both return true.
    decode(text.c_str(), from, &decoded);
    std::string out;
    encode(untilZero(decoded), to, &out);
    return out;
}

// The C runtime's conversion either way in the current locale, into a
// caller's buffer. It never splits a character, so a cut lands between
// characters.
template <class From, class To>
size_t inLocale(size_t (*convert)(To*, const From**, size_t, std::mbstate_t*), const From* src,
                size_t max, To* dst, size_t dstCount) {
    if (!src) return 0;
    std::mbstate_t state{};
    // With no buffer, the C function counts the units the whole conversion needs, without the
    // terminator; an invalid sequence gives 0.
    if (!dst) {
        const From* p = src;
        size_t n = convert(nullptr, &p, 0, &state);
        return n == static_cast<size_t>(-1) ? 0 : n;
    }
    if (dstCount == 0) return 0;
    // One slot is kept for the terminator: dstCount 10 and max 20 give limit 9, so dst[9] is the
    // farthest write.
    const size_t limit = std::min(max, dstCount - 1);
    const From* p = src;
    size_t n = convert(dst, &p, limit, &state);
    // On an invalid sequence the result is cut to an empty string, even if some characters were
    // already written.
    if (n == static_cast<size_t>(-1)) n = 0;
    dst[n] = To{};
    return n;
}

}  // namespace

int multiByteToWide(const char* text, wchar_t* out, int codePage) {
    if (!text) return 0;
    std::u32string decoded;
    if (!decode(text, codePage, &decoded)) return 0;
    decoded = untilZero(decoded);
    // The return counts the terminator, e.g. "ab" gives 3, so a caller can pass a null out first
    // to size its buffer.
    if (out) {
        for (size_t i = 0; i < decoded.size(); ++i) out[i] = static_cast<wchar_t>(decoded[i]);
        out[decoded.size()] = L'\0';
    }
    return static_cast<int>(decoded.size() + 1);
}

int wideToMultiByte(const wchar_t* text, char* out, int codePage) {
    if (!text) return 0;
    std::u32string wide;
    for (const wchar_t* p = text; *p; ++p) wide.push_back(static_cast<char32_t>(*p));
    std::string encoded;
    if (!encode(wide, codePage, &encoded)) return 0;
    if (out) {
        std::memcpy(out, encoded.data(), encoded.size());
        out[encoded.size()] = '\0';
    }
    // As in multiByteToWide, the count includes the terminator, and out, when given, must hold
    // that many bytes.
    return static_cast<int>(encoded.size() + 1);
}

std::wstring ansiToWide(const std::string& text) {
    std::u32string decoded;
    decode(text.c_str(), kCodePageAnsi, &decoded);
    decoded = untilZero(decoded);
    return std::wstring(decoded.begin(), decoded.end());
}

std::string wideToAnsi(const std::wstring& text) {
    std::u32string wide(text.begin(), text.end());
    // An embedded zero in text ends the conversion there.
    wide = untilZero(wide);
    std::string out;
    encode(wide, kCodePageAnsi, &out);
    return out;
}

std::string gbkToUtf8(const std::string& text) {
    return recoded(text, kCodePageGbk, kCodePageUtf8);
}

std::string utf8ToGbk(const std::string& text) {
    return recoded(text, kCodePageUtf8, kCodePageGbk);
}

// Both use the C runtime's current locale, not a code page, and take max as the most output units
// to write besides the terminator.
size_t mbsToWcs(const char* src, size_t max, wchar_t* dst, size_t dstCount) {
    return inLocale(std::mbsrtowcs, src, max, dst, dstCount);
}

size_t wcsToMbs(const wchar_t* src, size_t max, char* dst, size_t dstCount) {
    return inLocale(std::wcsrtombs, src, max, dst, dstCount);
}

// Units one by one, as an encoder that never pairs surrogates writes them.
std::string utf16ToUtf8(const std::u16string& text) {
    return bytes::utf8FromUtf16(text, {true, false, 0});
}

std::u16string utf8ToUtf16(const std::string& text) {
    return bytes::utf16FromUtf8(text, {true});
}

// state and codePoint belong to the caller and carry a partly decoded character from one byte to
// the next.
uint32_t utf8DecodeStep(uint32_t& state, uint32_t& codePoint, uint8_t byte) {
    return bytes::utf8DecodeStep(state, codePoint, byte);
}

}  // namespace utility
