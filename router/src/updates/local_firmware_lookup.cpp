#include "local_firmware_lookup.h"

#include <json/value.h>

#include <filesystem>
#include <fstream>

#include "basalt/hesk_system.h"
#include "base/router_json.h"
#include "base/router_log.h"
#include "platform/profile.h"
#include "utility/md5.h"

namespace fwlookup {

namespace {
constexpr const char* kProductId = "HVNX47";

// The package's size as it can be read, 0 when it cannot: asked of the
// file, not read through, as a package runs to megabytes.
uint64_t readableSize(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff end = in ? std::streamoff(in.tellg()) : -1;
    return end > 0 ? uint64_t(end) : 0;
}
}  // namespace

std::string upgradeStatusText(const std::string& driveVersion, const std::optional<Offer>& offer) {
    Json::Value info;
    info["productId"] = kProductId;
    info["description"] = "";
    if (offer) {
        std::string path = offer->file.generic_string();
        info["version"] = offer->version;
        info["display"] = offer->display;
        info["url"] = path;
        info["size"] = Json::UInt64(readableSize(path));
        // Pages know "md5" as the digest of the path text, never of the file.
        info["md5"] = utility::md5OfString(path);
    } else {
        info["version"] = driveVersion;
        info["display"] = "";
        info["url"] = "";
        info["size"] = Json::UInt64(0);
        info["md5"] = "";
    }
    Json::Value status;
    status["status"] = offer ? 1 : 0;
    status["versionInfo"] = info;
    return routerjson::write(status);
}

std::string getLocalFWVersionByCap(const std::string& capacityKey, const std::string& editionCode) {
    if (capacityKey.empty() || editionCode.empty()) return {};
    const std::filesystem::path file =
        std::filesystem::path(CHeskSystem::getHeskInstance()->getAppPath()) / "Config" /
        "config.ini";
    const std::string key = "fwversion_" + capacityKey + "_" + editionCode;
    // The reader takes a missing file for an empty one; the installation
    // should hear that it lacks its file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) || !std::ifstream(file)) {
        ROUTER_LOG(LOG_WARNING, "getLocalFWVersionByCap", "Config File Unreadable: %s, MatchKey:%s",
                   file.c_str(), key.c_str());
        return {};
    }
    const std::string version = platform::profile::getString(file, "upgrade", key, "", 260);
    ROUTER_LOG(LOG_INFO, "getLocalFWVersionByCap", "MatchKey:%s, FWVersion:%s", key.c_str(),
               version.c_str());
    return version;
}

}  // namespace fwlookup
