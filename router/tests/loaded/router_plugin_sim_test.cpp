// The router on the built plugin, loaded by the plugin manager, with
// simulated drives behind the real device library: the table of requests
// held against it, the page's requests as text, the replies and pushes as
// bytes, drives pulled and plugged in.
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "basalt/hesk_system.h"
#include "base/router_json.h"
#include "device/tests/bridge_sim_scene.h"
#include "diskleaf/interface_plugin.h"
#include "dispatch/requests.h"
#include "drivesim/iso_image.h"
#include "drivesim/scene_time.h"
#include "hostrack/qt_plugins_manager.h"
#include "platform/device_watch.h"
#include "platform/paths.h"
#include "router/tests/helpers/router_harness.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

fs::path outputFolder() {
    if (const char* out = std::getenv("OUR_OUT_DIR"); out && *out) return out;
    return platform::programFolder().parent_path();
}

Json::Value json(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(routerjson::parse(text, value)) << text;
    return value;
}

class RealPlugin : public bridgetest::SimScene {
  protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "tmp");
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        CHeskSystem::getHeskInstance()->Initialize(0);
        QtPluginsManager::getInstance()->loadAllPlugins();
        ASSERT_NE(QtPluginsManager::getInstance()->getPlugin("Diskleaf"), nullptr);
    }
    void TearDown() override {
        harness.stop();
        app_.reset();
    }

    // A drive the page has listed and selected through the router.
    int selectedDrive(const std::string& name, drivesim::DriveSpec spec) {
        const int n = create(name, spec);
        harness.ask(R"({"method":"getLocalDiskInfo","params":[]})");
        EXPECT_EQ(harness.ask(R"({"method":"SetTargetPhysicalDisk","params":[)" +
                              std::to_string(n) + "]}"),
                  envelope(0, R"({"ErrorCode":0})", "Async Request Message"));
        return n;
    }

  private:
    TestFolder scratch_;
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", outputFolder().string()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    ScopedEnv tmpEnv_{"TMPDIR", scratch_.path().string()};
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    int argc_ = 1;
    char name_[14] = "router_loaded";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;

  protected:
    Harness harness{scratch_.path() / "tmp"};
};

drivesim::DriveSpec spec(const std::string& serial, std::optional<std::string> password = {}) {
    drivesim::DriveSpec s;
    s.serial = serial;
    s.password = std::move(password);
    s.firmwareVersion = "KRV71B07";
    return s;
}

// The table and the plugin cannot drift apart: every row the table gives to
// the plugin is held by it as the row says, a query as a query, a command as
// a command and not as a query. Asked without parameters and with no drive
// selected, a row that needs a parameter is refused for want of it and the
// others ask no drive for long; either way the plugin shows which call holds
// the name.
TEST_F(RealPlugin, HoldsEveryRowOfTheTableAsItsRowSays) {
    create("a", spec("KRE2301000012"));
    QObject* object = QtPluginsManager::getInstance()->getPlugin("Diskleaf")->instance();
    InterfacePlugin* plugin = qobject_cast<InterfacePlugin*>(object);
    ASSERT_NE(plugin, nullptr);
    harness.start();
    int rows = 0;
    for (const requests::Request& request : requests::all()) {
        const requests::Source source = request.handling.source;
        if (source == requests::Source::router) continue;
        ++rows;
        int code = 0;
        std::string message;
        plugin->queryCommand(request.name, {}, code, message);
        if (source == requests::Source::pluginQuery) {
            EXPECT_NE(code, 300100) << request.name << " is no query of the plugin";
        } else {
            EXPECT_EQ(code, 300100) << request.name << " is a query of the plugin";
            EXPECT_NE(plugin->processCommand(request.name, {}), 300100)
                << request.name << " is no command of the plugin";
        }
        // The router, asking as the row says, hears no invalid method.
        Json::Value datas;
        message.clear();
        EXPECT_NE(harness.router().ProcessRouterMessage(request.name, {}, datas, message), 300100)
            << request.name;
    }
    EXPECT_EQ(rows, 32);
}

