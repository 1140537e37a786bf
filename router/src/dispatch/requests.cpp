// The one table of the page's requests.
#include "requests.h"

#include <iterator>

#include "hubwell/api_router.h"

namespace requests {

// A friend of the router: its own commands' handlers are private.
struct Table {
    static constexpr Request rows[] = {
        // The router's own commands.
        {"getVersion", Query::now, Invocation::queued, router(&ApiRouter::getVersion), Secret::none,
         Params()},
        {"getFilePath", Query::queued, Invocation::now, router(&ApiRouter::getFilePath),
         Secret::none, Params()},
        {"getFolderPath", Query::queued, Invocation::now, router(&ApiRouter::getFolderPath),
         Secret::none, Params(optional(number("mode")), optional(text("startFolder")))},
        {"getLanguageList", Query::now, Invocation::queued, router(&ApiRouter::getLanguageList),
         Secret::none, Params()},
        {"setLanguageId", Query::now, Invocation::queued, router(&ApiRouter::setLanguageId),
         Secret::none, Params(number("languageId"))},
        {"getLicenseAgree", Query::now, Invocation::queued, router(&ApiRouter::getLicenseAgree),
         Secret::none, Params()},
        {"setLicenseAgree", Query::now, Invocation::queued, router(&ApiRouter::setLicenseAgree),
         Secret::none, Params(flag("agreed"))},
        {"checkFwUpgrade", Query::queued, Invocation::queued, router(&ApiRouter::checkFwUpgrade),
         Secret::none, Params(text("firmwareVersion"), text("model"), text("product"))},
        {"checkAppUpgrade", Query::queued, Invocation::queued, router(&ApiRouter::checkAppUpgrade),
         Secret::none, Params()},
        // Window commands: the window gets their parameters as they are.
        {"closeWindow", Query::queued, Invocation::now, router(&ApiRouter::closeWindow),
         Secret::none, Params()},
        {"minimizeWindow", Query::queued, Invocation::now, router(&ApiRouter::minimizeWindow),
         Secret::none, Params()},
        {"hideWindowSystemTray", Query::queued, Invocation::now,
         router(&ApiRouter::hideWindowSystemTray), Secret::none, Params()},
        {"reloadWindow", Query::queued, Invocation::now, router(&ApiRouter::reloadWindow),
         Secret::none, Params()},
        {"launchAppUpgrade", Query::queued, Invocation::now, router(&ApiRouter::launchAppUpgrade),
         Secret::none, Params(text("packageAddress"))},

        // The plugin's queries ("getVersion" is the router's, above).
        {"getLatestDiskScanTime", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(optional(text("serialNumber")))},
        {"getLatestBackupTime", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(optional(text("serialNumber")))},
        {"resetAutoBackupFile", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"getLocalDiskInfo", Query::queued, Invocation::queued, pluginQuery(Reply::driveList),
         Secret::none, Params()},
        {"getRefreshDiskInfo", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(number("driveNumber"))},
        {"getSystemInfo", Query::now, Invocation::queued, pluginQuery(), Secret::none, Params()},
        {"getSmartLogInfo", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(number("languageId"), number("mode"))},
        {"loginDisk", Query::queued, Invocation::queued, pluginQuery(), Secret::password,
         Params(password("password"))},
        {"getDiskStatus", Query::queued, Invocation::queued, pluginQuery(), Secret::none, Params()},
        {"modedifyDevName", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params(text("name"))},
        {"removeUsbDisk", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params(number("driveNumber"))},
        // The drive number -1 selects none.
        {"SetTargetPhysicalDisk", Query::queued, Invocation::now, pluginQuery(), Secret::none,
         Params(number("driveNumber"))},
        {"GetTargetPhysicalDisk", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"getTargetPhysicalDisk", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"getTargetPhysicalSN", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"getCacheDiskInfo", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"getBackupFolderList", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(text("serialNumber"))},
        {"getBackupInfo", Query::now, Invocation::now, pluginQuery(), Secret::none,
         Params(optional(text("serialNumber")))},
        {"setBackupMode", Query::now, Invocation::now, pluginQuery(), Secret::none,
         Params(text("mode"))},
        {"getDefaultBackupFolder", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(text("deviceName"))},
        {"setDefaultBackupFolder", Query::now, Invocation::queued, pluginQuery(), Secret::none,
         Params(text("deviceName"), text("folder"))},
        {"deleteBackupFolder", Query::now, Invocation::now, pluginQuery(), Secret::none,
         Params(number("id"))},
        {"addBackupInfo", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params(jsonList("pairs"))},
        {"getDefaultPath", Query::queued, Invocation::queued, pluginQuery(), Secret::none,
         Params()},
        {"setStop", Query::queued, Invocation::queued, pluginQuery(), Secret::none, Params()},

        // The plugin's commands.
        {"stop", Query::queued, Invocation::now, pluginCommand(), Secret::none, Params()},
        {"eraseDisk", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params(number("mode"), number("driveNumber"))},
        {"diskScan", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params(number("mode"))},
        {"autoBackupFiles", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params(jsonList("pairs"))},
        {"updateFw", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params(text("packagePath"), number("driveNumber"))},
        {"openVaultora", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params(text("argument"))},
        {"testInterface", Query::queued, Invocation::queued, pluginCommand(), Secret::none,
         Params()},
    };
};

namespace {

constexpr bool same(const char* a, const char* b) {
    for (; *a && *a == *b; ++a) ++b;
    return *a == *b;
}

// A row's secret and its parameters agree, and no name has two rows.
constexpr bool wellFormed(const Request& request) {
    bool password = false;
    for (const Param& param : request.params) password = password || param.kind == Kind::password;
    return password == (request.secret == Secret::password);
}

constexpr bool wellFormed() {
    for (const Request& request : Table::rows) {
        if (!wellFormed(request)) return false;
        int rows = 0;
        for (const Request& other : Table::rows) rows += same(request.name, other.name);
        if (rows != 1) return false;
    }
    return true;
}
static_assert(wellFormed());

template <typename Equal>
const Request* findBy(Equal&& equal) {
    for (const Request& request : Table::rows) {
        if (equal(request.name)) return &request;
    }
    return nullptr;
}

const Request* find(const QString& name) {
    return findBy([&](const char* row) { return name == QLatin1String(row); });
}

const Request* find(const std::string& name) {
    return findBy([&](const char* row) { return name == row; });
}

}  // namespace

bool queryAnsweredNow(const QString& name) {
    const Request* request = find(name);
    return request && request->query == Query::now;
}

bool invocationRunsNow(const QString& name) {
    const Request* request = find(name);
    return request && request->invocation == Invocation::now;
}

LocalHandler localHandler(const QString& name) {
    const Request* request = find(name);
    return request ? request->handling.local : nullptr;
}

bool answersDriveList(const std::string& name) {
    const Request* request = find(name);
    return request && request->handling.reply == Reply::driveList;
}

bool knownWithoutSecret(const std::string& name) {
    const Request* request = find(name);
    return request && request->secret == Secret::none;
}

Rows all() {
    return {std::begin(Table::rows), std::end(Table::rows)};
}

}  // namespace requests
