// A manual backup pass on the scripted device: its records, notifications and
// states, the refusals before anything is copied, and how the device's answer
// and progress reach the remembered pairs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/plugin_settings.h"
#include "platform/atomic_file.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

struct Outline {
    int status, code, percent;
    bool operator==(const Outline& o) const {
        return status == o.status && code == o.code && percent == o.percent;
    }
};
std::ostream& operator<<(std::ostream& out, const Outline& o) {
    return out << "{" << o.status << "," << o.code << "," << o.percent << "}";
}

class BackupPass : public PluginTest {
  protected:
    // The selected drive's volume is the folder "drive".
    BackupPass() {
        for (const char* name : {"Photos", "Docs", "Music", "drive"}) {
            fs::create_directories(dir(name).toStdString());
        }
        device.set("getDefaultPath", dir("drive").toStdString() + "/");
    }
    QString dir(const std::string& name) const {
        return QString::fromStdString((data_.path() / name).string());
    }
    static QString list(const std::vector<std::pair<QString, QString>>& pairs) {
        QJsonArray items;
        for (const auto& [source, target] : pairs) {
            items.append(QJsonObject{{"source", source}, {"target", target}});
        }
        return QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact));
    }
    // Every record of the pass as status, code and percent; all are of type 4.
    std::vector<Outline> outline() {
        std::vector<Outline> out;
        for (const auto& r : records()) {
            EXPECT_EQ(r.type, 4);
            EXPECT_EQ(r.total, 100);
            EXPECT_EQ(r.event, "dataChanged");
            out.push_back({r.status, r.code, r.percent});
        }
        return out;
    }
    // The text of the last notification of a type.
    QString lastOf(const QString& type) {
        const auto all = notifications();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->first == type) return it->second;
        }
        return {};
    }
    QJsonArray history() { return jsonArray(query("getBackupFolderList", {QString("SN3")})); }
    QJsonObject state() { return jsonObject(query("getBackupInfo", {QString("SN3")})); }
    // The device's answer: the list it was given, each item with its status.
    void answerWith(std::vector<int> statuses) {
        device.backupAnswer = [statuses](const std::string& list) {
            QJsonArray items = jsonArray(list);
            for (int i = 0; i < items.size(); ++i) {
                QJsonObject item = items[i].toObject();
                item["status"] = statuses.at(i);
                item.remove("errMsg");
                items[i] = item;
            }
            return QJsonDocument(items).toJson().toStdString();
        };
    }

  private:
    TestFolder data_;
};

TEST_F(BackupPass, AnEmptyListReachesTheDeviceAndEndsFinished) {
    make();
    selectDrive();
    device.set("autoBackupFiles", "[\n]\n");
    EXPECT_EQ(command("autoBackupFiles", {QString("[]")}), 0);
    EXPECT_TRUE(device.called("autoBackupFiles([])"));
    EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {2, 0, 100}}));
    EXPECT_EQ(records()[0].message, "process start [data magration]");
    EXPECT_EQ(records()[1].message, "process finished [data magration]");
    // It ends once the answer is applied: nothing holds the bar at 100 %.
    EXPECT_EQ(records()[1].time, "00:00");
    EXPECT_EQ(state()["backupStatus"], 2);
    const auto posted = this->posted("UpdateBackupInfo");
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(jsonObject(posted.back())["backupStatus"], 2);
    EXPECT_EQ(jsonObject(posted.back())["code"], 0);
    EXPECT_EQ(jsonObject(posted.back())["defaultPath"], dir("drive") + "/");
}

