// The text rules of INI lines as the private-profile functions apply them:
// white space trimmed, names compared without case, section headers, key
// lines, quoted values.
#pragma once

#include <optional>
#include <string_view>

namespace bytes::ini {

// Without leading and trailing white space (C locale).
std::string_view trim(std::string_view s);

// Equal when compared without ASCII case.
bool sameName(std::string_view a, std::string_view b);

// The name of a section header line "[name]" (trimmed, inside trimmed too);
// nullopt for any other line.
std::optional<std::string_view> sectionOf(std::string_view line);

struct KeyLine {
    std::string_view key;    // trimmed
    std::string_view value;  // trimmed, quotes kept
};

// The key and value of a "key=value" line; nullopt for blank lines, comments
// (';' or '#' first), section headers and lines without '='.
std::optional<KeyLine> keyLineOf(std::string_view line);

// The value without one pair of matching surrounding quotes (" or ').
std::string_view unquote(std::string_view value);

}  // namespace bytes::ini
