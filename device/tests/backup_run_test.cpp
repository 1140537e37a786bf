#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup_without_override.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device_test_support.h"
#include "platform/file_tree.h"
#include "platform/process.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

Json::Value item(const fs::path& source, const fs::path& target) {
    Json::Value v(Json::objectValue);
    v["source"] = source.string();
    v["target"] = target.string();
    return v;
}

struct BackupCall {
    int total, done, left, id;
};

// Folders to back up and a backup target, with a recorded progress callback.
class BackupRun : public ::testing::Test {
  protected:
    fs::path folder(const std::string& name, int files) {
        fs::path p = dir_.path() / "data" / name;
        fs::create_directories(p);
        for (int i = 0; i < files; ++i)
            writeText(p / ("f" + std::to_string(i)), name + "-" + std::to_string(i));
        return p;
    }
    fs::path target() {
        fs::path p = dir_.path() / "backup";
        fs::create_directories(p);
        return p;
    }
    Json::Value run(const Json::Value& list) {
        return parse(
            magican_.autoBackupFiles(StyledJson(list), [this](int t, int d, int l, int id) {
                calls_.push_back({t, d, l, id});
                if (onCall_) onCall_();
            }));
    }

    TestFolder dir_;
    DiskMagican magican_;
    std::vector<BackupCall> calls_;
    std::function<void()> onCall_;
};

TEST_F(BackupRun, CopiesEachFolderUnderItsOwnNameWithTotalsOfTheWholeRun) {
    Json::Value list(Json::arrayValue);
    list.append(item(folder("Photos", 3), target()));
    list.append(item(folder("Music", 4), target()));
    list[0]["ID"] = 11;

    Json::Value out = run(list);
    ASSERT_EQ(out.size(), 2u);
    for (const Json::Value& i : out) EXPECT_EQ(i["status"].asInt(), 0) << i;
    EXPECT_EQ(out[0]["target"].asString(), target().string()) << "the item folder is not reported";
    EXPECT_EQ(out[0]["ID"].asInt(), 11);
    EXPECT_EQ(out[1]["ID"].asInt(), 0);
    EXPECT_TRUE(fs::exists(target() / "Photos" / "f2"));
    EXPECT_TRUE(fs::exists(target() / "Music" / "f3"));

    ASSERT_FALSE(calls_.empty());
    std::set<int> ids;
    for (const BackupCall& c : calls_) {
        EXPECT_EQ(c.total, 7);
        ids.insert(c.id);
    }
    EXPECT_EQ(ids, (std::set<int>{0, 11}));
    EXPECT_EQ(calls_.back().done, 7);

    // Nothing new: a second run copies nothing and still answers 0.
    calls_.clear();
    out = run(list);
    for (const Json::Value& i : out) EXPECT_EQ(i["status"].asInt(), 0);
    for (const BackupCall& c : calls_) EXPECT_EQ(c.total, 0);
}

// The count pass counts all items before the first is copied: files made
// in a later item's folder since are copied too, and the total grows by
// them, so that the files done never pass it (a page shows no more than
// 100 %) and end at it.
TEST_F(BackupRun, TheTotalFollowsWhatTheCopyPassFinds) {
    Json::Value list(Json::arrayValue);
    list.append(item(folder("Photos", 3), target()));
    const fs::path music = folder("Music", 4);
    list.append(item(music, target()));
    onCall_ = [&] {
        if (calls_.size() != 1) return;
        for (const char* name : {"new1", "new2", "new3"}) writeText(music / name, name);
    };
    const Json::Value out = run(list);
    for (const Json::Value& i : out) EXPECT_EQ(i["status"].asInt(), 0) << i;
    EXPECT_TRUE(fs::exists(target() / "Music" / "new3"));
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.front().total, 7);
    int total = 0;
    for (const BackupCall& c : calls_) {
        EXPECT_LE(c.done, c.total) << "done " << c.done << " of " << c.total;
        EXPECT_GE(c.total, total) << "the total never shrinks";
        total = c.total;
    }
    EXPECT_EQ(calls_.back().total, 10);
    EXPECT_EQ(calls_.back().done, 10);
}

TEST_F(BackupRun, RefusedAndMissingFoldersGet200138AndTheOthersRun) {
    const fs::path good = folder("Good", 1);
    const std::pair<fs::path, fs::path> refused[] = {
        {dir_.path() / "data" / "absent", target()},  // source missing
        {good, dir_.path() / "no-such-target"},       // target missing
        {"/", target()},                              // a root has no folder name
        {good / "..", target()},                      // nor has the folder above
        {good / ".", target()},
    };
    Json::Value list(Json::arrayValue);
    for (const auto& [s, t] : refused) list.append(item(s, t));
    list.append(item(good, target()));

    Json::Value out = run(list);
    for (Json::ArrayIndex i = 0; i + 1 < out.size(); ++i)
        EXPECT_EQ(out[i]["status"].asInt(), kBackupFolderMissing) << out[i];
    EXPECT_EQ(out[out.size() - 1]["status"].asInt(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(target()), fs::directory_iterator()), 1)
        << "only the good item has a folder in the backup";
    EXPECT_FALSE(fs::exists(dir_.path() / "no-such-target"));
}

