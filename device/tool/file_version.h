// The version text of one of our binaries: "%d.%d.%d.%d" from the version
// record (section ".ourversion") that every program and library we build carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sealcore {

// nullopt when the file cannot be read, is not ELF, or carries no record.
std::optional<std::string> GetFileVersionText(const std::filesystem::path& file);

// The same for the file of a loaded module: a handle from dlopen (a handle of
// dlopen(nullptr) stands for the running program); nullopt for null.
std::optional<std::string> GetModuleVersionText(void* moduleHandle);

// The four parts of a record in raw section bytes; nullopt when malformed.
std::optional<std::string> VersionTextFromRecord(const uint8_t* bytes, size_t size);

}  // namespace sealcore
