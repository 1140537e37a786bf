// The page's backup queries: recording and deleting pairs, a drive's history,
// the backup state, the backup mode and the default folders.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "base/plugin_settings.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// Folders that exist, for the pairs the tests record.
class BackupCommands : public PluginTest {
  protected:
    // The selected drive's volume is the folder "drive".
    BackupCommands() {
        // Real folders for the pairs; the fake device reports the folder "drive", with a trailing
        // slash, as the selected drive's path.
        for (const char* name : {"Photos", "Docs", "drive"}) fs::create_directories(dir(name));
        device.set("getDefaultPath", dir("drive") + "/");
    }
    std::string dir(const std::string& name) const { return (data_.path() / name).string(); }
    // A JSON list of pairs for the page's commands.
    static QString pairs(const std::vector<std::tuple<std::string, std::string, std::string>>& p) {
        QJsonArray list;
        for (const auto& [source, target, sn] : p) {
            list.append(QJsonObject{{"source", QString::fromStdString(source)},
                                    {"target", QString::fromStdString(target)},
                                    {"sn", QString::fromStdString(sn)}});
        }
        // Compact JSON text, the form in which the page's commands receive the list as one QString
        // parameter.
        return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    // The plugin's own backup-list store under the test's program folder.
    fs::path listFile() const { return programFolder() / "Config" / "BackupFoldList.txt"; }

  private:
    TestFolder data_;
};

TEST_F(BackupCommands, RecordedPairsAndTheirHistory) {
    make();
    selectDrive();
    const std::string missing = dir("drive") + "/gone";
    // Three pairs: two for SN3, one of them with a target that does not exist, and one for SN7.
    EXPECT_EQ(query("addBackupInfo", {pairs({{dir("Photos"), dir("drive"), "SN3"},
                                             {dir("Docs"), missing, "SN3"},
                                             {dir("Docs"), dir("drive"), "SN7"}})}),
              "{\"ErrorCode\":0}");
    // The code passed in stays 0 when every pair is accepted.
    EXPECT_EQ(code, 0);
    // One start record; the pairs are stored one by one.
    ASSERT_EQ(records().size(), 1u);
    // Status 0 is ProcessStart and type 4 is DataMigration.
    EXPECT_EQ(records()[0].status, 0);
    EXPECT_EQ(records()[0].type, 4);
    EXPECT_EQ(records()[0].message, "process start [data magration]");
    // One history notification for each pair stored, so three for three pairs.
    EXPECT_EQ(notificationCount("UpdateBackupHistoryList"), 3);

    // Only SN3's two pairs are listed, with ids numbered from 1 in the order they were given.
    const QJsonArray history = jsonArray(query("getBackupFolderList", {QString("SN3")}));
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].toObject(), (QJsonObject{{"ID", 1},
                                                  {"source", QString::fromStdString(dir("Photos"))},
                                                  {"target", QString::fromStdString(dir("drive"))},
                                                  {"status", 0},
                                                  {"errMsg", "backup success"}}));
    // A missing folder is stored all the same, with its code.
    EXPECT_EQ(history[1].toObject()["status"], 300113);
    // 300113 has no message text of its own, so the generic text is shown.
    EXPECT_EQ(history[1].toObject()["errMsg"], "unknown status");
    EXPECT_EQ(jsonArray(query("getBackupFolderList", {QString("SN7")})).size(), 1);
    // An unknown serial gives an empty list rather than an error.
    EXPECT_EQ(query("getBackupFolderList", {QString("SN-none")}), "[]");

    const std::string file = fileText(listFile());
    // One line for each pair, covering both drives.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    // Each line reads id, source, target, status and serial, separated by commas.
    EXPECT_EQ(file.substr(0, file.find('\n')),
              "1," + dir("Photos") + "," + dir("drive") + ",0,SN3");

    // Read again by a plugin that starts now.
    plugin.reset();
    make();
    EXPECT_EQ(jsonArray(query("getBackupFolderList", {QString("SN3")})), history);
}

