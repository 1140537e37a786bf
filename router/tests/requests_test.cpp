// The table of the page's requests: its rows against the router's lists of
// names, and the router answering, dispatching and logging by them.
#include "dispatch/requests.h"

#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "base/router_json.h"
#include "helpers/fake_plugin_router.h"
#include "platform/atomic_file.h"
#include "testsupport/qt_wait.h"

namespace routertest {
namespace {

// Not Reply: the harness has one of its own.
using requests::all;
using requests::Handling;
using requests::Invocation;
using requests::Params;
using requests::Query;
using requests::Request;
using requests::Secret;
using requests::Source;

// No row leaves out its parameters, which say whether its request carries a
// secret, nor says a secret beside them, nor puts the two paths the wrong way
// round.
static_assert(std::is_constructible_v<Request, const char*, Query, Invocation, Handling, Params>);
static_assert(!std::is_constructible_v<Request, const char*, Query, Invocation, Handling>);
static_assert(
    !std::is_constructible_v<Request, const char*, Query, Invocation, Handling, Secret, Params>);
static_assert(!std::is_constructible_v<Request, const char*, Invocation, Query, Handling, Params>);

// A password declared as a plain text would make its row say it carries no
// secret: the table does not compile with such a row.
TEST(RequestTable, APasswordIsDeclaredAsOne) {
    const auto row = [](requests::Param param) {
        return Request("setPin", Query::queued, Invocation::queued, requests::pluginQuery(),
                       Params(requests::number("driveNumber"), param));
    };
    struct Case {
        requests::Param param;
        bool declared;
        Secret secret;
    };
    const Case cases[] = {
        {requests::password("password"), true, Secret::password},
        {requests::optional(requests::password("newPassword")), true, Secret::password},
        {requests::text("newPassword"), false, Secret::none},
        {requests::text("PASSWORD"), false, Secret::none},
        {requests::jsonList("oldPassWordList"), false, Secret::none},
        {requests::text("pass"), true, Secret::none},
        {requests::text("name"), true, Secret::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requests::declaresItsSecret(row(c.param)), c.declared) << c.param.name;
        EXPECT_EQ(row(c.param).secret(), c.secret) << c.param.name;
    }
}

using Names = std::set<std::string>;

template <typename Pick>
Names namesWhere(Pick pick) {
    Names names;
    for (const Request& request : all()) {
        if (pick(request)) names.insert(request.name);
    }
    return names;
}

TEST(RequestTable, TheRowsAreTheRoutersLists) {
    // Queries answered at once; every other name is queued.
    EXPECT_EQ(namesWhere([](const Request& r) { return r.query == Query::now; }),
              (Names{"getVersion", "getSystemInfo", "getSmartLogInfo", "getLanguageList",
                     "setLanguageId", "getLicenseAgree", "setLicenseAgree", "getLatestDiskScanTime",
                     "getBackupInfo", "getLatestBackupTime", "setBackupMode",
                     "setDefaultBackupFolder", "getDefaultBackupFolder", "getRefreshDiskInfo",
                     "getBackupFolderList", "deleteBackupFolder"}));
    // Invocations run at once; every other one is queued.
    EXPECT_EQ(namesWhere([](const Request& r) { return r.invocation == Invocation::now; }),
              (Names{"stop", "closeWindow", "minimizeWindow", "hideWindowSystemTray",
                     "reloadWindow", "getBackupInfo", "SetTargetPhysicalDisk", "getFolderPath",
                     "getFilePath", "setBackupMode", "deleteBackupFolder", "launchAppUpgrade"}));
    // The router's own commands; every other name goes to the plugin.
    EXPECT_EQ(namesWhere([](const Request& r) { return r.handling.source == Source::router; }),
              (Names{"getVersion", "getFilePath", "getFolderPath", "getLanguageList",
                     "setLanguageId", "getLicenseAgree", "setLicenseAgree", "checkFwUpgrade",
                     "checkAppUpgrade", "closeWindow", "minimizeWindow", "hideWindowSystemTray",
                     "reloadWindow", "launchAppUpgrade"}));
    // The plugin's queries (its "getVersion" the router answers) and commands.
    EXPECT_EQ(namesWhere([](const Request& r) { return r.handling.source == Source::pluginQuery; }),
              (Names{"getLatestDiskScanTime",
                     "getLatestBackupTime",
                     "resetAutoBackupFile",
                     "getLocalDiskInfo",
                     "getRefreshDiskInfo",
                     "getSystemInfo",
                     "getSmartLogInfo",
                     "loginDisk",
                     "getDiskStatus",
                     "modedifyDevName",
                     "removeUsbDisk",
                     "SetTargetPhysicalDisk",
                     "GetTargetPhysicalDisk",
                     "getTargetPhysicalDisk",
                     "getTargetPhysicalSN",
                     "getCacheDiskInfo",
                     "getBackupFolderList",
                     "getBackupInfo",
                     "setBackupMode",
                     "getDefaultBackupFolder",
                     "setDefaultBackupFolder",
                     "deleteBackupFolder",
                     "addBackupInfo",
                     "getDefaultPath",
                     "setStop"}));
    EXPECT_EQ(
        namesWhere([](const Request& r) { return r.handling.source == Source::pluginCommand; }),
        (Names{"stop", "eraseDisk", "diskScan", "autoBackupFiles", "updateFw", "openVaultora",
               "testInterface"}));
    // The one answer read as a drive list, and the one request with a secret.
    EXPECT_EQ(
        namesWhere([](const Request& r) { return r.handling.reply == requests::Reply::driveList; }),
        (Names{"getLocalDiskInfo"}));
    EXPECT_EQ(namesWhere([](const Request& r) { return r.secret() != Secret::none; }),
              (Names{"loginDisk"}));
}

using RequestRouting = FakePluginRouter;

// Every row's query is answered where its row says, by whom its row says.
TEST_F(RequestRouting, EveryQueryTakesItsRowsPath) {
    for (const Request& request : all()) {
        if (request.handling.source == Source::pluginCommand) {
            onCommand(request.name, [](const QString&, const QVariantList&) { return 0; });
        } else {
            answer(request.name, "{}");
        }
    }
    harness.start();
    const std::thread::id gui = std::this_thread::get_id();
    int64_t id = 100;
    for (const Request& request : all()) {
        const QString name = request.name;
        ++id;
        ASSERT_EQ(harness.router().cefQueryRequest(
                      QString(R"({"method":"%1","params":[]})").arg(name), id),
                  0)
            << request.name;
        if (request.query == Query::now) {
            const std::optional<Reply> reply = harness.recorder.replyTo(id);
            ASSERT_TRUE(reply.has_value()) << request.name;
            EXPECT_EQ(reply->thread, gui) << request.name;
        } else {
            std::optional<Reply> reply;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (reply = harness.recorder.replyTo(id)).has_value(); }, 30000))
                << request.name;
            EXPECT_NE(reply->thread, gui) << request.name;
        }
        // The router's own commands never reach the plugin under their name
        // ("getVersion" asks the plugin's version itself).
        if (request.handling.source == Source::router && name != "getVersion") {
            EXPECT_TRUE(callsOf(name).empty()) << request.name;
        } else {
            EXPECT_FALSE(callsOf(name).empty()) << request.name;
        }
    }
}

