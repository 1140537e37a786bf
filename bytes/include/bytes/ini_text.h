// The text rules of INI lines as the private-profile functions apply them:
// white space trimmed, names compared without case, section headers, key
// lines, quoted values.
#pragma once

#include <optional>
#include <string_view>

#include "bytes/export.h"

namespace bytes::ini {

// Without leading and trailing white space (C locale).
OUR_PLATFORM_API std::string_view trim(std::string_view s);

// Equal when compared without ASCII case.
OUR_PLATFORM_API bool sameName(std::string_view a, std::string_view b);

// The name of a section header line "[name]" (trimmed, inside trimmed too);
// nullopt for any other line.
OUR_PLATFORM_API std::optional<std::string_view> sectionOf(std::string_view line);

struct KeyLine {
    std::string_view key;    // trimmed
    std::string_view value;  // trimmed, quotes kept
};

// The key and value of a "key=value" line; nullopt for blank lines, comments
// (';' or '#' first), section headers and lines without '='.
OUR_PLATFORM_API std::optional<KeyLine> keyLineOf(std::string_view line);

// The value without one pair of matching surrounding quotes (" or ').
OUR_PLATFORM_API std::string_view unquote(std::string_view value);

}  // namespace bytes::ini
