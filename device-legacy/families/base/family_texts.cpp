/*
 * Case-insensitive text tests for matching drive tags, firmware names and versions against package
 * entries, comparing byte by byte after std::tolower or std::toupper.
 */
#include "families/base/family_texts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "bytes/hex.h"

namespace glimora {
namespace {

unsigned char lower(char c) {
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Works like a bounded case-insensitive compare. Past the end of a view the character counts as
// NUL, and a NUL on both sides ends the match as equal. With n = 8, "ab" and "AB" match at i = 2;
// "ab" and "abc" with n = 3 fail at i = 2.
bool SameText(std::string_view a, std::string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char ca = i < a.size() ? a[i] : '\0';
        const char cb = i < b.size() ? b[i] : '\0';
        if (lower(ca) != lower(cb)) return false;
        if (ca == '\0') return true;
    }
    return true;
}

bool SameWholeText(std::string_view a, std::string_view b) {
    // The size test is needed because SameText("ab", "abc", 2) alone would be true.
    return a.size() == b.size() && SameText(a, b, a.size());
}

bool HasTagPrefix(std::string_view text, const std::optional<std::string>& tag, size_t n) {
    // Both the tag and the text must have at least n characters, so a short text cannot match
    // through NUL padding. An absent tag never matches.
    return tag && tag->size() >= n && text.size() >= n && SameText(text, *tag, n);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    // An empty part never matches.
    return !part.empty() && upper(text).find(upper(part)) != std::string::npos;
}

bool EntryNameHolds(const PackageEntry& entry, std::string_view firmwareName) {
    return ContainsIgnoringCase(entry.Name(), firmwareName);
}

// Cut or space-padded to exactly 8 characters: "ABC" becomes "ABC" followed by five spaces.
std::string BlankField8(std::string_view text) {
    std::string out(text.substr(0, 8));
    out.resize(8, ' ');
    return out;
}

std::string FlashIdText(const uint8_t* flashId) {
    return upper(bytes::hexOf(flashId, 6));
}

bool ListsVersion8(const PackageEntry& entry, std::string_view version) {
    for (const auto& v : entry.SourceVersions()) {
        // Only the first 8 characters decide, so a listed version matches any version that shares
        // them.
        if (SameText(v, version, 8)) return true;
    }
    return false;
}

bool ListsTrimmedVersion(const PackageEntry& entry, std::string_view version) {
    // Both sides are trimmed and must then match in full length.
    const std::string want = Trimmed(version);
    for (const auto& v : entry.SourceVersions()) {
        if (SameWholeText(Trimmed(v), want)) return true;
    }
    return false;
}

}  // namespace glimora
