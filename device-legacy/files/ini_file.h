// The INI accessor the controller families read their settings with
// ("Logs/config.ini"): dotted names "Section.Key" over the shared INI reader.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace glimora {

class IniFile {
  public:
    // Takes the path when the file opens for reading; else keeps the old one.
    bool SetFile(const std::wstring& path);
    bool SetFile(const std::filesystem::path& path);

    // The value (at most 259 characters; the default when missing) into out.
    // False only for a name that is empty, has no '.' or an empty part.
    bool GetString(std::wstring_view dottedName, std::wstring_view def, std::wstring& out) const;
    // The integer (the default when missing) into out; with strict set, true
    // only when the value read differs from the default.
    bool GetInt(std::wstring_view dottedName, int& out, int def, bool strict) const;

    const std::filesystem::path& File() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace glimora
