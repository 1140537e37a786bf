/*
 * Maps a firmware version and a language id to an edition's display name: a marker in the version
 * picks the column, and the language id picks the row.
 */
#include "edition_names.h"

namespace editionnames {

namespace {

struct Names {
    int language;
    const char* krv70;
    const char* krv71;
};

// The dot of the Chinese names is U+00B7.
constexpr Names kNames[] = {
    {2052, "BelkaraVeltro·Astera版", "BelkaraVeltro·Corvi版"},
    {1028, "BelkaraVeltro·Astera版", "BelkaraVeltro·Corvi版"},
    {1033, "Belkara Veltro Astera", "Belkara Veltro Corvi"},
};

const Names& namesFor(int languageId) {
    for (const Names& names : kNames) {
        if (names.language == languageId) return names;
    }
    // An unlisted language id gets kNames[2], the last row, by its fixed index, so reordering the
    // rows changes this fallback.
    return kNames[2];
}

}  // namespace

// KRV70 is tested first, so a version holding both markers gets the first column, and one holding
// neither gets an empty name.
std::string forFirmware(const std::string& fwVersion, int languageId) {
    if (fwVersion.find("KRV70") != std::string::npos) return namesFor(languageId).krv70;
    if (fwVersion.find("KRV71") != std::string::npos) return namesFor(languageId).krv71;
    return {};
}

}  // namespace editionnames
