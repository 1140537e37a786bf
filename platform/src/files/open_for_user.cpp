/*
 * Opens a path with the desktop's default handler through xdg-open and waits up to answerWithin
 * for its exit status.
 */
#include "platform/open_for_user.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process.h"

namespace platform {

bool openForUser(const std::filesystem::path& path, std::chrono::milliseconds answerWithin) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    // "--" is not understood by xdg-open; an absolute path cannot pass for an option.
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return false;
    const auto opener = process::start({"xdg-open", absolute.string()});
    if (!opener) return false;
    if (const auto code = process::wait(*opener, answerWithin)) return *code == 0;
    // When no exit code comes in time, the answer is true, and a detached thread waits for the
    // child so it leaves no zombie.
    std::thread([child = *opener] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