TEST_F(BackupPass, RecordedCopiedAndApplied) {
    make();
    selectDrive();
    clock->epoch = 1'700'000'000'777;
    device.backupSteps = {{9, 1, 30, 1}, {9, 3, 20, 2}, {9, 9, 0, 3}};
    answerWith({0, 200139, 100101});
    const QString pairs = list(
        {{dir("Photos"), dir("drive")}, {dir("Docs"), dir("drive")}, {dir("Music"), dir("drive")}});
    // An item that failed makes the pass a failure.
    EXPECT_EQ(command("autoBackupFiles", {pairs}), 200139);

    // The run list the device received: the pairs under their ids, to be copied.
    const auto calls = device.calls();
    const auto call = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("autoBackupFiles(", 0) == 0;
    });
    ASSERT_NE(call, calls.end());
    const QJsonArray runList = jsonArray(call->substr(16, call->size() - 17));
    ASSERT_EQ(runList.size(), 3);
    // Each source and target as the pass checked them: descriptors the pass held open.
    QJsonObject docs = runList[1].toObject();
    EXPECT_TRUE(docs.take("sourceOpened").toString().startsWith("/proc/self/fd/")) << call->c_str();
    EXPECT_TRUE(docs.take("targetOpened").toString().startsWith("/proc/self/fd/")) << call->c_str();
    EXPECT_EQ(docs, (QJsonObject{{"ID", 2},
                                 {"source", dir("Docs")},
                                 {"target", dir("drive")},
                                 {"status", -1},
                                 {"errMsg", ""}}));

    // Each item keeps its outcome; the last copy's time is stored.
    const QJsonArray h = history();
    ASSERT_EQ(h.size(), 3);
    EXPECT_EQ(h[0].toObject()["errMsg"], "backup success");
    EXPECT_EQ(h[1].toObject()["errMsg"], "backup status exception");
    EXPECT_EQ(h[1].toObject()["status"], 200139);
    EXPECT_EQ(h[2].toObject()["errMsg"], "user stop");
    EXPECT_EQ(readRegistryValue("SN3_backup", ""), "1700000000777");
    EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {2, 200139, 100}}));
    // No wait for the items that did not copy, nor for a short pass.
    EXPECT_EQ(records().back().time, "00:00");
    const QJsonObject s = state();
    EXPECT_EQ(s["backupStatus"], 2);
    EXPECT_EQ(s["backupTotal"], 9);
    EXPECT_EQ(s["backupCurrent"], 9);
    EXPECT_EQ(s["finishCount"], 3);
    EXPECT_EQ(s["totalCount"], 3);
    EXPECT_EQ(s["currentBackupItem"], 3);
    EXPECT_EQ(s["currentBackupSource"], dir("Music"));
    EXPECT_EQ(s["lastTime"], "1700000000777");
    // The state at the start, once during the copy (the clock stood still),
    // after the copy, while applying, at the end state and with the last record.
    EXPECT_EQ(posted("UpdateBackupInfo").size(), 6u);
}

// A drive's state tells its own last pass, never another drive's; a drive
// without a pass in this run tells none.
TEST_F(BackupPass, EachDrivesStateTellsItsOwnLastPass) {
    make();
    selectDrive();
    device.backupSteps = {{9, 9, 0, 1}};
    answerWith({0});
    EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 0);
    // The next pass is another drive's.
    device.set("getTargetSerialNumber", "SN4");
    device.backupSteps = {{4, 1, 0, 2}, {4, 3, 0, 3}};
    answerWith({0, 0});
    EXPECT_EQ(command("autoBackupFiles",
                      {list({{dir("Docs"), dir("drive")}, {dir("Music"), dir("drive")}})}),
              0);

    struct {
        const char* serial;
        int status, total, current, finished, items, item;
        QString source;
    } cases[] = {
        {"SN3", 2, 9, 9, 1, 1, 1, dir("Photos")},
        {"SN4", 2, 4, 3, 2, 2, 3, dir("Music")},
        {"SN5", 0, 0, 0, 0, 0, -1, ""},
    };
    const auto expectStates = [this](const auto& rows) {
        for (const auto& c : rows) {
            SCOPED_TRACE(c.serial);
            const QJsonObject s = jsonObject(query("getBackupInfo", {QString(c.serial)}));
            EXPECT_EQ(s["backupStatus"], c.status);
            EXPECT_EQ(s["backupTotal"], c.total);
            EXPECT_EQ(s["backupCurrent"], c.current);
            EXPECT_EQ(s["finishCount"], c.finished);
            EXPECT_EQ(s["totalCount"], c.items);
            EXPECT_EQ(s["currentBackupItem"], c.item);
            EXPECT_EQ(s["currentBackupSource"], c.source);
        }
    };
    expectStates(cases);

    // A pair recorded for the first drive starts its counts again, not those
    // of the drive that ran last.
    const QString pair = QString("[{\"source\":\"%1\",\"target\":\"%2\",\"sn\":\"SN3\"}]")
                             .arg(dir("Docs"), dir("drive"));
    EXPECT_EQ(query("addBackupInfo", {pair}), "{\"ErrorCode\":0}");
    cases[0] = {"SN3", 2, 0, 0, 0, 0, -1, ""};
    expectStates(cases);
}

