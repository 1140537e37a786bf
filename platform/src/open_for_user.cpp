#include "platform/open_for_user.h"

#include "platform/process.h"

namespace platform {

bool openForUser(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    // "--" is not understood by xdg-open; an absolute path cannot pass for an option.
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return false;
    return process::startDetached({"xdg-open", absolute.string()});
}

}  // namespace platform