TEST_F(RealPlugin, TheDriveListSelectionAndTheDrivesQueries) {
    CHeskSystem::getHeskInstance()->getOption()->Setlanguage(1033);
    harness.start();
    EXPECT_EQ(harness.ask(R"({"method":"getVersion","params":[]})"),
              envelope(0, R"({"version":"V2.0"})", "Query Version Success"));
    EXPECT_EQ(harness.ask(R"({"method":"getLocalDiskInfo","params":[]})"),
              envelope(0, "null", "Async Request Message"));

    const int n = create("a", spec("KRE2301000001", "Geheim-42"));
    const Json::Value list = json(harness.ask(R"({"method":"getLocalDiskInfo","params":[]})"));
    EXPECT_EQ(list["code"], 0);
    EXPECT_EQ(list["message"], "Async Request Message");
    ASSERT_EQ(list["datas"].size(), 1u);
    const Json::Value& drive = list["datas"][0];
    EXPECT_EQ(drive["SerialNo"], "KRE2301000001");
    EXPECT_EQ(drive["PhysicalNumber"], n);
    // The second edition's name in front of the capacity type.
    EXPECT_EQ(drive["CapType"].asString().rfind("Belkara Veltro Corvi ", 0), 0u)
        << drive["CapType"].asString();

    const std::string number = std::to_string(n);
    struct Step {
        std::string request;
        std::string reply;
    } steps[] = {
        {R"({"method":"SetTargetPhysicalDisk","params":[)" + number + "]}",
         envelope(0, R"({"ErrorCode":0})", "Async Request Message")},
        {R"({"method":"getTargetPhysicalDisk"})",
         envelope(0, R"({"targetIndex":)" + number + "}", "Async Request Message")},
        {R"({"method":"getTargetPhysicalSN"})",
         envelope(0, R"({"targetSN":"KRE2301000001"})", "Async Request Message")},
        {R"({"method":"loginDisk","params":["falsch"]})", ""},
        {R"({"method":"loginDisk","params":["Geheim-42"]})", ""},
        {R"({"method":"modedifyDevName","params":["Reise"]})", ""},
        // The plugin refuses (300106) with no text: the reply says the text is no JSON.
        {R"({"method":"loginDisk","params":[]})",
         envelope(300101, "null", "Async Request Message")},
    };
    for (const Step& step : steps) {
        if (step.reply.empty()) continue;
        EXPECT_EQ(harness.ask(step.request), step.reply) << step.request;
    }
    EXPECT_EQ(json(harness.ask(steps[3].request))["datas"]["ErrorCode"], 200133);
    EXPECT_TRUE(open("a")->info().locked);
    EXPECT_EQ(json(harness.ask(steps[4].request))["datas"]["ErrorCode"], 0);
    EXPECT_FALSE(open("a")->info().locked);
    EXPECT_EQ(json(harness.ask(steps[5].request))["datas"]["ErrorCode"], 0);
    EXPECT_EQ(open("a")->info().deviceName, "Reise");

    const Json::Value status = json(harness.ask(R"({"method":"getDiskStatus"})"));
    EXPECT_EQ(status["datas"]["IsLock"].asInt(), 0);
    EXPECT_EQ(status["datas"]["userinfo"], "Reise");

    // Immediate queries that reach the device library.
    const Json::Value smart =
        json(harness.ask(R"({"method":"getSmartLogInfo","params":[2052,0]})"));
    EXPECT_EQ(smart["code"], 0);
    EXPECT_EQ(smart["message"], "Query SMART Info Success");
    EXPECT_EQ(smart["datas"]["ErrorCode"], 0) << routerjson::write(smart);
    const Json::Value refreshed =
        json(harness.ask(R"({"method":"getRefreshDiskInfo","params":[)" + number + "]}"));
    EXPECT_EQ(refreshed["code"], 0);
    EXPECT_EQ(refreshed["message"], "Query Refresh Disk Info Success");

    // Commands: their result is the code.
    EXPECT_EQ(harness.ask(R"({"method":"stop"})"), envelope(0, "null", "Async Request Message"));
    EXPECT_EQ(harness.ask(R"({"method":"noSuchCommand"})"),
              envelope(300100, "null", "Async Request Message"));
}