// The pass's code is its first failed or refused item's; a stop is no failure.
// A failed pass ends at the share of files it copied.
TEST_F(BackupPass, ThePassEndsWithTheFirstFailureOfItsItems) {
    make();
    selectDrive();
    const struct {
        std::vector<int> statuses;
        int code;
        int percent;
    } cases[] = {
        {{0, 0}, 0, 100},           {{0, 200139}, 200139, 50}, {{200138, 200139}, 200138, 50},
        {{100101, 100101}, 0, 100}, {{0, 100101}, 0, 100},
    };
    device.backupSteps = {{8, 2, 9, 1}, {8, 4, 9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clearRecords();
        answerWith(c.statuses);
        EXPECT_EQ(command("autoBackupFiles",
                          {list({{dir("Photos"), dir("drive")}, {dir("Docs"), dir("drive")}})}),
                  c.code);
        EXPECT_EQ(outline().back(), (Outline{2, c.code, c.percent}));
        const auto posted = this->posted("UpdateBackupInfo");
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(jsonObject(posted.back())["code"], c.code);
    }
}

// A pair whose copy passed over files shows them, with why, in the history
// until it is copied again; the pass ends with the item's 200139.
TEST_F(BackupPass, FilesAPairsCopyPassedOverAreInItsHistory) {
    make();
    selectDrive();
    device.backupAnswer = [](const std::string& list) {
        QJsonArray items = jsonArray(list);
        QJsonObject item = items[0].toObject();
        item["status"] = 200139;
        item["failed"] =
            QJsonArray{QJsonObject{{"path", "/home/u/Photos/a:b.jpg"},
                                   {"reason", "the target's file system cannot hold this name"}},
                       QJsonObject{{"path", "/home/u/Photos/secret"},
                                   {"reason", "cannot be read: Permission denied"}}};
        item["failedCount"] = 2;
        item["leftCount"] = 5;
        items[0] = item;
        return QJsonDocument(items).toJson().toStdString();
    };
    const QString pairs = list({{dir("Photos"), dir("drive")}});
    EXPECT_EQ(command("autoBackupFiles", {pairs}), 200139);
    QJsonObject pair = history()[0].toObject();
    EXPECT_EQ(pair["status"], 200139);
    EXPECT_EQ(pair["failedCount"], 2);
    EXPECT_EQ(pair["leftCount"], 5);
    const QJsonArray failed = pair["failed"].toArray();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].toObject()["path"], "/home/u/Photos/a:b.jpg");
    EXPECT_EQ(failed[1].toObject()["reason"], "cannot be read: Permission denied");
    // The page was told the new history.
    const auto histories = posted("UpdateBackupHistoryList");
    ASSERT_FALSE(histories.empty());
    EXPECT_TRUE(jsonArray(histories.back().toStdString())[0].toObject().contains("failed"));

    answerWith({0});
    EXPECT_EQ(command("autoBackupFiles", {pairs}), 0);
    pair = history()[0].toObject();
    EXPECT_EQ(pair["errMsg"], "backup success");
    EXPECT_FALSE(pair.contains("failed"));
    EXPECT_FALSE(pair.contains("failedCount"));
    EXPECT_FALSE(pair.contains("leftCount"));
}

