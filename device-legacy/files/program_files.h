// Where the older library finds its files: the running program's folder
// (the host program's, not this library's) and its "Logs" folder, which holds
// the trace files and the families' "config.ini"; file and folder tests.
#pragma once

#include <filesystem>
#include <string>

namespace glimora {

// The program folder ending with '/'; GetLogsFolder adds "Logs/".
std::wstring GetModuleFolder();
std::wstring GetLogsFolder();
std::filesystem::path LogsFolderPath();
// "Logs/config.ini" beside the program: the families' debug switches.
std::filesystem::path ConfigIniPath();

// The path exists and is no directory / is a directory.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);

// A wide path as the file system takes it (UTF-8).
std::filesystem::path PathOf(const std::wstring& path);

}  // namespace glimora
