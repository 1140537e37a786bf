// Text handling shared by the management programs: code pages, byte-string
// helpers, printf-style formatting, base64 and hex.
//
// Byte strings are in the system's 8-bit code page, which is UTF-8 here.
// Wide text (std::wstring) holds one code point per unit; the UTF-16 helpers
// work on std::u16string units, surrogates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bytes/utf16.h"
#include "utility/export.h"

namespace utility {

// Code page numbers as the callers pass them.
inline constexpr int kCodePageAnsi = 0;   // the system's 8-bit code page (UTF-8)
inline constexpr int kCodePageGbk = 936;  // simplified Chinese (GBK)
inline constexpr int kCodePageUtf8 = 65001;

// ---- Code pages -------------------------------------------------------------

// Units (terminator included) that text gives in codePage; with out non-null
// the converted, terminated text is also stored there (it must hold that
// many). 0 for a null text or an unknown code page. Bytes that are not valid
// in the code page become U+FFFD (UTF-8) or '?' (others).
OUR_UTILITY_API int multiByteToWide(const char* text, wchar_t* out, int codePage);

// The other direction (count in bytes, terminator included). Characters the
// code page lacks become '?'.
OUR_UTILITY_API int wideToMultiByte(const wchar_t* text, char* out, int codePage);

OUR_UTILITY_API std::wstring ansiToWide(const std::string& text);
OUR_UTILITY_API std::string wideToAnsi(const std::wstring& text);

// Code page 936 <-> UTF-8, with Windows' table (its private-use mappings and
// 0x80/0xFF included). Empty when nothing converts.
OUR_UTILITY_API std::string gbkToUtf8(const std::string& text);
OUR_UTILITY_API std::string utf8ToGbk(const std::string& text);

// C runtime conversions in the current locale (setlocale). null src: 0; null
// dst: the units the whole text needs (terminator not counted); dstCount 0:
// 0; else at most min(max, dstCount - 1) units are stored, the result is
// terminated and its length returned. Text invalid in the locale gives 0 and
// an empty result.
OUR_UTILITY_API size_t mbsToWcs(const char* src, size_t max, wchar_t* dst, size_t dstCount);
OUR_UTILITY_API size_t wcsToMbs(const wchar_t* src, size_t max, char* dst, size_t dstCount);

// The library's own UTF-16 <-> UTF-8 coders; both stop at a zero unit/byte.
// The encoder writes each surrogate as its own three-byte sequence; the
// decoder skips stray bytes and stops at a truncated sequence.
OUR_UTILITY_API std::string utf16ToUtf8(const std::u16string& text);
OUR_UTILITY_API std::u16string utf8ToUtf16(const std::string& text);

// One step of Björn Höhrmann's DFA decoder: state 0 accepts, 1 rejects.
// Returns the new state (also stored in state). The byte library's decoder.
inline constexpr uint32_t kUtf8Accept = bytes::kUtf8Accept;
inline constexpr uint32_t kUtf8Reject = bytes::kUtf8Reject;
OUR_UTILITY_API uint32_t utf8DecodeStep(uint32_t& state, uint32_t& codePoint, uint8_t byte);

// ---- Byte strings -----------------------------------------------------------

// Pieces between delimiters, empty pieces dropped; an empty text gives one
// empty piece.
OUR_UTILITY_API std::vector<std::string> splitString(const std::string& text,
                                                     const char* delimiter);

// Replaces every occurrence of from in place; inserted text is not searched
// again. An empty from changes nothing.
OUR_UTILITY_API void replaceAll(std::string& text, const std::string& from, const std::string& to);

OUR_UTILITY_API bool hasPrefix(const std::string& text, const std::string& prefix);
OUR_UTILITY_API bool hasSuffix(const std::string& text, const std::string& suffix);

// ASCII letters only; every other byte is kept.
OUR_UTILITY_API std::string toLowerCopy(std::string text);
OUR_UTILITY_API std::string toUpperCopy(std::string text);
OUR_UTILITY_API std::string& toLowerInPlace(std::string& text);
OUR_UTILITY_API std::string& toUpperInPlace(std::string& text);

// Removes bytes of set from the end, then from the start. trim() moves the
// result out and leaves text empty.
OUR_UTILITY_API std::string trim(std::string& text, const std::string& set);
OUR_UTILITY_API std::string& trimInPlace(std::string& text, const std::string& set);

// Removes trailing c; a c of 0x80 or above is never removed.
OUR_UTILITY_API std::string trimTrailingChar(std::string text, char c);

// One number as a double-precision stream extraction reads it, optionally
// surrounded by white space, and nothing else.
OUR_UTILITY_API bool isNumeric(const std::string& text);

// Decimal digits with an optional leading minus and nothing else (no blanks,
// no plus, no other base), within int; nullopt for any other text.
OUR_UTILITY_API std::optional<int> decimalInt(const std::string& text);

// ---- Formatting and numbers -------------------------------------------------

// printf-style; a result beyond 2047 bytes is cut there.
OUR_UTILITY_API std::string formatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Reads "0x..." as hex, else decimal, and writes it as "0x%llX". A text that
// is not a number reads as 0.
OUR_UTILITY_API std::string numberToText(std::string text);
OUR_UTILITY_API int64_t parseNumber(const char* text);

// The value of up to two hex digits at the start of text; 0 when none.
OUR_UTILITY_API uint8_t parseHexByte(const char* text);

// The current process id with at least six digits.
OUR_UTILITY_API std::string getProcessIdText();

// Local calendar time of seconds since 1970.
OUR_UTILITY_API std::tm localTimeOf(int64_t seconds);

// ---- Base64 and hex ---------------------------------------------------------

OUR_UTILITY_API std::string base64Encode(const unsigned char* data, int length);

// Decodes by groups of four; CR and LF are skipped, "=" ends a group early
// (decoding goes on behind it), characters outside the alphabet count as 0.
// A last group of two or three characters gives the bytes they determine.
OUR_UTILITY_API std::string base64Decode(const char* text, int length);
OUR_UTILITY_API std::vector<uint8_t> base64DecodeBytes(const char* text, int length);

// "0x" and two lower-case digits per byte; empty for no bytes.
OUR_UTILITY_API std::string bytesToHex(const std::vector<uint8_t>& bytes);

// Optional "0x"/"0X", then two digits per byte from the left (a last single
// digit is a byte of its own). A piece that is not hex gives 0.
OUR_UTILITY_API std::vector<uint8_t> hexTextToBytes(std::string text);

// Titled hex dumps to the standard output.
OUR_UTILITY_API void hexDump(const unsigned char* data, int length, const std::string& title);
OUR_UTILITY_API void hexDump(const std::vector<uint8_t>& data, const std::string& title,
                             size_t limit);
OUR_UTILITY_API void hexDump(const std::string& text);

}  // namespace utility
