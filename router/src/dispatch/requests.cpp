// The one table of the page's requests.
#include "requests.h"

#include <array>
#include <iterator>
#include <string_view>
#include <utility>

#include "hubwell/api_router.h"

namespace requests {

// A friend of the router: its own commands' handlers are private.
struct Table {
    // The rows are constexpr so that wellFormed() can check them when compiled, and a row's
    // position is also its index in kNames, which is how findBy turns a name match into a row.
    // GetTargetPhysicalDisk and getTargetPhysicalDisk are two separate rows because names are
    // compared exactly, case included. Every field of every row is given, so each row states its
    // parameters and with them whether it carries a secret.
    static constexpr Request rows[] = {
        // The router's own commands.
        {"getVersion", Query::now, Invocation::queued, router(&ApiRouter::getVersion), Params()},
        {"getFilePath", Query::queued, Invocation::now, router(&ApiRouter::getFilePath), Params()},
        {"getFolderPath", Query::queued, Invocation::now, router(&ApiRouter::getFolderPath),
         Params(optional(number("mode")), optional(text("startFolder")))},
        {"getLanguageList", Query::now, Invocation::queued, router(&ApiRouter::getLanguageList),
         Params()},
        {"setLanguageId", Query::now, Invocation::queued, router(&ApiRouter::setLanguageId),
         Params(number("languageId"))},
        {"getLicenseAgree", Query::now, Invocation::queued, router(&ApiRouter::getLicenseAgree),
         Params()},
        {"setLicenseAgree", Query::now, Invocation::queued, router(&ApiRouter::setLicenseAgree),
         Params(flag("agreed"))},
        {"checkFwUpgrade", Query::queued, Invocation::queued, router(&ApiRouter::checkFwUpgrade),
         Params(text("firmwareVersion"), text("model"), text("product"))},
        {"checkAppUpgrade", Query::queued, Invocation::queued, router(&ApiRouter::checkAppUpgrade),
         Params()},
        // Window commands: the window gets their parameters as they are.
        {"closeWindow", Query::queued, Invocation::now, router(&ApiRouter::closeWindow), Params()},
        {"minimizeWindow", Query::queued, Invocation::now, router(&ApiRouter::minimizeWindow),
         Params()},
        {"hideWindowSystemTray", Query::queued, Invocation::now,
         router(&ApiRouter::hideWindowSystemTray), Params()},
        {"reloadWindow", Query::queued, Invocation::now, router(&ApiRouter::reloadWindow),
         Params()},
        {"launchAppUpgrade", Query::queued, Invocation::now, router(&ApiRouter::launchAppUpgrade),
         Params(text("packageAddress"))},

        // The plugin's queries ("getVersion" is the router's, above).
        {"getLatestDiskScanTime", Query::now, Invocation::queued, pluginQuery(),
         Params(optional(text("serialNumber")))},
        {"getLatestBackupTime", Query::now, Invocation::queued, pluginQuery(),
         Params(optional(text("serialNumber")))},
        {"resetAutoBackupFile", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"getLocalDiskInfo", Query::queued, Invocation::queued, pluginQuery(Reply::driveList),
         Params()},
        {"getRefreshDiskInfo", Query::now, Invocation::queued, pluginQuery(),
         Params(number("driveNumber"))},
        {"getSystemInfo", Query::now, Invocation::queued, pluginQuery(), Params()},
        {"getSmartLogInfo", Query::now, Invocation::queued, pluginQuery(),
         Params(number("languageId"), number("mode"))},
        {"loginDisk", Query::queued, Invocation::queued, pluginQuery(),
         Params(password("password"))},
        {"getDiskStatus", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"modedifyDevName", Query::queued, Invocation::queued, pluginQuery(), Params(text("name"))},
        {"removeUsbDisk", Query::queued, Invocation::queued, pluginQuery(),
         Params(number("driveNumber"))},
        // The drive number -1 selects none.
        {"SetTargetPhysicalDisk", Query::queued, Invocation::now, pluginQuery(),
         Params(number("driveNumber"))},
        {"GetTargetPhysicalDisk", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"getTargetPhysicalDisk", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"getTargetPhysicalSN", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"getCacheDiskInfo", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"getBackupFolderList", Query::now, Invocation::queued, pluginQuery(),
         Params(text("serialNumber"))},
        {"getBackupInfo", Query::now, Invocation::now, pluginQuery(),
         Params(optional(text("serialNumber")))},
        {"setBackupMode", Query::now, Invocation::now, pluginQuery(), Params(text("mode"))},
        {"getDefaultBackupFolder", Query::now, Invocation::queued, pluginQuery(),
         Params(text("deviceName"))},
        {"setDefaultBackupFolder", Query::now, Invocation::queued, pluginQuery(),
         Params(text("deviceName"), text("folder"))},
        {"deleteBackupFolder", Query::now, Invocation::now, pluginQuery(), Params(number("id"))},
        {"addBackupInfo", Query::queued, Invocation::queued, pluginQuery(),
         Params(jsonList("pairs"))},
        {"getDefaultPath", Query::queued, Invocation::queued, pluginQuery(), Params()},
        {"setStop", Query::queued, Invocation::queued, pluginQuery(), Params()},

        // The plugin's commands.
        {"stop", Query::queued, Invocation::now, pluginCommand(), Params()},
        {"eraseDisk", Query::queued, Invocation::queued, pluginCommand(Cut::never),
         Params(number("mode"), number("driveNumber"))},
        {"diskScan", Query::queued, Invocation::queued, pluginCommand(), Params(number("mode"))},
        {"autoBackupFiles", Query::queued, Invocation::queued, pluginCommand(),
         Params(jsonList("pairs"))},
        {"updateFw", Query::queued, Invocation::queued, pluginCommand(Cut::never),
         Params(text("packagePath"), number("driveNumber"))},
        {"openVaultora", Query::queued, Invocation::queued, pluginCommand(),
         Params(text("argument"))},
        {"testInterface", Query::queued, Invocation::queued, pluginCommand(), Params()},
    };
};

namespace {

// A compile-time test of two C strings for equality: it advances while the characters agree and a
// has not ended, then the strings are equal only if both end together. For "stop" against
// "setStop", 't' meets 'e' and the result is false. For "stop" against "stops", a ends while b
// still holds 's', so again false.
constexpr bool same(const char* a, const char* b) {
    for (; *a && *a == *b; ++a) ++b;
    return *a == *b;
}

// Every row declares its secret, and no name has two rows.
constexpr bool wellFormed() {
    // Each row is compared with every row, itself included. A unique name therefore counts exactly
    // 1, and a name given to two rows makes both of them count 2.
    for (const Request& request : Table::rows) {
        // Fails for a row whose parameter name contains "password" in any case but is not declared
        // with password(). Such a row would otherwise report Secret::none and have its parameters
        // logged.
        if (!declaresItsSecret(request)) return false;
        int rows = 0;
        for (const Request& other : Table::rows) rows += same(request.name, other.name);
        if (rows != 1) return false;
    }
    return true;
}
// A duplicate name or an undeclared password stops the build. So the lookups below can return the
// first match without ever meeting a second row of the same name.
static_assert(wellFormed());

// The rows' names with their lengths, measured when compiled: a name of
// another length is passed over without a look at its characters.
template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> namesOf(std::index_sequence<I...>) {
    return {std::string_view(Table::rows[I].name)...};
}
constexpr auto kNames = namesOf(std::make_index_sequence<std::size(Table::rows)>());

// A linear scan in table order that returns the first row accepted by equal, or null when no row
// matches.
template <typename Equal>
const Request* findBy(Equal&& equal) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (equal(kNames[i])) return &Table::rows[i];
    }
    return nullptr;
}