TEST_F(BackupCommands, AddBackupInfoRefusals) {
    make();
    const struct {
        const char* what;
        QList<QVariant> params;
        std::vector<std::pair<int, int>> records;  // status, code
    } cases[] = {
        {"no parameter", {}, {{3, 300106}}},
        {"not text", {42}, {{5, 300107}}},
        {"not JSON", {QString("[{")}, {{0, 0}, {6, 300101}}},
        {"not a list", {QString("{\"source\":\"/\"}")}, {{0, 0}}},
        {"an empty list", {QString("[]")}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        clearRecords();
        code = 0;
        message.clear();
        // Every case answers with the caller's code, 0 here, so each refusal shows only in the
        // records: status 3 with 300106, status 5 with 300107, or a start record followed by
        // status 6 with 300101.
        EXPECT_EQ(plugin->queryCommand("addBackupInfo", c.params, code, message),
                  "{\"ErrorCode\":0}")
            << c.what;
        const auto got = records();
        ASSERT_EQ(got.size(), c.records.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status, c.records[i].first) << c.what;
            EXPECT_EQ(got[i].code, c.records[i].second) << c.what;
            EXPECT_EQ(got[i].type, 4) << c.what;
        }
    }
    // None of these cases stored a pair or created the list file.
    EXPECT_EQ(notificationCount("UpdateBackupHistoryList"), 0);
    EXPECT_FALSE(fs::exists(listFile()));
    // The answer carries the code the caller passed in.
    code = 17;
    EXPECT_EQ(plugin->queryCommand("addBackupInfo", {QString("[]")}, code, message),
              "{\"ErrorCode\":17}");
}

// A drive keeps at most 30 pairs. A request of more is refused whole before
// any folder is looked at (so a long one holds nobody up); a pair beyond the
// thirty already kept is refused alone.
TEST_F(BackupCommands, ADriveTakesNoMoreThanThirtyPairs) {
    // Sources Photos0, Photos1 and so on are never created, and every pair targets the drive
    // folder.
    const auto photos = [this](int from, int count) {
        std::vector<std::tuple<std::string, std::string, std::string>> list;
        for (int i = from; i < from + count; ++i)
            list.emplace_back(dir("Photos") + std::to_string(i), dir("drive"), "SN3");
        return list;
    };
    struct Case {
        const char* what;
        int kept;      // pairs the drive has already
        int asked;     // pairs of the request
        int recorded;  // the request's pairs taken
    } cases[] = {
        {"31 at once", 0, 31, 0},
        {"10000 at once", 0, 10000, 0},
        {"one beyond 29 kept", 29, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugin.reset();
        fs::remove(listFile());
        make();
        selectDrive();
        if (c.kept) {
            ASSERT_EQ(query("addBackupInfo", {pairs(photos(0, c.kept))}), "{\"ErrorCode\":0}");
        }
        clearRecords();
        const int notified = notificationCount("UpdateBackupHistoryList");
        // Stdout is captured to show whether any folder was examined, since each check prints a
        // "check path:" line.
        testing::internal::CaptureStdout();
        EXPECT_EQ(query("addBackupInfo", {pairs(photos(c.kept, c.asked))}),
                  "{\"ErrorCode\":300106}");
        const std::string looked = testing::internal::GetCapturedStdout();
        EXPECT_EQ(jsonArray(query("getBackupFolderList", {QString("SN3")})).size(),
                  c.kept + c.recorded);
        EXPECT_EQ(notificationCount("UpdateBackupHistoryList") - notified, c.recorded);
        if (c.recorded == 0) {
            // Nothing looked at; refused as a pass of too many folders is.
            EXPECT_EQ(looked.find("check path:"), std::string::npos) << looked;
            // A start record followed by a refusal record with status 3 (InvalidParamNum) and code
            // 300106.
            ASSERT_EQ(records().size(), 2u);
            EXPECT_EQ(records()[1].status, 3);
            EXPECT_EQ(records()[1].code, 300106);
        }
    }
}

TEST_F(BackupCommands, DeletingAPair) {
    make();
    selectDrive();
    query("addBackupInfo",
          {pairs({{dir("Photos"), dir("drive"), "SN3"}, {dir("Docs"), dir("drive"), "SN3"}})});
    const std::string before = fileText(listFile());

    // Id 7 is not among the pairs; the answer has ErrorCode 0 with the text "delete Fail", and the
    // file is left as it was.
    EXPECT_EQ(query("deleteBackupFolder", {7}), "{\"ErrorCode\":0,\"errorMsg\":\"delete Fail\"}");
    EXPECT_EQ(fileText(listFile()), before);
    // With no parameter the answer is empty, and code and message carry the refusal.
    EXPECT_EQ(query("deleteBackupFolder"), "");
    EXPECT_EQ(code, 300106);
    EXPECT_EQ(message, "deleteBackupFolder require at list one argument");
    // Text that is no number deletes nothing (not the entry 0 either).
    EXPECT_EQ(query("deleteBackupFolder", {QString("one")}), "");
    EXPECT_EQ(code, 300107);
    EXPECT_EQ(fileText(listFile()), before);

    // Text that holds a number is read as the id, so entry 1 goes and entry 2 keeps its id.
    EXPECT_EQ(query("deleteBackupFolder", {QString("1")}),
              "{\"ErrorCode\":0,\"errorMsg\":\"delete Fail\"}");
    const QJsonArray left = jsonArray(query("getBackupFolderList", {QString("SN3")}));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject()["ID"], 2);

    // A removal that cannot be written is an error, and the pair stays.
    fs::remove(listFile());
    // A directory in the file's place makes the write fail, which gives ErrorCode 1 while the
    // in-memory list still holds the pair.
    fs::create_directories(listFile());  // the file's place is taken
    EXPECT_EQ(query("deleteBackupFolder", {2}), "{\"ErrorCode\":1,\"errorMsg\":\"delete Fail\"}");
    EXPECT_EQ(jsonArray(query("getBackupFolderList", {QString("SN3")})).size(), 1);
}

