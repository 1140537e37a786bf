// Text tests the families share when they pick a package entry: fixed-width
// comparisons without regard to case, name containment, blank-filled fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/family_package.h"
#include "wire/text_functions.h"

namespace glimora {

// The first n characters of both (missing ones as NUL) equal, case ignored.
bool SameText(std::string_view a, std::string_view b, size_t n);
// Whole texts equal, case ignored.
bool SameWholeText(std::string_view a, std::string_view b);
// The text begins with the first n characters of the tag, case ignored;
// false without a tag or with one shorter than n.
bool HasTagPrefix(std::string_view text, const std::optional<std::string>& tag, size_t n);
// The part is not empty and the text contains it, case ignored.
bool ContainsIgnoringCase(std::string_view text, std::string_view part);
// The name is not empty and the entry name contains it, case ignored.
bool EntryNameHolds(const PackageEntry& entry, std::string_view firmwareName);
// At most 8 characters of the text, blank filled to 8.
std::string BlankField8(std::string_view text);
// The flash ID's first 6 bytes as upper-case hex digits, as packages name it.
std::string FlashIdText(const uint8_t* flashId);
// One of the entry's source versions has the version's first 8 characters.
bool ListsVersion8(const PackageEntry& entry, std::string_view version);
// One of the entry's source versions, trimmed, equals the trimmed version.
bool ListsTrimmedVersion(const PackageEntry& entry, std::string_view version);

}  // namespace glimora
