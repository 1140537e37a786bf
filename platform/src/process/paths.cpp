/*
 * Finds the program's own folder, a temporary folder and a per-user configuration folder on Linux.
 * Each lookup tries an explicit value first, then environment variables, then what the system
 * reports, and ends at a fixed fallback. The program-folder override is shared state behind
 * g_mutex, so setProgramFolder may run on any thread. An environment variable that is set but
 * empty counts as unset.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex g_mutex;
std::filesystem::path g_programOverride;

std::filesystem::path fromEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

std::filesystem::path programFolder() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_programOverride.empty()) return g_programOverride;
    }
    if (auto env = fromEnv("OUR_PROGRAM_DIR"); !env.empty()) return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If /proc/self/exe cannot be read, the working folder is returned instead; if that also
    // fails, ec is set and the path is empty.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path programFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

void setProgramFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_programOverride = folder;
}

std::filesystem::path tempFolder() {
    if (auto env = fromEnv("TMPDIR"); !env.empty()) return env;
    return "/tmp";
}

std::filesystem::path configFolder() {
    if (auto env = fromEnv("XDG_CONFIG_HOME"); !env.empty()) return env;
    if (auto home = fromEnv("HOME"); !home.empty()) return home / ".config";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return std::filesystem::path(pw->pw_dir) / ".config";
    }
    return tempFolder() / ".config";
}

}  // namespace platform