// A zero byte would end the path early at the file system and name another
// folder ("small" for "small\u0000/etc"); a file is no folder to back up.
// Such items are refused as missing folders, and nothing is made for them.
TEST_F(BackupRun, ZeroBytesAndFilesAreRefusedAndLeaveNothing) {
    const fs::path small = folder("small", 2);
    writeText(dir_.path() / "data" / "plain.txt", "a file");
    const fs::path good = folder("Good", 1);
    // JSON text of a path, with an escape the path itself cannot carry.
    auto quoted = [](const fs::path& p, const char* tail = "") {
        return "\"" + p.string() + tail + "\"";
    };
    const std::string cases[][2] = {
        {quoted(small, "\\u0000/etc"), quoted(target())},
        {quoted(small), quoted(target(), "\\u0000")},
        {quoted(dir_.path() / "data" / "plain.txt"), quoted(target())},
        {quoted(small), quoted(dir_.path() / "data" / "plain.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " -> " + c[1]);
        const std::string list = "[{\"source\":" + c[0] + ",\"target\":" + c[1] +
                                 "},{\"source\":" + quoted(good) +
                                 ",\"target\":" + quoted(target()) + "}]";
        Json::Value out = parse(magican_.autoBackupFiles(list, {}));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0]["status"].asInt(), kBackupFolderMissing) << out[0];
        EXPECT_EQ(out[1]["status"].asInt(), 0);
        std::set<std::string> made;
        for (const auto& e : fs::directory_iterator(target())) made.insert(e.path().filename());
        EXPECT_EQ(made, std::set<std::string>{"Good"});
    }
}

// A backup inside the folder it backs up would copy itself into itself, level
// after level, until the disk is full: such an item is refused untouched.
TEST_F(BackupRun, ATargetInsideItsSourceIsRefusedAndNothingIsWritten) {
    const fs::path src = folder("Loop", 2);
    fs::create_directories(src / "inner");
    const fs::path other = folder("Other", 1);
    const std::pair<fs::path, fs::path> refused[] = {
        {src, src},
        {src, src / "inner"},
        {src, src / "inner" / ".."},
        {src.string() + "/", src / "." / "inner"},
    };
    Json::Value list(Json::arrayValue);
    for (const auto& [s, t] : refused) list.append(item(s, t));
    list.append(item(other, src / "inner"));  // another folder may be backed up in it

    Json::Value out = run(list);
    ASSERT_EQ(out.size(), 5u);
    for (Json::ArrayIndex i = 0; i + 1 < out.size(); ++i)
        EXPECT_EQ(out[i]["status"].asInt(), kBackupFolderMissing) << out[i];
    EXPECT_EQ(out[4]["status"].asInt(), 0);
    EXPECT_FALSE(fs::exists(src / "Loop"));
    EXPECT_FALSE(fs::exists(src / "inner" / "Loop"));
    EXPECT_TRUE(fs::exists(src / "inner" / "Other" / "f0"));
}

TEST_F(BackupRun, ATrailingSeparatorStillNamesTheFolder) {
    Json::Value list(Json::arrayValue);
    list.append(item(folder("Docs", 1).string() + "/", target()));
    Json::Value out = run(list);
    EXPECT_EQ(out[0]["status"].asInt(), 0);
    EXPECT_TRUE(fs::exists(target() / "Docs" / "f0"));
}

TEST_F(BackupRun, AFailedSynchronisationGets200139) {
    fs::path src = folder("Work", 0);
    writeText(src / "sub" / "inner", "i");
    writeText(target() / "Work" / "sub", "a file where the copy needs a folder");
    Json::Value list(Json::arrayValue);
    list.append(item(src, target()));
    list.append(item(folder("Other", 1), target()));
    Json::Value out = run(list);
    EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed);
    EXPECT_EQ(out[1]["status"].asInt(), 0);
}

// Writes to the file until the volume it lies on takes no more: a file
// system may find room again once what it held back for a write is settled.
void fillVolume(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    const std::string block(1 << 16, 'x');
    for (bool took = true; took;) {
        took = false;
        for (size_t size : {block.size(), size_t{512}}) {
            while (::write(fd, block.data(), size) > 0) took = true;
        }
        ::fsync(fd);
    }
    ::close(fd);
}