TEST_F(RealPlugin, TheFolderPickerKnowsTheSelectedDrive) {
    harness.start();
    const int n = selectedDrive("a", spec("KRE2301000002"));
    static_cast<void>(n);
    const fs::path volume = open("a")->mountPoint();
    fs::create_directories(volume / "backup");
    TestFolder elsewhere;
    harness.mountPoints = {"/", volume};
    struct Case {
        int mode;
        fs::path chosen;
        int code;
    } cases[] = {
        {1, volume / "backup", 0}, {1, elsewhere.path(), 300115}, {2, volume / "backup", 300114},
        {2, volume, 300114},       {2, elsewhere.path(), 0},      {2, "/usr/lib", 300118},
    };
    for (const Case& c : cases) {
        harness.folderChoice = [&](const QString&) { return QString::fromStdString(c.chosen); };
        const std::string path = c.code == 0 ? c.chosen.string() : "";
        EXPECT_EQ(
            harness.ask(R"({"method":"getFolderPath","params":[)" + std::to_string(c.mode) + "]}"),
            envelope(
                c.code,
                "{\"ErrorCode\":" + std::to_string(c.code) + ",\"folderPath\":\"" + path + "\"}",
                "Async Request Message"))
            << c.mode << " " << c.chosen;
    }
}

TEST_F(RealPlugin, AnEraseIsPushedAsItGoes) {
    // The erase's and the update's settle times pass at once.
    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    harness.start();
    const int n = selectedDrive("a", spec("KRE2301000003"));
    EXPECT_EQ(harness.ask(R"({"method":"eraseDisk","params":[0,)" + std::to_string(n) + "]}"),
              envelope(0, "null", "Async Request Message", "15.0"));
    std::vector<int> statuses;
    std::vector<int> percents;
    for (const Push& push : harness.recorder.pushes()) {
        if (push.event != "dataChanged") continue;
        const Json::Value p = json(push.text);
        EXPECT_EQ(p["type"], 0);
        EXPECT_EQ(p["code"], 0);
        statuses.push_back(p["datas"]["status"].asInt());
        percents.push_back(p["datas"]["percent"].asInt());
    }
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), 0);
    EXPECT_EQ(statuses.back(), 2);
    EXPECT_EQ(percents.back(), 100);
    const std::string last = harness.recorder.pushes().back().text;
    EXPECT_EQ(last.substr(0, 52), "{\"code\":0,\"datas\":{\"percent\":100,\"remain\":0,\"status\"");
    EXPECT_NE(last.find("\"message\":\"process finished [disk erase]\",\"type\":0}\n"),
              std::string::npos);
}

// "Password tool" from the page: a copy on the drive's CD-ROM area that
// cannot run here (the loader ends it at once) has not started; the copy
// installed in plugins/ starts in its place, and when that one ends at once
// too the page is told 200137.
TEST_F(RealPlugin, APasswordToolThatEndsAtOnceIsNotReportedStarted) {
    harness.start();
    TestFolder program;
    const fs::path notes = program.path() / "started.txt";
    ScopedEnv notesEnv("VAULTORA_TEST_MARKER", notes.string());
    const std::string noted = "#!/bin/sh\necho \"$0\" >> \"$VAULTORA_TEST_MARKER\"\n";
    const std::string refused =
        noted + "echo 'Vaultora: error while loading shared libraries' >&2\nexit 127\n";
    const std::string runsOn = noted +
                               "i=0\nwhile [ ! -e \"$VAULTORA_TEST_MARKER.end\" ] && [ -e "
                               "\"$VAULTORA_TEST_MARKER\" ] && [ $i -lt 600 ]; "
                               "do sleep 0.05; i=$((i + 1)); done\n";
    selectedDrive("a", spec("KRE2301000019"));
    ASSERT_TRUE(drivesim::writeCdArea(open("a")->cdromImagePath(),
                                      drivesim::makeIsoImage({{"Vaultora;1", refused, ""}})));
    // The installed copy is the stand-in's, not the program folder's real tool.
    ScopedEnv programEnv("OUR_PROGRAM_DIR", program.path().string());
    const fs::path installed = program.path() / "plugins" / "Vaultora";
    fs::create_directories(installed.parent_path());
    const auto started = [&] {
        std::vector<std::string> lines;
        std::ifstream in(notes);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line == installed.string() ? "installed" : "drive");
        return lines;
    };
    struct Case {
        const char* what;
        const std::string& installedCopy;
        int code;
    } cases[] = {
        {"the installed copy runs", runsOn, 0},
        {"the installed copy ends at once as well", refused, 200137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(installed) << c.installedCopy;
        fs::permissions(installed, fs::perms(0755));
        fs::remove(notes);
        EXPECT_EQ(harness.ask(R"({"method":"openVaultora","params":[""]})"),
                  envelope(c.code, "null", "Async Request Message"));
        EXPECT_EQ(started(), (std::vector<std::string>{"drive", "installed"}));
        std::ofstream(notes.string() + ".end");
    }
}