TEST_F(BackupCommands, NothingIsDeletedWhileAPassRuns) {
    make();
    selectDrive();
    query("addBackupInfo", {pairs({{dir("Photos"), dir("drive"), "SN3"}})});
    Gate copying;
    device.holdBackup = &copying;
    device.set("autoBackupFiles", "[]");
    // The pass runs on its own thread and is held inside the device's copy, so it is still under
    // way when the delete arrives.
    std::thread pass([&] { command("autoBackupFiles", {QString("[]")}); });
    copying.waitEntered();
    // A delete during a pass answers ErrorCode 1 and gives the running status as the reason.
    EXPECT_EQ(query("deleteBackupFolder", {1}),
              "{\"ErrorCode\":1,\"errorMsg\":\"not allow delete on running backup status\"}");
    copying.open();
    pass.join();
    // Once the pass has ended the same delete goes through and SN3 has no pairs left.
    EXPECT_EQ(query("deleteBackupFolder", {1}), "{\"ErrorCode\":0,\"errorMsg\":\"delete Fail\"}");
    EXPECT_EQ(query("getBackupFolderList", {QString("SN3")}), "[]");
}

TEST_F(BackupCommands, HistoryQueryRefusals) {
    make();
    EXPECT_EQ(query("getBackupFolderList"), "");
    EXPECT_EQ(code, 300106);
    EXPECT_EQ(message, "getBackupFolderList require at list one argument");
    EXPECT_EQ(query("getBackupFolderList", {5}), "");
    EXPECT_EQ(code, 300107);
    // The message names the parameter as param1 together with Qt's name of its type.
    EXPECT_EQ(message, "param1 Type:int");
}

