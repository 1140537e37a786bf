// The router's own commands asked as the page asks them, with whole replies.
#include <QCoreApplication>
#include <QSignalSpy>
#include <fstream>

#include "basalt/hesk_system.h"
#include "helpers/fake_plugin_router.h"
#include "hubwell/translator.h"
#include "platform/atomic_file.h"
#include "platform/keys.h"
#include "platform/profile.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

using LocalCommands = FakePluginRouter;

TEST_F(LocalCommands, Version) {
    answer("getVersion", "0");
    harness.start();
    EXPECT_EQ(harness.ask(R"({"method":"getVersion","params":[]})"),
              envelope(0, R"({"version":"V2.0"})", "Query Version Success"));
    // The plugin is asked (its code counts), its answer is not used.
    ASSERT_EQ(callsOf("getVersion").size(), 1u);
    onQuery("getVersion", [](const QString&, const QVariantList&, int& code, std::string& m) {
        code = 7;
        m = "plugin text";
        return std::string("9");
    });
    EXPECT_EQ(harness.ask(R"({"method":"getVersion"})"),
              envelope(7, R"({"version":"V2.0"})", "Query Version Success"));
}

// The router offers firmware packages, which are read under the package
// key: a key of the keys file that is none is said at its start, on the
// standard error stream and in the log, by name alone.
TEST_F(LocalCommands, AMalformedPackageKeyIsSaidAtStart) {
    ASSERT_TRUE(platform::keys::set(platform::keys::kPackageKey, "0011-not-hex-77"));
    testing::internal::CaptureStderr();
    harness.start();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "WARNING: the keys file " + platform::keys::file().string() +
                             " has a PackageKey that is not 16 hex digits; no firmware update "
                             "package can be read.";
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    std::string logged;
    for (const auto& entry : fs::recursive_directory_iterator(program_.path() / "log")) {
        if (entry.is_regular_file()) logged += platform::readFile(entry.path()).value;
    }
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find("not-hex"), std::string::npos);
    EXPECT_EQ(said.find("not-hex"), std::string::npos);
}

TEST_F(LocalCommands, LanguageListAndChoice) {
    CHeskSystem::getHeskInstance()->getOption()->Setlanguage(2052);
    harness.start();
    QSignalSpy changed(&Misc::Translator::instance(), &Misc::Translator::languageChanged);
    const std::string list =
        R"("data":[{"id":1028,"name":"\u7e41\u4f53\u4e2d\u6587"},{"id":1033,"name":"English"},)"
        R"({"id":2052,"name":"\u7b80\u4f53\u4e2d\u6587"}])";
    EXPECT_EQ(harness.ask(R"({"method":"getLanguageList","params":[]})"),
              envelope(0, R"({"currentId":2052,)" + list + "}", "Query Language Success"));

    struct Case {
        std::string params;
        int code;
        std::string message;
        int current;  // the language afterwards
    } cases[] = {
        {"[1033]", 0, "Change Language ID Success:1033", 1033},
        {"[\"1028\"]", 0, "Change Language ID Success:1028", 1028},
        {"[9999]", 300109, "Language ID Is Valid", 1028},
        {"[]", 300109, "Language ID Is Valid", 1028},
        {"[-1]", 300109, "Language ID Is Valid", 1028},
        {"[2052.0]", 0, "Change Language ID Success:2052", 2052},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(harness.ask(R"({"method":"setLanguageId","params":)" + c.params + "}"),
                  envelope(c.code, "null", c.message))
            << c.params;
        EXPECT_EQ(Misc::Translator::instance().language(), c.current) << c.params;
    }
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(harness.ask(R"({"method":"getLanguageList"})"),
              envelope(0, R"({"currentId":2052,)" + list + "}", "Query Language Success"));
    // The choice is kept in the settings file.
    EXPECT_EQ(platform::profile::getInt(CHeskSystem::settingsFile(), "Option", "language", 0),
              2052);
}

TEST_F(LocalCommands, TheStoredLanguageIsLoadedAtStart) {
    // The test's own translation stands for the application's "en.qm".
    CHeskSystem::getHeskInstance()->getOption()->Setlanguage(1033);
    harness.start();
    EXPECT_EQ(Misc::Translator::instance().language(), 1033);
    EXPECT_EQ(QCoreApplication::translate("ApiRouter", "Open FireWare"), "Open Firmware");
    // An id outside the list is kept as stored, with the English translation.
    harness.ask(R"({"method":"setLanguageId","params":[2052]})");
    EXPECT_EQ(QCoreApplication::translate("ApiRouter", "Open FireWare"), "Open FireWare");
    Misc::Translator::instance().setLanguage(4242);
    EXPECT_EQ(Misc::Translator::instance().language(), 4242);
    EXPECT_EQ(QCoreApplication::translate("ApiRouter", "Open FireWare"), "Open Firmware");
}