// Every plugin row's invocation reaches the plugin where its row says.
TEST_F(RequestRouting, EveryPluginInvocationTakesItsRowsPath) {
    for (const Request& request : all()) {
        if (request.handling.source == Source::pluginCommand) {
            onCommand(request.name, [](const QString&, const QVariantList&) { return 0; });
        } else {
            answer(request.name, "{}");
        }
    }
    harness.start();
    const std::thread::id gui = std::this_thread::get_id();
    for (const Request& request : all()) {
        if (request.handling.source == Source::router) continue;
        const QString name = request.name;
        harness.router().onInvokeMethod(1, 2, name, {});
        if (request.invocation == Invocation::queued) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !callsOf(name).empty(); }, 30000))
                << request.name;
        }
        const std::vector<FakeCall> calls = callsOf(name);
        ASSERT_FALSE(calls.empty()) << request.name;
        EXPECT_EQ(calls.front().thread == gui, request.invocation == Invocation::now)
            << request.name;
    }
}

// A plugin row is put to the plugin once, through the call its row names: a
// command is not first offered as a query, whose refusal would be its message.
TEST_F(RequestRouting, APluginRowIsPutToThePluginOnceAsItsRowSays) {
    for (const Request& request : all()) {
        if (request.handling.source == Source::pluginCommand) {
            onCommand(request.name, [](const QString&, const QVariantList&) { return 200121; });
        } else {
            answer(request.name, "[]", "left by the query");
        }
    }
    harness.start();
    for (const Request& request : all()) {
        if (request.handling.source == Source::router) continue;
        const bool query = request.handling.source == Source::pluginQuery;
        Json::Value datas;
        std::string message;
        const int code = harness.router().ProcessRouterMessage(request.name, {}, datas, message);
        if (query) {
            EXPECT_EQ(code, 0) << request.name;
            EXPECT_EQ(routerjson::write(datas), "[]\n") << request.name;
            EXPECT_EQ(message, "left by the query") << request.name;
        } else {
            EXPECT_EQ(code, 200121) << request.name;
            EXPECT_TRUE(datas.isNull()) << request.name;
            EXPECT_EQ(message, "") << request.name;
        }
        const std::vector<FakeCall> calls = callsOf(request.name);
        ASSERT_EQ(calls.size(), 1u) << request.name;
        EXPECT_EQ(calls[0].query, query) << request.name;
    }
}