// An item folder the drive cannot take fails its item alone, the source
// named with the reason as a copy names a folder below, and the run goes
// on: on a full and on a read-only volume the item ended there, everything
// in its source left; in a target folder the user may not write, the folder
// is refused alone. Nothing is made on the drive.
TEST_F(BackupRun, AnItemFolderTheDriveCannotTakeIsNamedWithItsReason) {
    const std::string ended =
        ": the backup stopped here, and this and the files after it were not backed up";
    enum Scene { Full, ReadOnly, NotWritable };
    const struct {
        const char* what;
        ImageFileSystem kind;
        Scene scene;
        std::string reason;
        int left;  // -1: no leftCount
    } cases[] = {
        // Work's entries: two files, a folder and the file in it.
        {"ext4, full", ImageFileSystem::Ext4, Full, "the drive is full" + ended, 4},
        {"exFAT, full", ImageFileSystem::ExFat, Full, "the drive is full" + ended, 4},
        {"ext4, read-only", ImageFileSystem::Ext4, ReadOnly, "the drive is read-only" + ended, 4},
        {"ext4, a target folder the user may not write", ImageFileSystem::Ext4, NotWritable,
         "the drive refused it: Permission denied", -1},
    };
    const fs::path work = folder("Work", 2);
    writeText(work / "sub" / "inner", "i");
    const fs::path other = folder("Other", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder data;
        // No blocks kept for root on ext4: full is full for every user.
        MountedImage volume(c.kind, data.path(), 8,
                            c.kind == ImageFileSystem::Ext4 ? std::vector<std::string>{"-m", "0"}
                                                            : std::vector<std::string>{});
        ASSERT_TRUE(volume.mounted()) << volume.whyNot();
        const fs::path backup = volume.root() / "Backup";
        fs::create_directories(backup);
        switch (c.scene) {
            case Full:
                fillVolume(volume.root() / "filler");
                break;
            case ReadOnly: {
                const auto ro = platform::process::capture(
                    {"mount", "-o", "remount,ro", volume.root().string()},
                    std::chrono::seconds(30));
                ASSERT_EQ(ro.exitCode, 0) << ro.output;
                break;
            }
            case NotWritable:
                fs::permissions(backup, fs::perms(0555));
                break;
        }
        Json::Value list(Json::arrayValue);
        list.append(item(work, backup));
        list.append(item(other, target()));
        Json::Value out;
        if (c.scene == NotWritable) {
            // Root writes into any folder: run as a user who cannot.
            out = parse(devicetest::BackUpWithoutOverride(list, data.path() / "answer"));
        } else {
            out = run(list);
        }
        ASSERT_EQ(out.size(), 2u) << out;
        EXPECT_EQ(out[0]["status"].asInt(), kBackupSyncFailed) << out;
        ASSERT_EQ(out[0]["failed"].size(), 1u) << out;
        EXPECT_EQ(out[0]["failed"][0]["path"].asString(), work.string());
        EXPECT_EQ(out[0]["failed"][0]["reason"].asString(), c.reason);
        EXPECT_EQ(out[0]["failedCount"].asInt(), 1);
        EXPECT_EQ(out[0].get("leftCount", -1).asInt(), c.left) << out;
        EXPECT_FALSE(fs::exists(backup / "Work"));
        EXPECT_EQ(out[1]["status"].asInt(), 0) << out;
        EXPECT_TRUE(fs::exists(target() / "Other" / "f0"));
        fs::remove_all(target() / "Other");
    }
}

