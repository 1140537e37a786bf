#include "licence_flag.h"

#include <string>

#include "platform/profile.h"

namespace licenceflag {

namespace {
constexpr const char* kSection = "License";
constexpr const char* kKey = "argeeLicense";
}  // namespace

std::filesystem::path file(const std::filesystem::path& tempFolder) {
    return tempFolder / "KitbayConfig.ini";
}

int read(const std::filesystem::path& tempFolder) {
    return platform::profile::getInt(file(tempFolder), kSection, kKey, 0);
}

bool write(const std::filesystem::path& tempFolder, int value) {
    // The temporary folder may be shared with other users: the file is ours alone.
    return platform::profile::writeString(file(tempFolder), kSection, kKey, std::to_string(value),
                                          0600);
}

}  // namespace licenceflag