// The right password over a drive that does not answer its password command
// is the drive's failure (200135), not a wrong password: it does not count
// towards the fifth refusal, whose answer (100103) sends the user to the
// format that erases the drive.
TEST_F(RealPlugin, ADriveThatDoesNotAnswerTheUnlockIsNoWrongPassword) {
    harness.start();
    selectedDrive("a", spec("KRE2301000029", "Geheim-42"));
    const auto login = [&](const std::string& password) {
        return json(harness.ask(R"({"method":"loginDisk","params":[")" + password +
                                R"("]})"))["datas"]["ErrorCode"]
            .asInt();
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("falsch"), 200133);
    drivesim::Fault silent;
    silent.kind = "password";
    silent.failCount = 3;  // answered with sense 04/44/00
    ASSERT_TRUE(open("a")->addFault(silent));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("Geheim-42"), 200135) << i;
    EXPECT_TRUE(open("a")->info().locked);
    EXPECT_EQ(login("falsch"), 200133) << "the fourth refusal";
    EXPECT_EQ(login("Geheim-42"), 0);
    EXPECT_FALSE(open("a")->info().locked);
}

// What a page must not turn against a drive: numbers of the wrong kind or out
// of range, folders the picker would refuse. Every command refuses them with
// its code, and neither drive sees an operation.
TEST_F(RealPlugin, HostileRequestsAreRefusedAndTouchNoDrive) {
    harness.start();
    const int n = selectedDrive("a", spec("KRE2301000009"));
    const int other = create("b", spec("KRE2301000010"));
    harness.ask(R"({"method":"getLocalDiskInfo"})");
    const std::string volume = open("a")->mountPoint().string();
    TestFolder elsewhere;
    fs::create_directories(elsewhere.path() / "Photos");
    const std::string photos = (elsewhere.path() / "Photos").string();
    const auto backup = [](const char* method, const std::string& source,
                           const std::string& target) {
        Json::Value pair;
        pair["source"] = source;
        pair["target"] = target;
        pair["sn"] = "KRE2301000009";
        Json::Value request;
        request["method"] = method;
        Json::Value pairs(Json::arrayValue);
        pairs.append(pair);
        request["params"].append(routerjson::write(pairs));
        return routerjson::write(request);
    };
    const std::string drive = std::to_string(n);
    struct Case {
        std::string request;
        int code;  // of the reply, or of its "datas" where the command answers so
        bool inDatas = false;
    } cases[] = {
        // Queries the plugin refuses answer no text: the reply says so.
        {R"({"method":"removeUsbDisk","params":[1.5]})", 300101},
        {R"({"method":"removeUsbDisk","params":[true]})", 300101},
        {R"({"method":"removeUsbDisk","params":["1x"]})", 300101},
        {R"({"method":"removeUsbDisk","params":[" 1"]})", 300101},
        {R"({"method":"removeUsbDisk","params":[-1]})", 300101},
        {R"({"method":"removeUsbDisk","params":[2147483648]})", 300101},
        {R"({"method":"SetTargetPhysicalDisk","params":[0.5]})", 300101},
        {R"({"method":"SetTargetPhysicalDisk","params":[false]})", 300101},
        {R"({"method":"SetTargetPhysicalDisk","params":["-2"]})", 300101},
        {R"({"method":"getRefreshDiskInfo","params":[true]})", 300101},
        {R"({"method":"getSmartLogInfo","params":[2052,7]})", 300101},
        {R"({"method":"getSmartLogInfo","params":[2052,0.5]})", 300101},
        {R"({"method":"deleteBackupFolder","params":[0]})", 300101},
        {R"({"method":"deleteBackupFolder","params":[true]})", 300101},
        // Commands answer the parameter code.
        {R"({"method":"eraseDisk","params":[0,1.5]})", 300107},
        {R"({"method":"eraseDisk","params":[0,true]})", 300107},
        {R"({"method":"eraseDisk","params":[0,"x"]})", 300107},
        {R"({"method":"eraseDisk","params":[0,-1]})", 300107},
        {R"({"method":"eraseDisk","params":[true,)" + drive + "]}", 300107},
        {R"({"method":"diskScan","params":[-1]})", 300107},
        {R"({"method":"diskScan","params":[2147483647]})", 300107},
        {R"({"method":"diskScan","params":[1.5]})", 300107},
        {R"({"method":"diskScan","params":[true]})", 300107},
        {R"({"method":"diskScan","params":[2]})", 300107},
        {R"({"method":"updateFw","params":["/x.pkg",0.5]})", 300107},
        // Folders: the picker's codes.
        {backup("autoBackupFiles", "/etc", volume), 300118},
        {backup("autoBackupFiles", photos, elsewhere.path().string()), 300115},
        {backup("autoBackupFiles", volume, photos), 300114},
        {backup("addBackupInfo", "/etc", volume), 300118, true},
        {backup("addBackupInfo", photos, "/tmp"), 300115, true},
        // The router's own.
        {R"({"method":"setLanguageId","params":[1033.5]})", 300109},
        {R"({"method":"setLanguageId","params":[true]})", 300109},
        {R"({"method":"setLicenseAgree","params":[2]})", 1, true},
        {R"({"method":"setLicenseAgree","params":[0.5]})", 1, true},
        {R"({"method":"getFolderPath","params":[true]})", 300107},
        {R"({"method":"getFolderPath","params":[1.5]})", 300107},
        {R"({"method":"getFolderPath","params":["two"]})", 300107},
        {R"({"method":"getFolderPath","params":[3]})", 300107},
    };
    for (const Case& c : cases) {
        const Json::Value reply = json(harness.ask(c.request));
        EXPECT_EQ(c.inDatas ? reply["datas"]["ErrorCode"] : reply["code"], c.code) << c.request;
    }

    // Nothing happened to either drive.
    for (const char* name : {"a", "b"}) {
        EXPECT_TRUE(open(name)->info().attached) << name;
        for (const std::string& line : open(name)->commandLog()) {
            EXPECT_NE(line.rfind("erase", 0), 0u) << name << ": " << line;
        }
    }
    EXPECT_EQ(harness.ask(R"({"method":"getTargetPhysicalDisk"})"),
              envelope(0, R"({"targetIndex":)" + drive + "}", "Async Request Message"));
    for (const Push& push : harness.recorder.pushes()) {
        if (push.event != "dataChanged") continue;
        EXPECT_NE(json(push.text)["datas"]["status"], 1) << push.text;  // nothing ran
    }
    EXPECT_TRUE(harness.folderCalls.empty());
    // Refused pairs are never copied, and take no place in the drive's list,
    // which a page could fill with them otherwise.
    const Json::Value history = json(
        harness.ask(R"({"method":"getBackupFolderList","params":["KRE2301000009"]})"))["datas"];
    EXPECT_EQ(history.size(), 0u) << routerjson::write(history);
    for (const Json::Value& pair : history) {
        harness.ask(R"({"method":"deleteBackupFolder","params":[)" + pair["ID"].asString() + "]}");
    }

    // A number as text is a number: the other drive is ejected.
    EXPECT_EQ(json(harness.ask(R"({"method":"removeUsbDisk","params":[")" + std::to_string(other) +
                               "\"]}"))["datas"]["ErrorCode"],
              0);
    EXPECT_FALSE(open("b")->info().attached);
    EXPECT_TRUE(open("a")->info().attached);
}

