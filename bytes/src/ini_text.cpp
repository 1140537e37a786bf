/*
 * Splits INI lines into section headers and key lines, trims them and compares names without case.
 * Every result is a view into the caller's line, so it lives only as long as that text.
 */
#include "bytes/ini_text.h"

#include <strings.h>

#include <cctype>

namespace bytes::ini {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because strncasecmp only looks at a.size() bytes.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    // Anything after the first ']' is ignored, so "[ keys ] ; x" gives "keys". "[]" gives an empty
    // name.
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

std::optional<KeyLine> keyLineOf(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return std::nullopt;
    // The line splits at the first '=', so a value may itself contain '='. A leading '[' is
    // refused above even when '=' follows.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::string_view unquote(std::string_view v) {
    // Quotes are stripped only when both ends hold the same quote character, so "'x\"" stays as it
    // is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace bytes::ini