TEST_F(BackupRun, AStopDuringTheFirstItemStopsEveryItem) {
    Json::Value list(Json::arrayValue);
    for (const char* name : {"A", "B", "C"}) list.append(item(folder(name, 20), target()));
    onCall_ = [this] { magican_.stop(); };
    Json::Value out = run(list);
    for (const Json::Value& i : out) EXPECT_EQ(i["status"].asInt(), kStoppedByUser) << i;
    for (const char* name : {"B", "C"})
        EXPECT_FALSE(fs::exists(target() / name)) << name << " was not synchronised";
    for (const auto& e : fs::directory_iterator(target() / "A"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "no temporary file stays";

    // The next run resets the stop and completes the copy.
    onCall_ = nullptr;
    out = run(list);
    for (const Json::Value& i : out) EXPECT_EQ(i["status"].asInt(), 0) << i;
    EXPECT_EQ(std::distance(fs::directory_iterator(target() / "A"), fs::directory_iterator()), 20);
}

TEST_F(BackupRun, TemporaryCopiesOfAKilledRunAreRemovedByTheNext) {
    Json::Value list(Json::arrayValue);
    list.append(item(folder("Docs", 2), target()));
    writeText(target() / "Docs" / ".f1.mirror.00c0ffee0042.part", "half a copy");
    writeText(target() / "Docs" / ".gone.mirror.00c0ffee0042.part", "its source deleted since");
    writeText(target() / "Docs" / ".notes.00c0ffee0042", "the user's own");
    EXPECT_EQ(run(list)[0]["status"].asInt(), 0);
    EXPECT_FALSE(fs::exists(target() / "Docs" / ".f1.mirror.00c0ffee0042.part"));
    EXPECT_FALSE(fs::exists(target() / "Docs" / ".gone.mirror.00c0ffee0042.part"));
    EXPECT_TRUE(fs::exists(target() / "Docs" / ".notes.00c0ffee0042"));
    EXPECT_TRUE(fs::exists(target() / "Docs" / "f1"));
}

// The source is read from the folder its caller checked and opened
// ("sourceOpened"), not found again by its path: swapped for a link to
// another folder after it was opened, before the run or during its copy,
// over a thousand runs, it never has that folder copied.
TEST_F(BackupRun, ASourceSwappedForALinkAfterItWasOpenedIsNeverFollowed) {
    const fs::path source = folder("Photos", 1);
    const fs::path outside = folder("outside", 0);
    writeText(outside / "secret.txt", "not to be backed up");
    fs::create_directory_symlink(outside, dir_.path() / "data" / "Photos.link");
    const auto swap = [&] {
        ASSERT_EQ(renameat2(AT_FDCWD, source.c_str(), AT_FDCWD,
                            (dir_.path() / "data" / "Photos.link").c_str(), RENAME_EXCHANGE),
                  0);
    };
    for (int pass = 0; pass < 1000; ++pass) {
        platform::Folder opened;  // as the check opens it
        ASSERT_EQ(platform::Folder::openWithoutLinks(fs::canonical(source), opened), 0);
        Json::Value list(Json::arrayValue);
        list.append(item(source, target()));
        list[0]["sourceOpened"] = opened.pathWhileOpen().string();
        const bool duringCopy = pass % 2 == 1;
        bool swapped = false;
        if (duringCopy) {
            onCall_ = [&] {
                if (!swapped) swap(), swapped = true;
            };
        } else {
            onCall_ = nullptr;
            swap();
            swapped = true;
        }
        const Json::Value out = run(list);
        if (swapped) swap();
        ASSERT_EQ(out[0]["status"].asInt(), 0) << out;
        EXPECT_FALSE(out[0].isMember("sourceOpened")) << "the caller's, not the answer's";
        ASSERT_FALSE(fs::exists(target() / "Photos" / "secret.txt")) << "pass " << pass;
    }
    std::ifstream copy(target() / "Photos" / "f0");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "Photos-0");
}

TEST_F(BackupRun, ResultsStayWithTheirOwnItems) {
    Json::Value list(Json::arrayValue);
    list.append(item(folder("One", 1), target()));
    Json::Value incomplete(Json::objectValue);
    incomplete["source"] = folder("Two", 1).string();  // no target
    list.append(incomplete);
    list.append(item(dir_.path() / "absent", target()));
    list.append(item(folder("Four", 1), target()));
    list[3]["ID"] = "not a number";
    list[3]["status"] = 200138;  // left over from an earlier answer

    Json::Value out = run(list);
    EXPECT_EQ(out[0]["status"].asInt(), 0);
    EXPECT_FALSE(out[1].isMember("status")) << out[1];
    EXPECT_EQ(out[2]["status"].asInt(), kBackupFolderMissing);
    EXPECT_EQ(out[3]["status"].asInt(), 0);
    EXPECT_EQ(out[3]["ID"].asInt(), 0);
}

TEST_F(BackupRun, MoreThanThirtyItemsAreAllHandled) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 35; ++i) {
        list.append(item(folder("F" + std::to_string(i), 1), target()));
        list[i]["ID"] = 100 + i;
    }
    Json::Value out = run(list);
    ASSERT_EQ(out.size(), 35u);
    for (int i = 0; i < 35; ++i) {
        EXPECT_EQ(out[i]["status"].asInt(), 0) << i;
        EXPECT_EQ(out[i]["ID"].asInt(), 100 + i);
    }
    EXPECT_TRUE(fs::exists(target() / "F34" / "f0"));
}

TEST_F(BackupRun, TextThatIsNotAListComesBackAsParsed) {
    EXPECT_EQ(magican_.autoBackupFiles("not json", {}), "null\n");
    EXPECT_EQ(magican_.autoBackupFiles("{\"source\":\"x\"}", {}), "{\n   \"source\" : \"x\"\n}\n");
    EXPECT_EQ(magican_.autoBackupFiles("[]", {}), "[]\n");
}

}  // namespace

}  // namespace sealcore