// The window takes the pushes on the GUI thread, while a backup pass runs on
// a router worker. However late the GUI thread gets to them, they reach the
// window in the order the pass sent them: the page's bar, which follows both
// the progress records and the state's file counts, never goes back.
TEST_F(RealPlugin, ABackupPassReachesTheWindowInTheOrderItWasSent) {
    harness.start();
    selectedDrive("a", spec("KRE2301000011"));
    const fs::path target = open("a")->mountPoint() / "Backup";
    fs::create_directories(target);
    TestFolder elsewhere;
    const fs::path photos = elsewhere.path() / "Photos";
    fs::create_directories(photos);
    for (const char* name : {"alps.jpg", "beach.jpg", "city.jpg", "dunes.jpg"}) {
        std::ofstream(photos / name) << "picture of " << name;
    }
    Recorder window;
    QObject::connect(&harness.router(), &ApiRouter::processMessageUpdated, &window, &Recorder::push,
                     Qt::QueuedConnection);
    std::promise<void> answered;
    constexpr int64_t kPass = 4711;
    QObject::connect(
        &harness.router(), &ApiRouter::responseQueryMethod, &window,
        [&](int64_t id, QString, QString) {
            if (id == kPass) answered.set_value();
        },
        Qt::DirectConnection);

    Json::Value pair;
    pair["source"] = photos.string();
    pair["target"] = target.string();
    pair["sn"] = "KRE2301000011";
    Json::Value pairs(Json::arrayValue);
    pairs.append(pair);
    Json::Value request;
    request["method"] = "autoBackupFiles";
    request["params"].append(routerjson::write(pairs));
    ASSERT_EQ(
        harness.router().cefQueryRequest(QString::fromStdString(routerjson::write(request)), kPass),
        0);
    // The GUI thread runs no events until the pass has answered.
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto ended = [&] {
        bool finished = false;
        for (const Push& push : window.pushes()) {
            const Json::Value p = json(push.text);
            if (push.event == "dataChanged") finished = p["datas"]["status"] == 2;
            if (finished && p["type"] == "UpdateBackupInfo" && p["datas"]["backupStatus"] == 2)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, 30000));
    EXPECT_EQ(harness.recorder.replyTo(kPass)->text, envelope(0, "null", "Async Request Message"));

    // The bar as the page sets it.
    std::vector<std::string> trail;
    int last = 0;
    bool between = false;
    for (const Push& push : window.pushes()) {
        const Json::Value p = json(push.text);
        const Json::Value& d = p["datas"];
        int percent = -1;
        if (push.event == "dataChanged") {
            const int total = d["total"].asInt();
            percent = d["percent"].asInt() * 100 / (total > 0 ? total : 100);
        } else if (p["type"] == "UpdateBackupInfo" && d["backupStatus"] == 1 &&
                   d["backupTotal"].asInt() > 0) {
            percent = d["backupCurrent"].asInt() * 100 / d["backupTotal"].asInt();
            between = between || (percent > 0 && percent < 100);
        }
        if (percent < 0) continue;
        trail.push_back(push.event.toStdString() + " " + p["type"].asString() + " " +
                        std::to_string(percent));
        EXPECT_GE(percent, last) << testing::PrintToString(trail);
        last = percent;
    }
    EXPECT_TRUE(between) << testing::PrintToString(trail);
    EXPECT_EQ(last, 100) << testing::PrintToString(trail);
}