TEST_F(BackupPass, ProgressFindsItemsByTheirIds) {
    make();
    selectDrive();
    // Pairs known from before get their old ids, so list positions and ids differ.
    remember(dir("Music"), dir("drive"), "SN3");
    Gate copying;
    device.holdBackup = &copying;
    device.backupSteps = {{6, 1, 9, 2}, {6, 2, 9, 2}, {6, 4, 9, 1}};
    answerWith({0, 0, 0});
    const int historyBefore = notificationCount("UpdateBackupHistoryList");
    std::thread pass([&] {
        command("autoBackupFiles", {list({{dir("Photos"), dir("drive")},
                                          {dir("Docs"), dir("drive")},
                                          {dir("Music"), dir("drive")}})});
    });
    copying.waitEntered();

    // Photos is id 2, Docs 3 and Music 1: id 1 is being copied, id 2 is through.
    const QJsonObject s = state();
    EXPECT_EQ(s["currentBackupItem"], 1);
    EXPECT_EQ(s["currentBackupSource"], dir("Music"));
    EXPECT_EQ(s["backupCurrent"], 4);
    EXPECT_EQ(s["backupTotal"], 6);
    EXPECT_EQ(s["finishCount"], 1);
    EXPECT_EQ(s["backupStatus"], 1);
    EXPECT_EQ(s["totalCount"], 3);
    const QJsonArray during = history();
    ASSERT_EQ(during.size(), 3);
    EXPECT_EQ(during[0].toObject()["ID"], 1);
    EXPECT_EQ(during[0].toObject()["status"], -1);
    EXPECT_EQ(during[1].toObject()["status"], 0);
    EXPECT_EQ(during[2].toObject()["status"], -1);
    // Two lists at the start, one for each item begun; a repeated item sends none.
    EXPECT_EQ(notificationCount("UpdateBackupHistoryList") - historyBefore, 4);

    copying.open();
    pass.join();
    for (const auto& item : history()) EXPECT_EQ(item.toObject()["status"], 0);
}

// Recording pairs resets the pass state, also while a pass runs: the pass
// keeps its own items, so what it copied still reaches the remembered pairs.
TEST_F(BackupPass, RecordingPairsDuringAPassResetsItsStateAndLosesNothing) {
    make();
    selectDrive();
    Gate copying;
    device.holdBackup = &copying;
    device.backupSteps = {{6, 2, 9, 1}};
    answerWith({0});
    std::thread pass([&] {
        EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 0);
    });
    copying.waitEntered();
    EXPECT_EQ(state()["totalCount"], 1);
    EXPECT_EQ(state()["backupCurrent"], 2);

    const QJsonArray pair{
        QJsonObject{{"source", dir("Docs")}, {"target", dir("drive")}, {"sn", "SN3"}}};
    EXPECT_EQ(query("addBackupInfo", {QString::fromUtf8(QJsonDocument(pair).toJson())}),
              "{\"ErrorCode\":0}");
    const QJsonObject reset = state();
    EXPECT_EQ(reset["backupTotal"], 0);
    EXPECT_EQ(reset["backupCurrent"], 0);
    EXPECT_EQ(reset["finishCount"], 0);
    EXPECT_EQ(reset["totalCount"], 0);
    EXPECT_EQ(reset["currentBackupItem"], -1);
    EXPECT_EQ(reset["backupStatus"], 1);  // the pass still runs

    copying.open();
    pass.join();
    const QJsonArray after = history();
    ASSERT_EQ(after.size(), 2);
    for (const auto& item : after) EXPECT_EQ(item.toObject()["status"], 0);
    EXPECT_EQ(after[0].toObject()["source"], dir("Photos"));
    EXPECT_EQ(state()["backupStatus"], 2);
}

TEST_F(BackupPass, MissingFoldersRefuseTheWholePass) {
    make();
    selectDrive();
    const QString gone1 = dir("gone-1"), gone2 = dir("gone-2");
    const struct {
        const char* what;
        std::vector<std::pair<QString, QString>> pairs;
        int code;
        std::vector<QString> paths;
        std::vector<int> statuses;
    } cases[] = {
        {"a target missing",
         {{dir("Photos"), dir("drive")}, {dir("Docs"), gone1}, {dir("Music"), dir("drive")}},
         300115,
         {gone1},
         {-1, 300115, -1}},
        {"a target missing on the drive",
         {{dir("Photos"), dir("drive") + "/gone"}},
         200138,
         {dir("drive") + "/gone"},
         {200138}},
        {"a source, then a target",
         {{gone1, dir("drive")}, {dir("Docs"), gone2}},
         300115,
         {gone1, gone2},
         {300114, 300115}},
        {"both, then a source",
         {{gone1, gone2}, {gone2, dir("drive")}},
         300114,
         {gone1, gone2, gone2},
         {300116, 300114}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearRecords();
        const int before = notificationCount("BackupExpection");
        EXPECT_EQ(command("autoBackupFiles", {list(c.pairs)}), c.code);
        EXPECT_EQ(device.count("autoBackupFiles"), 0);

        ASSERT_EQ(notificationCount("BackupExpection"), before + 1);
        const QString report = lastOf("BackupExpection");
        QJsonArray paths;
        for (const QString& p : c.paths) paths.append(p);
        EXPECT_EQ(jsonObject(report), (QJsonObject{{"path", paths}, {"status", c.code}}));
        EXPECT_TRUE(report.startsWith("{\n   \"path\" : [")) << report.toStdString();

        EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {7, c.code, 0}}));
        EXPECT_EQ(records().back().message, "invalid file path [data magration]");
        const QJsonArray runList = records().back().extra.toJsonArray();
        ASSERT_EQ(runList.size(), static_cast<int>(c.statuses.size()));
        for (int i = 0; i < runList.size(); ++i) {
            EXPECT_EQ(runList[i].toObject()["status"], c.statuses[i]);
        }
        // Stored with the statuses: the pairs that are there were not started.
        for (const auto& item : history()) {
            const QJsonObject o = item.toObject();
            for (size_t i = 0; i < c.pairs.size(); ++i) {
                if (o["source"] == c.pairs[i].first && o["target"] == c.pairs[i].second) {
                    EXPECT_EQ(o["status"], c.statuses[i]);
                }
            }
        }
        EXPECT_EQ(state()["backupStatus"], 3);
    }
}

