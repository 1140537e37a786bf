// The flag that the user has agreed to the licence: "KitbayConfig.ini" in the
// temporary folder, section "License", key "argeeLicense".
#pragma once

#include <filesystem>

namespace licenceflag {

std::filesystem::path file(const std::filesystem::path& tempFolder);
// 0 when absent.
int read(const std::filesystem::path& tempFolder);
bool write(const std::filesystem::path& tempFolder, int value);

}  // namespace licenceflag