// A plugin that holds a row's name the other way round, or not at all, is not
// asked the other way: the name is an invalid method.
TEST_F(RequestRouting, ARowThePluginHoldsTheOtherWayIsAnInvalidMethod) {
    for (const Request& request : all()) {
        if (request.handling.source == Source::pluginQuery) {
            onCommand(request.name, [](const QString&, const QVariantList&) { return 0; });
        } else if (request.handling.source == Source::pluginCommand) {
            answer(request.name, R"({"ErrorCode":0})");
        }
    }
    harness.start();
    for (const Request& request : all()) {
        if (request.handling.source == Source::router) continue;
        Json::Value datas;
        std::string message;
        EXPECT_EQ(harness.router().ProcessRouterMessage(request.name, {}, datas, message), 300100)
            << request.name;
        EXPECT_EQ(message, "Invalid Request Method") << request.name;
        EXPECT_TRUE(datas.isNull()) << request.name;
        const std::vector<FakeCall> calls = callsOf(request.name);
        ASSERT_EQ(calls.size(), 1u) << request.name;
        EXPECT_EQ(calls[0].query, request.handling.source == Source::pluginQuery) << request.name;
    }
}

// A name without a row (unknown, misspelt, padded, a look-alike) is offered to
// the plugin as a query and then as a command; one the plugin holds neither
// way is an invalid method, on every path.
TEST_F(RequestRouting, ANameWithoutARowIsOfferedAsAQueryThenAsACommand) {
    harness.start();
    const QString names[] = {
        "noSuchThing",
        "erasedisk",
        "eraseDisk ",
        " getDiskStatus",
        "GetVersion",
        "getdiskstatus",
        "stop\t",
        QString("loginDisk").append(QChar(0)),
        QString::fromUtf8("loginD\u0456sk"),  // a Cyrillic i
    };
    for (const QString& name : names) {
        const std::string shown = name.toStdString();
        Json::Value datas;
        std::string message;
        EXPECT_EQ(harness.router().ProcessRouterMessage(name, {7}, datas, message), 300100)
            << shown;
        EXPECT_EQ(message, "Invalid Request Method") << shown;
        EXPECT_TRUE(datas.isNull()) << shown;
        const std::vector<FakeCall> calls = callsOf(name);
        ASSERT_EQ(calls.size(), 2u) << shown;
        EXPECT_TRUE(calls[0].query) << shown;
        EXPECT_FALSE(calls[1].query) << shown;
        EXPECT_EQ(calls[1].params, QVariantList{7}) << shown;

        EXPECT_EQ(harness.router().InvokeSyncMethod(name, {}), 300100) << shown;
        Json::Value request;
        request["method"] = name.toStdString();
        EXPECT_EQ(harness.ask(routerjson::write(request)),
                  envelope(300100, "null", "Async Request Message"))
            << shown;
        EXPECT_EQ(callsOf(name).size(), 6u) << shown;
    }
}

// A name without a row is routed as before (queued, offered to the plugin)
// and logged by its name alone, whatever its parameters.
TEST_F(RequestRouting, ANameWithoutARowIsLoggedByItsNameAlone) {
    answer("addedLater", R"({"ErrorCode":0})");
    onCommand("addedLaterCommand", [](const QString&, const QVariantList&) { return 0; });
    harness.start();
    const std::thread::id gui = std::this_thread::get_id();
    EXPECT_EQ(harness.ask(R"({"method":"addedLater","params":["Zebra-Kohl-417",7]})", 1),
              envelope(0, R"({"ErrorCode":0})", "Async Request Message"));
    EXPECT_NE(harness.recorder.replyTo(1)->thread, gui);
    ASSERT_EQ(callsOf("addedLater").size(), 1u);
    EXPECT_EQ(callsOf("addedLater")[0].params, (QVariantList{QString("Zebra-Kohl-417"), 7}));
    harness.router().onInvokeMethod(1, 2, "addedLaterCommand", {QString("Zebra-Kohl-417")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("addedLaterCommand").size() == 2; }, 30000));
    EXPECT_NE(callsOf("addedLaterCommand")[1].thread, gui);

    const std::filesystem::path log = program_.path() / "log";
    std::string logged;
    // The worker's last line comes after the reply.
    EXPECT_TRUE(guitest::waitUntil(
        [&] {
            logged.clear();
            for (const auto& e : std::filesystem::recursive_directory_iterator(log)) {
                if (e.is_regular_file()) logged += platform::readFile(e.path()).value;
            }
            return logged.find("Method(addedLaterCommand) Process Is End") != std::string::npos;
        },
        30000));
    EXPECT_NE(logged.find(R"({"method":"addedLater"} (parameters withheld))"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Zebra-Kohl-417"), std::string::npos) << logged;
}

}  // namespace
}  // namespace routertest