// What the folder picker refuses is refused wherever folders come from the
// page: a pass copies nothing, a recorded pair keeps the refusal as status.
TEST_F(BackupPass, FoldersThePickerRefusesAreRefusedEverywhere) {
    make();
    const fs::path drive = dir("drive").toStdString();
    fs::create_directories(drive / "inner");
    fs::create_directories(dir("mounted").toStdString());
    fs::create_symlink(dir("Docs").toStdString(), drive / "escape");
    mountPoints = {"/", dir("mounted").toStdString()};
    const QString photos = dir("Photos");
    const QString onDrive = QString::fromStdString((drive / "backup").string());
    fs::create_directories(onDrive.toStdString());
    const struct {
        const char* what;
        QString source, target;
        int code;
        QString reported;  // the path named in the report
        bool selected = true;
    } cases[] = {
        {"a source on the drive", QString::fromStdString((drive / "inner").string()), onDrive,
         300114, QString::fromStdString((drive / "inner").string())},
        {"the drive itself as source", dir("drive"), dir("Docs"), 300114, dir("drive")},
        {"the root as source", "/", onDrive, 300114, "/"},
        {"a mount root as source", dir("mounted"), onDrive, 300114, dir("mounted")},
        {"a system folder", "/etc", onDrive, 300118, "/etc"},
        {"a system folder reached by dots", photos + "/../../../../../../../../etc", onDrive,
         300118, photos + "/../../../../../../../../etc"},
        {"a target off the drive", photos, dir("Docs"), 300115, dir("Docs")},
        {"a target linked off the drive", photos,
         QString::fromStdString((drive / "escape").string()), 300115,
         QString::fromStdString((drive / "escape").string())},
        {"no drive selected", photos, onDrive, 300115, onDrive, false},
        // A zero byte would end the path early and name another folder.
        {"a source holding a zero byte", photos + QChar(0) + "/../Docs", onDrive, 300107,
         photos + QChar(0) + "/../Docs"},
        {"a target holding a zero byte", photos, onDrive + QChar(0) + "x", 300107,
         onDrive + QChar(0) + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query("SetTargetPhysicalDisk", {c.selected ? 3 : -1});
        if (c.selected) query("getLocalDiskInfo");
        clearRecords();
        const int before = notificationCount("BackupExpection");
        EXPECT_EQ(command("autoBackupFiles", {list({{c.source, c.target}})}), c.code);
        EXPECT_EQ(device.count("autoBackupFiles"), 0);
        EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {7, c.code, 0}}));
        ASSERT_EQ(notificationCount("BackupExpection"), before + 1);
        EXPECT_EQ(jsonObject(lastOf("BackupExpection")),
                  (QJsonObject{{"path", QJsonArray{c.reported}}, {"status", c.code}}));

        const QJsonArray pair{
            QJsonObject{{"source", c.source}, {"target", c.target}, {"sn", "SN3"}}};
        EXPECT_EQ(query("addBackupInfo", {QString::fromUtf8(QJsonDocument(pair).toJson())}),
                  "{\"ErrorCode\":" + std::to_string(c.code) + "}");
    }
    for (const auto& item : history()) EXPECT_NE(item.toObject()["status"], 0);

    // The pair the rules allow is copied.
    query("SetTargetPhysicalDisk", {3});
    answerWith({0});
    EXPECT_EQ(command("autoBackupFiles", {list({{photos, onDrive}})}), 0);
    EXPECT_EQ(device.count("autoBackupFiles"), 1);
}

