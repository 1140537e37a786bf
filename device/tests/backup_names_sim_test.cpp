// Backups onto a simulated exFAT drive from a tree the drive cannot take
// whole: names exFAT refuses and a file the user cannot read are passed over
// and named, every other file is backed up, and the item ends as failed.
#include <gtest/gtest.h>
#include <json/value.h>

#include <fstream>
#include <map>
#include <string>

#include "backup_without_override.h"
#include "bridge_sim_scene.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "platform/file_tree.h"

namespace sealcore {

namespace {

namespace fs = std::filesystem;

class BackupNames : public bridgetest::SimScene {
  protected:
    void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

TEST_F(BackupNames, ATreeWithNamesTheDriveRefusesAndAnUnreadableFileBacksUpTheRest) {
    create("a");
    auto drive = open("a");
    const fs::path volume = drive->mountPoint();
    ASSERT_EQ(drive->info().fileSystem.value_or(""), "exfat");

    TestFolder data;
    const fs::path source = data.path() / "Notes";
    const std::map<std::string, std::string> kept = {{"plain.txt", "1"},
                                                     {"Übersicht.md", "2"},
                                                     {"deep/er/file", "3"},
                                                     {"z.bin", "4"},
                                                     {"CASE.TXT", "kept"}};
    for (const auto& [name, text] : kept) put(source / name, text);
    for (const char* name : {"a:b.txt", "deep/what?", "x|y", "caf\xe9.txt"})
        put(source / name, "refused");
    // exFAT does not tell it from "CASE.TXT", which comes first in byte order.
    put(source / "Case.txt", "twin");
    put(source / "deep" / "secret", "unreadable");
    fs::permissions(source / "deep" / "secret", fs::perms::none);

    Json::Value item(Json::objectValue);
    item["source"] = source.string();
    item["target"] = volume.string();
    item["ID"] = 4;
    Json::Value list(Json::arrayValue);
    list.append(item);
    const std::string text = devicetest::BackUpWithoutOverride(list, data.path() / "answer.json");
    const Json::Value out = devicetest::ParseJson(text);

    ASSERT_EQ(out.size(), 1u) << text;
    EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed);
    EXPECT_EQ(out[0]["failedCount"].asInt(), 6);
    std::map<std::string, std::string> failed;
    for (const Json::Value& f : out[0]["failed"])
        failed[fs::relative(f["path"].asString(), source).string()] = f["reason"].asString();
    const std::string refused = "the target's file system cannot hold this name";
    EXPECT_EQ(failed, (std::map<std::string, std::string>{
                          {"a:b.txt", refused},
                          {"deep/what?", refused},
                          {"x|y", refused},
                          // The page sees the byte that is no UTF-8 as U+FFFD.
                          {"caf\xef\xbf\xbd.txt", refused},
                          {"Case.txt",
                           "the target's file system does not tell this name from one that "
                           "differs only in case, which is backed up"},
                          {"deep/secret", "cannot be read: Permission denied"},
                      }));
    EXPECT_NE(text.find("caf\\ufffd.txt"), std::string::npos) << text;
    for (const auto& [name, content] : kept) {
        std::ifstream copy(volume / "Notes" / name, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(copy)), {});
        EXPECT_EQ(back, content) << name;
    }
    EXPECT_FALSE(fs::exists(volume / "Notes" / "deep" / "secret"));
}

// The volume refuses such names as the exFAT driver would, so a copy that
// tried them would fail; the check above keeps the pass from trying.
TEST_F(BackupNames, TheSimulatedExfatVolumeRefusesWhatExfatRefuses) {
    create("a");
    const fs::path volume = open("a")->mountPoint();
    platform::Folder folder;
    ASSERT_EQ(platform::Folder::open(volume, folder), 0);
    EXPECT_EQ(folder.fileSystemType(), "exfat");
    EXPECT_EQ(folder.makeChild("a:b"), EINVAL);
    EXPECT_EQ(folder.makeChild(std::string("bad\xff")), EINVAL);
    EXPECT_EQ(folder.makeChild("fine Ü"), 0);
    EXPECT_FALSE(fs::exists(volume / "a:b"));
}

}  // namespace

}  // namespace sealcore
