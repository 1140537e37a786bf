// Whole files read and written by the application's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/atomic_file.h"

namespace apptest {

// Empty when the file cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
    return platform::readFile(file).value;
}

// Creates the folders on the way.
inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace apptest