// A pair the folder rules refuse (one remembered before the rules held, or
// one in the page's list) is reported and passed over; the others are
// copied, and the pass ends with the refusal's code.
TEST_F(BackupPass, ARefusedPairStandsAloneAndTheOthersAreCopied) {
    // Remembered before: /etc as source, the drive as target; and a good pair.
    const std::string drive = dir("drive").toStdString();
    ASSERT_TRUE(platform::writeFileAtomic(
        programFolder() / "Config" / "BackupFoldList.txt",
        "1,/etc," + drive + ",0,SN3\n2," + dir("Photos").toStdString() + "," + drive + ",0,SN3\n"));
    make();
    selectDrive();
    answerWith({0, 0});
    device.backupSteps = {{4, 4, 0, 2}};  // the good pair's files, all copied
    ASSERT_EQ(query("setBackupMode", {QString("1")}), "{\"ErrorCode\":0}");
    for (int i = 0; i < 20; ++i) plugin->handleTimeout();
    plugin->wait();
    ASSERT_EQ(notificationCount("AutoBackupFiles"), 1);

    const auto copied = [&](int passes) {
        std::vector<QJsonArray> lists;
        for (const std::string& call : device.calls()) {
            if (call.rfind("autoBackupFiles(", 0) == 0) {
                lists.push_back(jsonArray(call.substr(16, call.size() - 17)));
            }
        }
        EXPECT_EQ(lists.size(), size_t(passes));
        return lists.empty() ? QJsonArray() : lists.back();
    };
    QJsonArray runList = copied(1);
    ASSERT_EQ(runList.size(), 1);
    EXPECT_EQ(runList[0].toObject()["ID"], 2);
    EXPECT_EQ(runList[0].toObject()["source"], dir("Photos"));
    // Read from the folder the pass checked, though the refused pair came first.
    EXPECT_TRUE(runList[0].toObject()["sourceOpened"].toString().startsWith("/proc/self/fd/"));
    EXPECT_EQ(jsonObject(lastOf("BackupExpection")),
              (QJsonObject{{"path", QJsonArray{"/etc"}}, {"status", 300118}}));
    EXPECT_EQ(outline().back(), (Outline{2, 300118, 100}));
    EXPECT_EQ(state()["backupStatus"], 2);
    EXPECT_EQ(state()["totalCount"], 1);
    QJsonArray h = history();
    ASSERT_EQ(h.size(), 2);
    EXPECT_EQ(h[0].toObject()["status"], 300118);  // its own entry, under its id
    EXPECT_EQ(h[1].toObject()["status"], 0);

    // The same from the page's list, a refused pair first.
    clearRecords();
    answerWith({0});
    device.backupSteps = {{2, 2, 0, 3}};
    EXPECT_EQ(command("autoBackupFiles",
                      {list({{dir("Docs"), dir("Music")}, {dir("Music"), dir("drive")}})}),
              300115);
    runList = copied(2);
    ASSERT_EQ(runList.size(), 1);
    EXPECT_EQ(runList[0].toObject()["source"], dir("Music"));
    EXPECT_TRUE(runList[0].toObject()["sourceOpened"].toString().startsWith("/proc/self/fd/"));
    EXPECT_EQ(jsonObject(lastOf("BackupExpection")),
              (QJsonObject{{"path", QJsonArray{dir("Music")}}, {"status", 300115}}));
    EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {2, 300115, 100}}));
    h = history();
    ASSERT_EQ(h.size(), 3);  // the refused pair took no place
    EXPECT_EQ(h[2].toObject()["source"], dir("Music"));
    EXPECT_EQ(h[2].toObject()["status"], 0);
}

