// The pool tasks: the periodic refresh of the selected drive, sent out as
// "DiskInfoChange", and the loading of the system information into its caches.
#include <cstdio>

#include "answers/device_answers.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

namespace {
// The language passed to the device when config.ini has no "language" key.
constexpr int kDefaultLanguage = 2052;
}

// Runs on a pool thread until stopThreads is set. A pass refreshes only once a drive is selected
// and getLocalDiskInfo has loaded the list once.
void PluginZUZU::threadTimeTask() {
    using std::chrono::milliseconds;
    for (;;) {
        if (stopThreads) {
            logInfo("Timer Task Is Exist");
            return;
        }
        std::string answer;
        if (targetIndex != -1 && diskInfoLoaded) {
            // deviceMutex is held across the refresh. An erase sets eraseRunning under the same
            // lock, so a refresh already under way finishes first and none starts during the
            // erase.
            std::lock_guard<std::mutex> lock(deviceMutex);
            if (!eraseRunning) {
                int code = 0;
                std::string message;
                answer = getRefreshDiskInfo({targetIndex.load()}, code, message);
            }
        }
        // An empty answer (no selection, an erase, a failure) is retried after 1 s. A good answer
        // waits 3 s, or 5 s while a lengthy operation runs.
        if (!answer.empty()) {
            postNotification("DiskInfoChange", QString::fromLocal8Bit(
                                                   answer.data(), static_cast<int>(answer.size())));
            clock->pause(milliseconds(operationRunning ? 5000 : 3000));
        } else {
            clock->pause(milliseconds(1000));
        }
    }
}

void PluginZUZU::threadLoadSystemInfo() {
    loadSystemInfo(systemInfo);
}

void PluginZUZU::threadLoadSystemInfo2() {
    loadSystemInfo(targetSystemInfo);
}

// Serves both loaders. systemInfoMutex is held across the device call, so getSystemInfo never
// reads a half-written string.
void PluginZUZU::loadSystemInfo(QString& into) {
    if (stopThreads) return;
    std::lock_guard<std::mutex> lock(systemInfoMutex);
    const int language = readConfigInt(configPath(), "language", kDefaultLanguage);
    // Without a device, empty text is stored.
    const std::string answer = device ? device->getSystemInfo(language) : std::string();
    into = QString::fromLocal8Bit(answer.data(), static_cast<int>(answer.size()));
    std::printf("***********Load SystemInfo Success: %d***********\n",
                static_cast<int>(systemInfo.length()));
}

bool PluginZUZU::checkDiskIsLocked() {
    // Parses a copy of the cache, so the cache lock is not held while parsing.
    return driveListShowsLocked(driveListCopy(), targetIndex);
}
