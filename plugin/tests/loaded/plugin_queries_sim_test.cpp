// The plugin as the manager loads it, and its queries and short commands on
// simulated drives behind the real device library.
#include <QJsonArray>
#include <QJsonObject>
#include <fstream>
#include <thread>

#include "drivesim/iso_image.h"
#include "loaded_plugin.h"
#include "platform/registry.h"

namespace loadedtest {
namespace {

namespace fs = std::filesystem;

using PluginQueries = LoadedPlugin;

// Builds a spec with only the serial and the password set. Passing {} leaves the drive without a
// password, while a given password makes getDiskStatus report IsLock 1 until loginDisk is called
// with it.
drivesim::DriveSpec driveWith(const std::string& serial, std::optional<std::string> password) {
    drivesim::DriveSpec spec;
    spec.serial = serial;
    spec.password = std::move(password);
    return spec;
}

TEST_F(PluginQueries, TheManagerLoadsThePluginByItsName) {
    // The manager reads the metadata from the plugin file itself, so these checks fail for any
    // build whose name, class or interface id differs from what the router looks up.
    const QJsonObject meta = loader->metaData();
    EXPECT_EQ(meta["IID"].toString(), "SSD.Plugin.InterfacePlugin");
    EXPECT_EQ(meta["className"].toString(), "PluginZUZU");
    const QJsonObject data = meta["MetaData"].toObject();
    EXPECT_EQ(data["name"].toString(), "Diskleaf");
    EXPECT_EQ(data["date"].toString(), "2023/05/20");
    EXPECT_EQ(data["version"].toString(), "1.0.0");
    EXPECT_EQ(data["desc"].toString(), QString::fromUtf8("这是一个插件ZUZU"));
    EXPECT_EQ(data["dependencies"].toArray(), QJsonArray());
    EXPECT_TRUE(data.contains("author"));

    // Asking the manager again gives back the object the fixture cast and connected, so every call
    // in the test goes to that one plugin object.
    EXPECT_EQ(QtPluginsManager::getInstance()->getPlugin("Diskleaf")->instance(), object);
    EXPECT_STREQ(object->metaObject()->className(), "PluginZUZU");
    for (const char* name : {"PluginZUZU", "InterfacePlugin", "SSD.Plugin.InterfacePlugin"}) {
        EXPECT_NE(object->qt_metacast(name), nullptr) << name;
    }
    // A cast by the short interface name and a cast by the interface id reach the same pointer.
    EXPECT_EQ(object->qt_metacast("InterfacePlugin"), object->qt_metacast(InterfacePlugin_iid));
    EXPECT_EQ(query("getVersion"), "0");
}

TEST_F(PluginQueries, AProtectedDriveSelectedUnlockedAndRenamed) {
    const int n = create("a", driveWith("KRE2301000001", "Geheim-42"));
    const Json::Value list = json(query("getLocalDiskInfo"));
    EXPECT_EQ(message, "Query Disk Info Success");
    // One created drive gives a list of one entry whose PhysicalNumber is the number create
    // returned. getCacheDiskInfo then returns that same list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["PhysicalNumber"], n);
    EXPECT_EQ(list[0]["SerialNo"], "KRE2301000001");
    EXPECT_EQ(json(query("getCacheDiskInfo")), list);

    // Each query clears message first, so each message check sees only the text of the query just
    // before it.
    EXPECT_EQ(json(query("SetTargetPhysicalDisk", {n}))["ErrorCode"], 0);
    EXPECT_EQ(message, "Set TargetPhysical Disk Success");
    EXPECT_EQ(json(query("getTargetPhysicalDisk"))["targetIndex"], n);
    EXPECT_EQ(json(query("getTargetPhysicalSN"))["targetSN"], "KRE2301000001");

    const Json::Value locked = json(query("getDiskStatus"));
    EXPECT_EQ(locked["ErrorCode"], 0);
    EXPECT_EQ(locked["IsLock"].asInt(), 1);
    // A wrong password answers 200133 and leaves the drive locked. Only the right one unlocks it,
    // and getDiskStatus follows the drive's state.
    EXPECT_EQ(json(query("loginDisk", {QString("falsch")}))["ErrorCode"], 200133);
    EXPECT_TRUE(open("a")->info().locked);
    EXPECT_EQ(json(query("loginDisk", {QString("Geheim-42")}))["ErrorCode"], 0);
    EXPECT_FALSE(open("a")->info().locked);
    EXPECT_EQ(json(query("getDiskStatus"))["IsLock"].asInt(), 0);

    // The new name is written to the drive and comes back as userinfo in the status.
    EXPECT_EQ(json(query("modedifyDevName", {QString("Reise")}))["ErrorCode"], 0);
    EXPECT_EQ(open("a")->info().deviceName, "Reise");
    EXPECT_EQ(json(query("getDiskStatus"))["userinfo"], "Reise");
}

TEST_F(PluginQueries, WhatThePageReadsOfTheSelectedDrive) {
    const int n = create("a", driveWith("KRE2301000002", {}));
    select(n);

    const Json::Value refreshed = json(query("getRefreshDiskInfo", {n}));
    EXPECT_EQ(refreshed["ErrorCode"], 0);
    EXPECT_EQ(message, "Query Refresh Disk Info Success");

    const Json::Value smart = json(query("getSmartLogInfo", {2052, 0}));
    EXPECT_EQ(smart["ErrorCode"], 0);
    EXPECT_GT(smart["data"].size(), 0u);
    EXPECT_EQ(message, "Query SMART Info Success");

    // The default path is the drive's mount point with a trailing slash.
    EXPECT_EQ(query("getDefaultPath"), open("a")->mountPoint().string() + "/");

    // The refresh task sends the drive's state without being asked.
    EXPECT_TRUE(waitForDiskInfo(0, [](const Json::Value& v) { return v["ErrorCode"] == 0; }));

    // The system information of the reload after the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !query("getSystemInfo").empty(); }, 30000));
    // getSystemInfo answers empty until the reload after the selection has gathered it, hence the
    // wait above.
    const std::string facts = query("getSystemInfo");
    EXPECT_TRUE(json(facts).isArray());
    EXPECT_NE(facts.find("System_Summary"), std::string::npos);
    EXPECT_EQ(message, "Query System Info Success");

    // No scan has run for this serial, so the second entry, mode 1, has an empty lastTime.
    const Json::Value times = json(query("getLatestDiskScanTime", {QString("KRE2301000002")}));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[1]["mode"], 1);
    EXPECT_EQ(times[1]["lastTime"], "");
}

TEST_F(PluginQueries, TheToolStartsAndTheDriveIsEjected) {
    // The drive exists but is not selected, so openVaultora refuses with 200111.
    const int n = create("a", driveWith("KRE2301000003", {}));
    // No drive selected: nothing starts, and the page is told.
    EXPECT_EQ(command("openVaultora", {QString("")}), 200111);

    // A stand-in tool on the drive's CD-ROM area notes that it ran, and runs
    // on as the tool does (until its notes go with the test's folder).
    TestFolder notes;
    // The script appends its path to this marker file and then loops while the file exists, at
    // most 600 rounds of 0.05 s (30 s). It stops once the marker's folder is removed.
    const fs::path marker = notes.path() / "started";
    ScopedEnv markerEnv("VAULTORA_TEST_MARKER", marker.string());
    ASSERT_TRUE(drivesim::writeCdArea(
        open("a")->cdromImagePath(),
        drivesim::makeIsoImage({{"Vaultora;1",
                                 "#!/bin/sh\necho \"$0\" >> \"$VAULTORA_TEST_MARKER\"\n"
                                 "i=0\nwhile [ -e \"$VAULTORA_TEST_MARKER\" ] && [ $i -lt 600 ]; "
                                 "do sleep 0.05; i=$((i + 1)); done\n",
                                 ""}})));
    select(n);

    // Once the drive is selected, the tool runs from the CD-ROM area, and its marker shows up
    // within 10 s.
    EXPECT_EQ(command("openVaultora", {QString("")}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, 10000));

    EXPECT_EQ(command("testInterface"), 0);
    EXPECT_FALSE(
        platform::registry::readString("SOFTWARE\\Brevant", "diskScan").value_or("").empty());

    // The drive is detached after the eject, so the next list holds no drives and reads as JSON
    // null with a newline.
    EXPECT_EQ(json(query("removeUsbDisk", {n}))["ErrorCode"], 0);
    EXPECT_EQ(message, "Remove Disk Success");
    EXPECT_FALSE(open("a")->info().attached);
    EXPECT_EQ(query("getLocalDiskInfo"), "null\n");
}

// With nothing running, stop and setStop both succeed. An unknown command returns 300100, and an
// unknown query answers empty and sets code to 300100. None of these emits a record.
TEST_F(PluginQueries, StopWithNothingRunning) {
    EXPECT_EQ(command("stop"), 0);
    EXPECT_EQ(query("setStop"), "{\"ErrorCode\":0,\"errorMsg\":\"stop success\"}");
    EXPECT_EQ(command("noSuchCommand"), 300100);
    EXPECT_EQ(query("noSuchQuery"), "");
    EXPECT_EQ(code, 300100);
    EXPECT_TRUE(recorder.records().empty());
}

}  // namespace
}  // namespace loadedtest