// However many refused pairs a page sends, the drive's list keeps room for
// its backups.
TEST_F(BackupPass, RefusedPairsTakeNoPlaceInTheList) {
    make();
    selectDrive();
    for (int i = 0; i < 40; ++i) {
        const QString onDrive = dir("drive") + "/in" + QString::number(i);
        fs::create_directories(onDrive.toStdString());
        EXPECT_EQ(command("autoBackupFiles", {list({{onDrive, dir("drive")}})}), 300114) << i;
        const QJsonArray pair{QJsonObject{{"source", dir("Photos")},
                                          {"target", dir("Docs") + "/" + QString::number(i)},
                                          {"sn", "SN3"}}};
        fs::create_directories((dir("Docs") + "/" + QString::number(i)).toStdString());
        EXPECT_EQ(query("addBackupInfo", {QString::fromUtf8(QJsonDocument(pair).toJson())}),
                  "{\"ErrorCode\":300115}")
            << i;
    }
    EXPECT_EQ(history().size(), 0);
    EXPECT_EQ(device.count("autoBackupFiles"), 0);
    answerWith({0});
    EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 0);
    EXPECT_EQ(device.count("autoBackupFiles"), 1);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].toObject()["status"], 0);
}

// A pair whose folders are stored already, added again for the selected
// drive: accepted, it takes the entry; not accepted (refused, or in a pass a
// missing folder refuses), it changes only an entry of the selected drive:
// another drive's keeps its serial and status, so that drive's history and
// automatic backup keep the pair.
TEST_F(BackupPass, AKnownPairAddedAgain) {
    const fs::path file = programFolder() / "Config" / "BackupFoldList.txt";
    const struct {
        const char* what;
        const char* owner;                               // of the stored entry
        bool inAPass;                                    // else recorded with "addBackupInfo"
        std::vector<std::pair<QString, QString>> pairs;  // the stored one first
        int code;
        const char* ownerAfter;
        int statusAfter;
    } cases[] = {
        {"same drive, accepted", "SN3", false, {{dir("Photos"), dir("drive")}}, 0, "SN3", 0},
        {"same drive, refused",
         "SN3",
         false,
         {{dir("Photos"), dir("Docs")}},
         300115,
         "SN3",
         300115},
        {"other drive, accepted", "OTHER", false, {{dir("Photos"), dir("drive")}}, 0, "SN3", 0},
        {"other drive, refused",
         "OTHER",
         false,
         {{dir("Photos"), dir("Docs")}},
         300115,
         "OTHER",
         200139},
        {"other drive, refused in a pass",
         "OTHER",
         true,
         {{dir("Photos"), dir("Docs")}},
         300115,
         "OTHER",
         200139},
        {"other drive, in a pass a missing folder refuses",
         "OTHER",
         true,
         {{dir("Photos"), dir("drive")}, {dir("Music"), dir("gone")}},
         300115,
         "OTHER",
         200139},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugin.reset();
        const std::string stored =
            "7," + c.pairs[0].first.toStdString() + "," + c.pairs[0].second.toStdString() + ",";
        ASSERT_TRUE(platform::writeFileAtomic(file, stored + "200139," + c.owner + "\n"));
        make();
        selectDrive();
        answerWith(std::vector<int>(c.pairs.size(), 0));
        if (c.inAPass) {
            EXPECT_EQ(command("autoBackupFiles", {list(c.pairs)}), c.code);
        } else {
            const QJsonArray pair{QJsonObject{
                {"source", c.pairs[0].first}, {"target", c.pairs[0].second}, {"sn", "SN3"}}};
            EXPECT_EQ(
                jsonObject(query("addBackupInfo",
                                 {QString::fromUtf8(QJsonDocument(pair).toJson())}))["ErrorCode"],
                c.code);
        }
        const std::string text = fileText(file);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1),
                  stored + std::to_string(c.statusAfter) + "," + c.ownerAfter + "\n");
        const QJsonArray owners =
            jsonArray(query("getBackupFolderList", {QString::fromLatin1(c.ownerAfter)}));
        ASSERT_FALSE(owners.isEmpty());
        EXPECT_EQ(owners[0].toObject()["ID"], 7);
        EXPECT_EQ(owners[0].toObject()["status"], c.statusAfter);
    }
}