// The settings hold 0 while no language was ever chosen: kept as it is, with
// the English translation, as any id outside the list.
TEST_F(LocalCommands, ALanguageNeverChosenIsKeptAsStored) {
    CHeskSystem::getHeskInstance()->getOption()->Setlanguage(0);
    Misc::Translator::instance().setLanguage(2052);
    harness.start();
    EXPECT_EQ(Misc::Translator::instance().language(), 0);
    EXPECT_EQ(QCoreApplication::translate("ApiRouter", "Open FireWare"), "Open Firmware");
    const std::string list = harness.ask(R"({"method":"getLanguageList","params":[]})");
    EXPECT_NE(list.find(R"("datas":{"currentId":0,)"), std::string::npos) << list;
}

TEST_F(LocalCommands, LicenceFlag) {
    harness.start();
    const fs::path file = program_.path() / "tmp" / "KitbayConfig.ini";
    EXPECT_EQ(harness.ask(R"({"method":"getLicenseAgree","params":[]})"),
              envelope(0, R"({"argeeLicense":0})", "getLicenseAgree Success"));
    struct Case {
        std::string params;
        int errorCode;
        int stored;
    } cases[] = {
        {R"(["1"])", 0, 1}, {"[0]", 0, 0}, {"[true]", 0, 1}, {"[]", 1, 1}, {"[false]", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(harness.ask(R"({"method":"setLicenseAgree","params":)" + c.params + "}"),
                  envelope(0, "{\"ErrorCode\":" + std::to_string(c.errorCode) + "}",
                           "setLicenseAgree Success"))
            << c.params;
        EXPECT_EQ(harness.ask(R"({"method":"getLicenseAgree"})"),
                  envelope(0, "{\"argeeLicense\":" + std::to_string(c.stored) + "}",
                           "getLicenseAgree Success"))
            << c.params;
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocalCommands, ALicenceFlagThatCannotBeStoredIsNoSuccess) {
    harness.start();
    // A folder where the file should be: nothing can replace it.
    fs::create_directories(program_.path() / "tmp" / "KitbayConfig.ini");
    EXPECT_EQ(harness.ask(R"({"method":"setLicenseAgree","params":[1]})"),
              envelope(0, R"({"ErrorCode":1})", "setLicenseAgree Success"));
    EXPECT_EQ(harness.ask(R"({"method":"getLicenseAgree"})"),
              envelope(0, R"({"argeeLicense":0})", "getLicenseAgree Success"));
}

TEST_F(LocalCommands, WindowCommands) {
    harness.start();
    struct Case {
        std::string method;
        window_cmd command;
    } cases[] = {
        {"closeWindow", CMD_CLOSE_WINDOW},
        {"minimizeWindow", CMD_MINIMIZE_WINDOW},
        {"hideWindowSystemTray", CMD_HIDE_WINDOW_SYSTEM_TRAY},
        {"reloadWindow", CMD_RELOAD_WINDOW},
        {"launchAppUpgrade", CMD_LAUNCH_APP_UPGRADE},
    };
    for (const Case& c : cases) {
        // Queried, they come from a worker: one reply, one command, the
        // arguments as given.
        EXPECT_EQ(harness.ask(R"({"method":")" + c.method + R"(","params":["https://x/u.zip",3]})"),
                  envelope(0, "null", "Async Request Message"))
            << c.method;
        const auto commands = harness.recorder.commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().command, c.command);
        EXPECT_EQ(commands.back().arguments, (QVariantList{QString("https://x/u.zip"), 3}));
    }
    // Invoked, they run at once on this thread and answer nothing.
    EXPECT_EQ(harness.router().InvokeSyncMethod("minimizeWindow", {}), 0);
    harness.router().onInvokeMethod(1, 2, "closeWindow", {});
    const auto commands = harness.recorder.commands();
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[5].command, CMD_MINIMIZE_WINDOW);
    EXPECT_EQ(commands[6].command, CMD_CLOSE_WINDOW);
    EXPECT_TRUE(commands[6].arguments.isEmpty());
    EXPECT_EQ(harness.recorder.replies().size(), 5u);
    EXPECT_TRUE(plugin->calls().empty());
}

}  // namespace
}  // namespace routertest
