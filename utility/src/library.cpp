// Module state of the library: program folder and name, log root.
#include <clocale>
#include <filesystem>
#include <mutex>
#include <optional>

#include "internal.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "utility/log.h"

namespace utility {
namespace {

// Start-ups one at a time; whether one has run in this process.
std::mutex g_startMutex;
bool g_started = false;

std::mutex g_stateMutex;
std::string g_appDir;
std::string g_appName;
std::optional<std::string> g_logRoot;

// Why a keys file is ignored goes into the log too, not only to a terminal
// that nobody may watch.
void logKeysNotice(const std::string& line) {
    writeLogLine(-1, LOG_WARNING, "platform::keys", 0, line.c_str());
}

std::string programFolderText() {
    std::string folder = platform::programFolder().string();
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

void start() {
    const std::string folder = programFolderText();
    const std::string name = internal::programNameOf(platform::programFile().filename().string());
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        g_appDir = folder;
        g_appName = name;
    }
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    std::setlocale(LC_ALL, "");
    internal::ensureGlobalAes();
    setLogRoot(folder);
    platform::keys::setNoticeSink(logKeysNotice);
    g_started = true;
}

}  // namespace

void initUtilityLibrary() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    start();
}

void initUtilityLibraryOnce() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    if (!g_started) start();
}

std::string getAppDir() {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_appDir;
}

std::string getAppName() {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_appName;
}

void setLogRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_logRoot = root;
}

namespace internal {

std::string logRoot() {
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (g_logRoot) return *g_logRoot;
    }
    return programFolderText();
}

// Programs here carry no ".exe"; a three-letter extension is dropped when
// there is one.
std::string programNameOf(const std::string& file) {
    if (file.size() >= 4 && file[file.size() - 4] == '.') return file.substr(0, file.size() - 4);
    return file;
}

}  // namespace internal
}  // namespace utility
