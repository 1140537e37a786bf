/*
 * Reads settings from one INI file by dotted names. SetFile records a path only when the file
 * opens for reading. Each getter splits "Section.Key" at its first dot, converts the parts to
 * narrow text and asks the shared profile reader for that section and key at the stored path.
 */
#include "files/ini_file.h"

#include <fstream>
#include <optional>
#include <utility>

#include "device/wire/text_codec.h"
#include "files/program_files.h"
#include "platform/profile.h"

namespace glimora {
namespace {

constexpr size_t kMaxValueCharacters = 259;

// "Section.Key" split at its first '.'; nullopt for an unusable name.
std::optional<std::pair<std::string, std::string>> splitName(std::wstring_view name) {
    // The first dot does the split, so later dots stay in the key: "A.B.C" gives ("A", "B.C"),
    // while ".B" and "A." are refused.
    const size_t dot = name.find(L'.');
    if (dot == std::wstring_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return std::make_pair(sealcore::WideToAnsi(name.substr(0, dot)),
                          sealcore::WideToAnsi(name.substr(dot + 1)));
}

}  // namespace

bool IniFile::SetFile(const std::wstring& path) {
    return SetFile(PathOf(path));
}

bool IniFile::SetFile(const std::filesystem::path& path) {
    if (!std::ifstream(path, std::ios::binary)) return false;
    path_ = path;
    return true;
}

bool IniFile::GetString(std::wstring_view dottedName, std::wstring_view def,
                        std::wstring& out) const {
    auto name = splitName(dottedName);
    if (!name) return false;
    out = sealcore::AnsiToWide(
        platform::profile::getString(path_, name->first, name->second, sealcore::WideToAnsi(def)));
    if (out.size() > kMaxValueCharacters) out.resize(kMaxValueCharacters);
    return true;
}

bool IniFile::GetInt(std::wstring_view dottedName, int& out, int def, bool strict) const {
    auto name = splitName(dottedName);
    if (!name) return false;
    out = platform::profile::getInt(path_, name->first, name->second, def);
    // A stored value equal to def cannot be told from a missing key, so strict mode reports both
    // as false: with def -1, a stored -1 gives false.
    return !strict || out != def;
}

}  // namespace glimora