// Lengths are compared first, so a name of another length is skipped without reading its
// characters. The QString is then compared unit by unit against the row's Latin-1 bytes.
const Request* find(const QString& name) {
    return findBy([&](std::string_view row) {
        return size_t(name.size()) == row.size() &&
               name == QLatin1String(row.data(), int(row.size()));
    });
}

// The std::string lookup, used by the logging and drive-list questions, compares size and bytes
// through string_view equality.
const Request* find(const std::string& name) {
    return findBy([&](std::string_view row) { return name == row; });
}

}  // namespace

// A name without a row gives false here and in invocationRunsNow, so an unknown request is queued.
bool queryAnsweredNow(const QString& name) {
    const Request* request = find(name);
    return request && request->query == Query::now;
}

bool invocationRunsNow(const QString& name) {
    const Request* request = find(name);
    return request && request->invocation == Invocation::now;
}

// Null for plugin rows as well as unknown names, because pluginQuery() and pluginCommand() store a
// null handler.
LocalHandler localHandler(const QString& name) {
    const Request* request = find(name);
    return request ? request->handling.local : nullptr;
}

PluginCall pluginCall(const QString& name) {
    const Request* request = find(name);
    // A name without a row is offered to the plugin as a query and then as a command.
    if (!request) return PluginCall::queryThenCommand;
    switch (request->handling.source) {
        case Source::pluginQuery:
            return PluginCall::query;
        case Source::pluginCommand:
            return PluginCall::command;
        // A router row also falls through to queryThenCommand, since the table gives it to neither
        // plugin call.
        case Source::router:
            break;
    }
    return PluginCall::queryThenCommand;
}

// True only for a row made with pluginQuery(Reply::driveList), which in this table is
// getLocalDiskInfo.
bool answersDriveList(const std::string& name) {
    const Request* request = find(name);
    return request && request->handling.reply == Reply::driveList;
}

bool mayBeCutShort(const QString& name) {
    const Request* request = find(name);
    // An unknown name may be cut short. Of the rows, only those made with
    // pluginCommand(Cut::never) refuse, here eraseDisk and updateFw, because router() and
    // pluginQuery() always set Cut::allowed.
    return !request || request->handling.cut == Cut::allowed;
}

bool knownWithoutSecret(const std::string& name) {
    // False for an unknown name and for any row with a password parameter, here loginDisk.
    // requestlog::loggedText then keeps the method alone.
    const Request* request = find(name);
    return request && request->secret() == Secret::none;
}

// The range points into the static table, so it stays valid for the whole run of the program.
Rows all() {
    return {std::begin(Table::rows), std::end(Table::rows)};
}

}  // namespace requests