TEST_F(BackupPass, RefusedBeforeTheList) {
    make();
    selectDrive();
    std::string tooMany = "[";
    for (int i = 0; i < 31; ++i) {
        tooMany += QString("%1{\"source\":\"%2\",\"target\":\"%3\"}")
                       .arg(i ? "," : "", dir("Photos"), dir("drive"))
                       .toStdString();
    }
    tooMany += "]";
    const struct {
        const char* what;
        QList<QVariant> params;
        std::vector<Outline> records;
    } cases[] = {
        {"no parameter", {}, {{3, 300106, 0}}},
        {"not text", {7}, {{5, 300107, 0}}},
        {"not JSON", {QString("[{\"source\"")}, {{0, 0, 0}, {6, 300101, 0}}},
        {"more than 30 items", {QString::fromStdString(tooMany)}, {{0, 0, 0}, {3, 300106, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearRecords();
        CapturedLog log;
        EXPECT_EQ(command("autoBackupFiles", c.params), c.records.back().code);
        EXPECT_EQ(outline(), c.records);
        EXPECT_TRUE(log.contains(records().back().message.toStdString()));
        EXPECT_EQ(state()["backupStatus"], 3);
        EXPECT_EQ(jsonObject(posted("UpdateBackupInfo").back())["code"], c.records.back().code);
    }
    EXPECT_EQ(device.count("autoBackupFiles"), 0);
    EXPECT_EQ(history().size(), 0);
}

TEST_F(BackupPass, ADriveThatWouldKeepMoreThanThirtyPairsIsRefused) {
    make();
    selectDrive();
    QJsonArray remembered;
    for (int i = 0; i < 29; ++i) {
        remembered.append(QJsonObject{{"source", dir("Photos") + QString::number(i)},
                                      {"target", dir("drive")},
                                      {"sn", "SN3"}});
    }
    query("addBackupInfo", {QString::fromUtf8(QJsonDocument(remembered).toJson())});
    EXPECT_EQ(command("autoBackupFiles",
                      {list({{dir("Photos"), dir("drive")}, {dir("Docs"), dir("drive")}})}),
              300106);
    EXPECT_EQ(device.count("autoBackupFiles"), 0);
    EXPECT_EQ(history().size(), 29);
    EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 300101);
    EXPECT_EQ(history().size(), 30);
}

TEST_F(BackupPass, ADeviceThatAnswersNothingEndsThePassAsFailed) {
    make();
    selectDrive();
    for (const char* answer : {"", "not json"}) {
        clearRecords();
        device.set("autoBackupFiles", answer);
        EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 300101);
        EXPECT_EQ(outline(), (std::vector<Outline>{{0, 0, 0}, {2, 300101, 0}}));
        EXPECT_EQ(state()["backupStatus"], 2);
    }
    // The pair was not copied.
    EXPECT_EQ(history()[0].toObject()["status"], -1);
}

TEST_F(BackupPass, TheOutcomeBelongsToTheDriveThePassBeganWith) {
    make();
    selectDrive();
    answerWith({0});
    const auto answer = device.backupAnswer;
    device.backupAnswer = [&, answer](const std::string& list) {
        device.set("getTargetSerialNumber", "");  // the drive is gone meanwhile
        return answer(list);
    };
    EXPECT_EQ(command("autoBackupFiles", {list({{dir("Photos"), dir("drive")}})}), 0);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].toObject()["status"], 0);
    EXPECT_EQ(query("getBackupFolderList", {QString("")}), "[]");
}

TEST_F(BackupPass, AStopGivesTheRemainingItemsUserStop) {
    make();
    selectDrive();
    Gate copying;
    device.holdBackup = &copying;
    device.onStop = [&] { copying.open(); };
    answerWith({100101, 100101});
    std::thread pass([&] {
        EXPECT_EQ(command("autoBackupFiles",
                          {list({{dir("Photos"), dir("drive")}, {dir("Docs"), dir("drive")}})}),
                  0);
    });
    copying.waitEntered();
    EXPECT_EQ(command("stop"), 0);
    pass.join();
    for (const auto& item : history()) EXPECT_EQ(item.toObject()["errMsg"], "user stop");
    EXPECT_EQ(state()["backupStatus"], 2);
    EXPECT_EQ(readRegistryValue("SN3_backup", ""), "");
}

}  // namespace
}  // namespace plugintest
