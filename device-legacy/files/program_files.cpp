/*
 * Builds the program-folder and Logs paths in two forms, wide text ending in '/' and filesystem
 * paths. It also tests paths given as wide text, after converting them with PathOf.
 */
#include "files/program_files.h"

#include "device/wire/text_codec.h"
#include "platform/paths.h"

namespace glimora {

std::wstring GetModuleFolder() {
    std::string folder = platform::programFolder().string();
    // The separator is added only when absent: "/opt/app" becomes "/opt/app/", and an empty folder
    // becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return sealcore::AnsiToWide(folder);
}

std::wstring GetLogsFolder() {
    return GetModuleFolder() + L"Logs/";
}

std::filesystem::path LogsFolderPath() {
    return platform::programFolder() / "Logs";
}

std::filesystem::path ConfigIniPath() {
    return LogsFolderPath() / "config.ini";
}

std::filesystem::path PathOf(const std::wstring& path) {
    return std::filesystem::path(sealcore::WideToAnsi(std::wstring_view(path)));
}

bool FileExists(const std::wstring& path) {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and any error counts as no
    // file.
    const auto status = std::filesystem::status(PathOf(path), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool DirectoryExists(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::is_directory(PathOf(path), ec);
}

}  // namespace glimora