TEST_F(RealPlugin, AFullScanWhoseDriveIsPulledEndsAsFailed) {
    // The scan's two-second ticks pass at once.
    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    harness.start();
    selectedDrive("a", spec("KRE2301000008"));
    drivesim::Fault pull;
    pull.kind = "test-unit-ready";
    pull.detachAfter = 3;  // the scan finds its drive at three ticks, then it is gone
    ASSERT_TRUE(open("a")->addFault(pull));

    EXPECT_EQ(harness.ask(R"({"method":"diskScan","params":[1]})"),
              envelope(200111, "null", "Async Request Message"));
    EXPECT_FALSE(open("a")->info().attached);
    Json::Value last;
    for (const Push& push : harness.recorder.pushes()) {
        if (push.event == "dataChanged") last = json(push.text);
    }
    EXPECT_EQ(last["code"], 200111) << routerjson::write(last);
    EXPECT_EQ(last["type"], 2);
    EXPECT_EQ(last["datas"]["status"], 2);
    EXPECT_LT(last["datas"]["percent"].asInt(), 100);
}

TEST_F(RealPlugin, TheFirmwareTheCheckOffersIsWhatTheDriveTakes) {
    // The erase's and the update's settle times pass at once.
    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    harness.start();
    drivesim::DriveSpec first = spec("KRE2301000006");
    first.firmwareVersion = "KRV70B07";
    const int n = selectedDrive("a", first);
    const Json::Value offer =
        json(harness.ask(R"({"method":"checkFwUpgrade","params":["V1.4.9","1TB","KRV70B07"]})"));
    ASSERT_EQ(offer["datas"]["status"], 1) << routerjson::write(offer);
    const Json::Value& info = offer["datas"]["versionInfo"];
    EXPECT_EQ(info["version"], "V1.4.10");
    EXPECT_EQ(info["display"], "KRV70002");

    const std::string update = R"({"method":"updateFw","params":[")" + info["url"].asString() +
                               "\"," + std::to_string(n) + "]}";
    EXPECT_EQ(harness.ask(update), envelope(100102, "null", "Async Request Message"));
    EXPECT_EQ(open("a")->info().bridgeVersion, "V1.04.10");
    EXPECT_EQ(open("a")->info().firmwareImageBytes, 837120u - 1536u);
}