TEST_F(BackupCommands, TheBackupStateBeforeAnyPass) {
    make();
    // A serial that never had a pass gets the zero state: status 0, no counts, item -1 and empty
    // paths.
    const QJsonObject fresh = jsonObject(query("getBackupInfo", {QString("SN-never")}));
    EXPECT_EQ(message, "get backup info success");
    EXPECT_EQ(fresh, (QJsonObject{{"lastTime", ""},
                                  {"backupStatus", 0},
                                  {"backupTotal", 0},
                                  {"backupCurrent", 0},
                                  {"defaultPath", ""},  // no drive selected
                                  {"backupMode", "0"},
                                  {"finishCount", 0},
                                  {"totalCount", 0},
                                  {"currentBackupItem", -1},
                                  {"currentBackupSource", ""},
                                  {"currentBackupTarget", ""}}));
    // Qt's indented form; "getLatestBackupTime" is the same query.
    const std::string text = query("getBackupInfo", {QString("SN-never")});
    // Qt's indented JSON starts with a brace, a newline and four spaces.
    EXPECT_EQ(text.substr(0, 6), "{\n    ");
    EXPECT_EQ(query("getLatestBackupTime", {QString("SN-never")}), text);

    selectDrive();
    // With a drive selected, defaultPath is the path the device reports for it.
    EXPECT_EQ(jsonObject(query("getBackupInfo", {QString("SN3")}))["defaultPath"],
              QString::fromStdString(dir("drive") + "/"));
    // A defaultFolder setting in the configuration file replaces the drive's path, and lastTime is
    // the stored SN3_backup value, given as text.
    writeConfigString(configFile().string(), "defaultFolder", "/home/me/Sicherung");
    writeRegistryValue("SN3_backup", "1700000000000", {});
    const QJsonObject set = jsonObject(query("getBackupInfo", {QString("SN3")}));
    EXPECT_EQ(set["defaultPath"], "/home/me/Sicherung");
    EXPECT_EQ(set["lastTime"], "1700000000000");

    // Without a serial number: the state of no drive; a number is refused.
    EXPECT_EQ(jsonObject(query("getBackupInfo"))["backupStatus"], 0);
    // A number where the serial belongs is refused with 300107 and an empty answer.
    EXPECT_EQ(query("getBackupInfo", {3}), "");
    EXPECT_EQ(code, 300107);
    EXPECT_EQ(message, "param1 Type:int");
}

TEST_F(BackupCommands, TheBackupModeIsZeroOrOne) {
    make();
    // The mode is stored as the text "1" and read back as a string in the backup state.
    EXPECT_EQ(query("setBackupMode", {QString("1")}), "{\"ErrorCode\":0}");
    EXPECT_EQ(readConfigString(configFile().string(), "backupMode", ""), "1");
    EXPECT_EQ(jsonObject(query("getBackupInfo", {QString("SN3")}))["backupMode"], "1");
    const struct {
        QList<QVariant> params;
        int code;
        const char* message;
    } refusals[] = {
        {{}, 300106, "setBackupMode require at list one argument"},
        {{1}, 300107, "param1 Type:int"},
        {{QString("2")}, 300107, "setBackupMode takes \"0\" (manual) or \"1\" (automatic)"},
        {{QString("1 ")}, 300107, "setBackupMode takes \"0\" (manual) or \"1\" (automatic)"},
        {{QString("")}, 300107, "setBackupMode takes \"0\" (manual) or \"1\" (automatic)"},
    };
    // Only the exact texts "0" and "1" are accepted; every other case leaves the stored mode at
    // "1".
    for (const auto& r : refusals) {
        EXPECT_EQ(query("setBackupMode", r.params), "");
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(message, r.message);
    }
    EXPECT_EQ(readConfigString(configFile().string(), "backupMode", ""), "1");
    EXPECT_EQ(query("setBackupMode", {QString("0")}), "{\"ErrorCode\":0}");
    EXPECT_EQ(readConfigString(configFile().string(), "backupMode", ""), "0");
    // resetAutoBackupFile answers ErrorCode 1.
    EXPECT_EQ(query("resetAutoBackupFile"), "{\"ErrorCode\":1}");
}

class DefaultFolders : public PluginTest {
  protected:
    fs::path file() const { return programFolder() / "Config" / "DefaultFolder.cfg"; }
    void writeFile(const std::string& content) {
        // Binary mode, so the CRLF line ends reach the file as written.
        std::ofstream(file(), std::ios::binary) << content;
    }
    std::string folderOf(const std::string& name) {
        return jsonObject(
                   query("getDefaultBackupFolder", {QString::fromStdString(name)}))["defaultPath"]
            .toString()
            .toStdString();
    }
};