TEST_F(RealPlugin, DrivesPulledAndPluggedIn) {
    auto watch = platform::openDeviceWatch();
    ASSERT_TRUE(watch.ok()) << watch.status.message;
    harness.start();
    const int n = selectedDrive("a", spec("KRE2301000004"));
    create("b", spec("KRE2301000005"));
    // As the frameless window does: a volume gone is a removal, one mounted an arrival.
    auto waitFor = [&](platform::DeviceEventKind kind) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& event : watch.value->takeEvents()) {
                    if (event.kind == kind) return true;
                }
                return false;
            },
            30000);
    };
    const auto removal = [](const std::string& rest) {
        return R"({"code":0,"datas":{"remove":)" + rest +
               R"(,"status":0},"message":"Device Notify Message","time":"2024.03.05 06:07:08.009","timeUsed":0,"type":"DeviceChange"})"
               "\n";
    };
    watch.value->takeEvents();

    // Another drive leaves: the selection stays.
    ASSERT_TRUE(open("b")->detach());
    ASSERT_TRUE(waitFor(platform::DeviceEventKind::VolumeRemoved));
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(harness.recorder.pushes().back().text,
              removal(R"(0,"removeIndex":-1,"sn":"KRE2301000004")"));

    // The selected drive leaves: it is deselected and named.
    ASSERT_TRUE(open("a")->detach());
    ASSERT_TRUE(waitFor(platform::DeviceEventKind::VolumeRemoved));
    harness.router().onWindowDeviceChange(0);
    EXPECT_EQ(harness.recorder.pushes().back().text,
              removal("1,\"removeIndex\":" + std::to_string(n) + ",\"sn\":\"KRE2301000004\""));
    EXPECT_EQ(harness.ask(R"({"method":"getTargetPhysicalDisk"})"),
              envelope(0, R"({"targetIndex":-1})", "Async Request Message"));

    // It comes back.
    ASSERT_TRUE(open("a")->attach());
    ASSERT_TRUE(waitFor(platform::DeviceEventKind::VolumeAdded));
    harness.router().onWindowDeviceChange(1);
    EXPECT_EQ(
        harness.recorder.pushes().back().text,
        R"({"code":0,"datas":{"remove":0,"status":1},"message":"Device Notify Message","time":"2024.03.05 06:07:08.009","timeUsed":0,"type":"DeviceChange"})"
        "\n");
    const Json::Value list = json(harness.ask(R"({"method":"getLocalDiskInfo"})"));
    ASSERT_EQ(list["datas"].size(), 1u);
    EXPECT_EQ(list["datas"][0]["SerialNo"], "KRE2301000004");
}

}  // namespace
}  // namespace routertest