TEST_F(DefaultFolders, LinesOfTheFile) {
    make();
    device.set("getDefaultPath", "/media/drive/");
    // Lines with CRLF ends, empty pieces, a single piece, extra pieces and a name repeated later
    // in the file.
    writeFile("Disk1,E:\\Backup\r\nDisk2,F:\\\r\nA,,B\n,C\nLonely\nX,Y,Z\nDisk1,/later\n");
    // The backslash comes back JSON-escaped, and the CR of the CRLF is not part of the folder.
    EXPECT_EQ(query("getDefaultBackupFolder", {QString("Disk2")}), "{\"defaultPath\":\"F:\\\\\"}");
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {
        {"Disk1", "/later"},          // the later line wins
        {"A", "B"},                   // empty pieces are left out
        {"X", "Y"},                   // further pieces are ignored
        {"Lonely", "/media/drive/"},  // no folder: the drive's root
        {"C", "/media/drive/"},
        {"", "/media/drive/"},
    };
    for (const auto& c : cases) EXPECT_EQ(folderOf(c.name), c.folder) << c.name;
    // With no drive path reported, a name without an entry gives an empty folder.
    device.set("getDefaultPath", "");
    EXPECT_EQ(query("getDefaultBackupFolder", {QString("Unknown")}), "{\"defaultPath\":\"\"}");
}

TEST_F(DefaultFolders, NamesAndFoldersWithBlanksOrCommasSurviveASave) {
    make();
    const struct {
        const char* name;
        const char* folder;
    } entries[] = {
        {"My Disk", "/media/me/My Backup"},
        {"Disk,2", "/media/a,b"},
        {"Reise \xE2\x9C\x93", "/media/Reise 50%"},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(query("setDefaultBackupFolder",
                        {QString::fromUtf8(e.name), QString::fromUtf8(e.folder)}),
                  "{\"ErrorCode\":0}");
    }
    // Each entry reads back exactly as given, so the escapes written to the file turn back into
    // commas and percent signs.
    for (const auto& e : entries) EXPECT_EQ(folderOf(e.name), e.folder) << e.name;
    // One line each, in name order; the separator written as %2C.
    EXPECT_EQ(fileText(file()),
              "Disk%2C2,/media/a%2Cb\nMy Disk,/media/me/My Backup\n"
              "Reise \xE2\x9C\x93,/media/Reise 50%25\n");
    // Replacing an entry keeps the others.
    query("setDefaultBackupFolder", {QString("My Disk"), QString("/elsewhere")});
    EXPECT_EQ(folderOf("My Disk"), "/elsewhere");
    EXPECT_EQ(folderOf("Disk,2"), "/media/a,b");
}

// A file that is there but cannot be read (here larger than it may be) keeps
// the other names' folders: setting one does not write over it.
TEST_F(DefaultFolders, AFileThatCannotBeReadIsNotWrittenOver) {
    make();
    writeFile("Disk1,/media/one\n");
    // A size of 2u << 20 bytes, 2 MiB, makes the load fail, so the set answers ErrorCode 1 and
    // leaves the file's size and first line as they were.
    fs::resize_file(file(), 2u << 20);
    EXPECT_EQ(query("setDefaultBackupFolder", {QString("Disk2"), QString("/media/two")}),
              "{\"ErrorCode\":1}");
    EXPECT_EQ(fs::file_size(file()), 2u << 20);
    EXPECT_EQ(fileText(file()).substr(0, 17), "Disk1,/media/one\n");
}

TEST_F(DefaultFolders, Refusals) {
    make();
    const struct {
        const char* name;
        QList<QVariant> params;
        int code;
        const char* message;
    } cases[] = {
        {"getDefaultBackupFolder",
         {},
         300106,
         "getDefaultBackupFolder require at list one argument"},
        {"getDefaultBackupFolder", {4}, 300107, "param0 Type:int"},
        {"setDefaultBackupFolder",
         {QString("Disk")},
         300106,
         "setDefaultBackupFolder require at list two argument"},
        {"setDefaultBackupFolder",
         {QString("Disk"), 3},
         300107,
         "param0 Type:QString param1 Type:int"},
        {"setDefaultBackupFolder",
         {2, QString("/x")},
         300107,
         "param0 Type:int param1 Type:QString"},
    };
    // Each refusal answers an empty string and sets code and message; these two queries number
    // their parameters from 0, unlike getBackupFolderList, which starts at 1.
    for (const auto& c : cases) {
        EXPECT_EQ(query(c.name, c.params), "") << c.message;
        EXPECT_EQ(code, c.code) << c.message;
        EXPECT_EQ(message, c.message);
    }
    // None of the refusals created the default-folder file.
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace plugintest
