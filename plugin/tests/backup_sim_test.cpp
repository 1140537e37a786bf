// Backup passes through the real device library onto simulated drives, with
// the plugin's clock injected: a manual pass and an automatic one copy real
// folders onto the drive's volume, and a pass across a drive pull leaves no
// partial file behind and the next pass completes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <map>

#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "device/tests/bridge_sim_scene.h"
#include "platform/file_tree.h"
#include "plugin_fixture.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// The device library as the plugin gets it (through its exported factory),
// with a hook after each progress report of a backup run.
class HookedDevice : public sealcore::InterfaceClass {
  public:
    std::function<void()> afterProgress;
    std::function<void()> beforeRun;  // once the plugin hands the list over

    std::string autoBackupFiles(std::string list,
                                sealcore::SyncProgressCallback progress) override {
        if (beforeRun) beforeRun();
        return to_->autoBackupFiles(std::move(list), [&](int total, int done, int remain, int id) {
            progress(total, done, remain, id);
            if (afterProgress) afterProgress();
        });
    }

    std::string getVersion() override { return to_->getVersion(); }
    std::string setTargetPhysicalDisk(int n) override { return to_->setTargetPhysicalDisk(n); }
    std::string getLocalDiskInfo() override { return to_->getLocalDiskInfo(); }
    std::string getRefreshDiskInfo(int n) override { return to_->getRefreshDiskInfo(n); }
    std::string removeUsbDisk(int n) override { return to_->removeUsbDisk(n); }
    std::string getSmartInfo(int language) override { return to_->getSmartInfo(language); }
    std::string getSmartLogInfo(int mode, int language) override {
        return to_->getSmartLogInfo(mode, language);
    }
    std::string getDiskStatus() override { return to_->getDiskStatus(); }
    std::string loginDisk(std::string password) override { return to_->loginDisk(password); }
    std::string modifyDevName(std::string name) override { return to_->modifyDevName(name); }
    std::string openVaultora(std::string a) override { return to_->openVaultora(a); }
    std::string getDefaultPath() override { return to_->getDefaultPath(); }
    std::string eraseDisk(int mode, sealcore::ProgressCallback p) override {
        return to_->eraseDisk(mode, p);
    }
    std::string getSystemInfo(int language) override { return to_->getSystemInfo(language); }
    std::string diskScan(int mode, sealcore::ScanProgressCallback p) override {
        return to_->diskScan(mode, p);
    }
    std::string updateFw(std::string path, sealcore::ProgressCallback p) override {
        return to_->updateFw(path, p);
    }
    std::string getTargetSerialNumber() override { return to_->getTargetSerialNumber(); }
    int32_t stop() override { return to_->stop(); }
    bool isBusy() override { return to_->isBusy(); }

  private:
    std::unique_ptr<sealcore::InterfaceClass> to_{getInstance()};
};

class BackupSim : public bridgetest::SimScene, public PluginHarness {
  protected:
    static constexpr const char* kSerial = "KRE2301000030";

    BackupSim() {
        drivesim::DriveSpec spec;
        spec.serial = kSerial;
        number_ = create("a", spec);
    }
    ~BackupSim() override { plugin.reset(); }

    // The drive listed and selected, as the page does on its arrival.
    void selectTheDrive() {
        ASSERT_NE(query("getLocalDiskInfo"), "");
        ASSERT_EQ(jsonObject(query("SetTargetPhysicalDisk", {number_}))["ErrorCode"], 0);
    }
    // Where the page backs up to by default: the root of the drive's volume.
    QString volumeRoot() {
        return jsonObject(query("getDefaultBackupFolder", {QString(kSerial)}))["defaultPath"]
            .toString();
    }

    fs::path source(const std::string& name) const { return data_.path() / name; }
    void writeSource(const std::string& relative, const std::string& content) {
        const fs::path path = data_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    QString pairs(const std::vector<std::string>& names, const QString& target) const {
        QJsonArray list;
        for (const std::string& name : names) {
            list.append(QJsonObject{{"source", QString::fromStdString(source(name).string())},
                                    {"target", target}});
        }
        return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }

    // Files of the source folder missing or different in its copy on the volume.
    std::vector<std::string> notCopied(const std::string& name, const QString& root) {
        std::vector<std::string> out;
        const fs::path copy = fs::path(root.toStdString()) / name;
        for (const auto& e : fs::recursive_directory_iterator(source(name))) {
            if (!e.is_regular_file()) continue;
            const fs::path relative = fs::relative(e.path(), source(name));
            if (fileText(copy / relative) != fileText(e.path()) || !fs::exists(copy / relative)) {
                out.push_back(relative.string());
            }
        }
        return out;
    }
    // Files of a copy under a name of the source that hold something else:
    // what a half-written copy would look like.
    std::vector<std::string> partialFiles(const std::string& name, const QString& root) {
        std::vector<std::string> out;
        const fs::path copy = fs::path(root.toStdString()) / name;
        if (!fs::exists(copy)) return out;
        for (const auto& e : fs::recursive_directory_iterator(copy)) {
            if (!e.is_regular_file()) continue;
            const fs::path original = source(name) / fs::relative(e.path(), copy);
            if (fs::exists(original) && fileText(original) != fileText(e.path())) {
                out.push_back(e.path().string());
            }
        }
        return out;
    }
    std::vector<std::string> temporaries(const QString& root) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root.toStdString())) {
            const std::string name = e.path().filename().string();
            if (name.rfind('.', 0) == 0) out.push_back(e.path().string());
        }
        return out;
    }

    QJsonArray history() { return jsonArray(query("getBackupFolderList", {QString(kSerial)})); }
    QJsonObject lastPosted(const QString& type) {
        const auto texts = posted(type);
        return texts.empty() ? QJsonObject() : jsonObject(texts.back());
    }
    // A drive of 64 MiB ("small") plugged in, the plugin made, the drive
    // listed and selected; answers where its volume is mounted.
    QString selectASmallDrive(const std::string& serial) {
        drivesim::DriveSpec spec;
        spec.serial = serial;
        spec.capacityBytes = 64 << 20;
        const int small = create("small", spec);
        make(&libraryDevice);
        EXPECT_NE(query("getLocalDiskInfo"), "");
        EXPECT_EQ(jsonObject(query("SetTargetPhysicalDisk", {small}))["ErrorCode"], 0);
        return QString::fromStdString(open("small")->mountPoint().string());
    }
    // Ticks of the timer until the automatic pass has started and ended.
    int ticksToAutomaticPass() {
        const int before = notificationCount("AutoBackupFiles");
        for (int i = 1; i <= 60; ++i) {
            plugin->handleTimeout();
            plugin->wait();
            if (notificationCount("AutoBackupFiles") > before) return i;
        }
        return 0;
    }

    HookedDevice libraryDevice;
    int number_ = -1;

  private:
    TestFolder data_;
};

TEST_F(BackupSim, AManualAndAnAutomaticPassBackUpFoldersOntoTheDrive) {
    writeSource("Photos/beach.jpg", std::string(300000, 'b'));
    writeSource("Photos/2023/Mai/fest.jpg", "fest");
    writeSource("Docs/brief.txt", "Sehr geehrte Damen und Herren");
    writeSource("Docs/leer/.keep", "");
    make(&libraryDevice);
    selectTheDrive();
    const QString root = volumeRoot();
    ASSERT_EQ(root.toStdString(), open("a")->mountPoint().string() + "/");
    clock->epoch = 1'700'000'000'001;

    EXPECT_EQ(command("autoBackupFiles", {pairs({"Photos", "Docs"}, root)}), 0);
    EXPECT_TRUE(notCopied("Photos", root).empty());
    EXPECT_TRUE(notCopied("Docs", root).empty());
    const auto records = this->records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front().status, 0);
    EXPECT_EQ(records.back().status, 2);
    EXPECT_EQ(records.back().code, 0);
    EXPECT_EQ(records.back().percent, 100);

    QJsonArray h = history();
    ASSERT_EQ(h.size(), 2);
    for (const auto& item : h) {
        EXPECT_EQ(item.toObject()["status"], 0);
        EXPECT_EQ(item.toObject()["errMsg"], "backup success");
        EXPECT_EQ(item.toObject()["target"], root);
    }
    EXPECT_GE(notificationCount("UpdateBackupHistoryList"), 4);
    const QJsonObject state = lastPosted("UpdateBackupInfo");
    EXPECT_EQ(state["backupStatus"], 2);
    EXPECT_EQ(state["code"], 0);
    EXPECT_EQ(state["lastTime"], "1700000000001");
    EXPECT_EQ(state["totalCount"], 2);
    EXPECT_EQ(state["defaultPath"], root);

    // New and changed files; the drive arrives again in automatic mode.
    writeSource("Photos/2023/Juni/see.jpg", "see");
    writeSource("Docs/brief.txt", "Liebe Grete");
    fs::last_write_time(source("Docs/brief.txt"),
                        fs::last_write_time(source("Docs/brief.txt")) + std::chrono::hours(1));
    EXPECT_EQ(query("setBackupMode", {QString("1")}), "{\"ErrorCode\":0}");
    selectTheDrive();
    query("resetAutoBackupFile");
    clock->epoch = 1'700'000'100'002;
    // The manual pass and the mode zeroed the count, the re-arm counted one.
    EXPECT_EQ(ticksToAutomaticPass(), 19);

    EXPECT_TRUE(notCopied("Photos", root).empty());
    EXPECT_TRUE(notCopied("Docs", root).empty());
    EXPECT_EQ(fileText(fs::path(root.toStdString()) / "Docs/brief.txt"), "Liebe Grete");
    EXPECT_EQ(history().size(), 2);  // the same pairs, run again under their ids
    for (const auto& item : history()) EXPECT_EQ(item.toObject()["status"], 0);
    EXPECT_EQ(lastPosted("UpdateBackupInfo")["lastTime"], "1700000100002");
    EXPECT_EQ(readRegistryValue(std::string(kSerial) + "_backup", ""), "1700000100002");
}

TEST_F(BackupSim, AnAutomaticPassWhoseTargetIsGoneCopiesNothing) {
    writeSource("Photos/a.jpg", "a");
    make(&libraryDevice);
    selectTheDrive();
    remember(QString::fromStdString(source("Photos").string()),
             QString::fromStdString(source("missing").string()), kSerial);
    query("setBackupMode", {QString("1")});
    EXPECT_EQ(ticksToAutomaticPass(), 20);
    EXPECT_EQ(notificationCount("BackupExpection"), 1);
    EXPECT_EQ(records().back().status, 7);
    EXPECT_EQ(records().back().code, 300115);
    EXPECT_EQ(history()[0].toObject()["status"], 300115);
    EXPECT_FALSE(fs::exists(source("missing")));
}

// What the folder rules judge is what is copied: a source swapped for a link
// to a folder the rules refuse (one on the drive itself) never has that
// folder copied. The passes take turns: the swap comes after the check,
// just before the device library copies (the race's window), during the
// copy, or before the check. (The device library's side of it runs a
// thousand times in its own tests.)
TEST_F(BackupSim, ASourceSwappedForALinkIsNeverFollowed) {
    writeSource("Photos/own.jpg", "own");
    make(&libraryDevice);
    selectTheDrive();
    const QString root = volumeRoot();
    const fs::path drive = root.toStdString();
    fs::create_directories(drive / "private");
    std::ofstream(drive / "private" / "secret.txt") << "not to be backed up";
    fs::create_directory_symlink(drive / "private", source("Photos.link"));
    const QString list = pairs({"Photos"}, root);
    int swaps = 0;
    const auto swap = [&] {
        ASSERT_EQ(renameat2(AT_FDCWD, source("Photos").c_str(), AT_FDCWD,
                            source("Photos.link").c_str(), RENAME_EXCHANGE),
                  0);
        ++swaps;
    };

    std::map<int, int> outcomes;  // pass code -> passes
    for (int pass = 0; pass < 30; ++pass) {
        const int when = pass % 3;
        libraryDevice.beforeRun = when == 0 ? std::function<void()>(swap) : nullptr;
        bool swapped = false;
        libraryDevice.afterProgress = [&] {
            if (when == 1 && !swapped) swap(), swapped = true;
        };
        if (when == 2) swap();
        ++outcomes[command("autoBackupFiles", {list})];
        if (fs::is_symlink(source("Photos"))) swap();
        ASSERT_FALSE(fs::exists(drive / "Photos" / "secret.txt")) << "pass " << pass;
    }
    libraryDevice.beforeRun = nullptr;
    libraryDevice.afterProgress = nullptr;

    for (const auto& e : fs::recursive_directory_iterator(drive / "Photos"))
        EXPECT_NE(e.path().filename(), "secret.txt") << e.path();
    EXPECT_EQ(fileText(drive / "Photos" / "own.jpg"), "own");
    EXPECT_GE(swaps, 30);
    // Refused when the check met the link; copied from the folder it judged otherwise.
    EXPECT_EQ(outcomes, (std::map<int, int>{{0, 20}, {300114, 10}}));
}

// A link in the target never takes the backup off the drive: the pair's
// target itself, the item folder below it or a subfolder of that, each a
// link to a folder off the volume or on another drive, there before the pass
// or swapped in during it (after the pair was checked and opened, as the
// pair before it copies). Nothing lands where the link leads, the pass does
// not answer 0, and the pair before it is backed up.
TEST_F(BackupSim, ALinkInTheTargetNeverTakesTheBackupOffTheDrive) {
    enum Where { PairTarget, ItemFolder, Subfolder };
    enum LeadsTo { OffTheVolume, OtherDrive };
    struct Case {
        const char* name;
        Where where;
        LeadsTo leadsTo;
        bool duringPass;
        int code;  // the pass's and the pair's
    };
    const Case cases[] = {
        {"the pair's target, off the volume", PairTarget, OffTheVolume, false, 300115},
        {"the pair's target, to another drive", PairTarget, OtherDrive, false, 300115},
        {"the pair's target, swapped, off the volume", PairTarget, OffTheVolume, true, 200138},
        {"the pair's target, swapped, to another drive", PairTarget, OtherDrive, true, 200138},
        {"the item folder, off the volume", ItemFolder, OffTheVolume, false, 200139},
        {"the item folder, to another drive", ItemFolder, OtherDrive, false, 200139},
        {"the item folder, swapped, off the volume", ItemFolder, OffTheVolume, true, 200139},
        {"the item folder, swapped, to another drive", ItemFolder, OtherDrive, true, 200139},
        {"a subfolder, off the volume", Subfolder, OffTheVolume, false, 200139},
        {"a subfolder, to another drive", Subfolder, OtherDrive, false, 200139},
        {"a subfolder, swapped, off the volume", Subfolder, OffTheVolume, true, 200139},
        {"a subfolder, swapped, to another drive", Subfolder, OtherDrive, true, 200139},
    };
    drivesim::DriveSpec other;
    other.serial = "KRE2301000031";
    create("b", other);
    TestFolder off;
    const fs::path outside = off.path() / "outside";
    const fs::path elsewhere = open("b")->mountPoint() / "Elsewhere";
    make(&libraryDevice);
    selectTheDrive();
    const fs::path drive = volumeRoot().toStdString();
    const fs::path into = drive / "Into";
    writeSource("Documents/doc.txt", "doc");
    writeSource("Documents/sub/inner.txt", "inner");
    const auto treeBelow = [](const fs::path& root) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root))
            names.push_back(fs::relative(e.path(), root).string());
        return names;
    };
    QJsonArray list;
    list.append(QJsonObject{{"source", QString::fromStdString(source("First").string())},
                            {"target", QString::fromStdString((drive / "Backup").string())}});
    list.append(QJsonObject{{"source", QString::fromStdString(source("Documents").string())},
                            {"target", QString::fromStdString(into.string())}});
    const QString pairs = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));

    // Each row to its end, also when one before it fails.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        fs::remove_all(into);
        fs::create_directories(drive / "Backup");
        fs::create_directories(into);
        for (const fs::path& p : {outside, elsewhere}) {
            fs::remove_all(p);
            fs::create_directories(p);
            std::ofstream(p / "theirs.txt") << "not the backup's";
        }
        // A first pass makes the folders the link takes the place of.
        writeSource("First/first.txt", std::string("first of ") + c.name);
        ASSERT_EQ(command("autoBackupFiles", {pairs}), 0);
        ASSERT_TRUE(fs::is_directory(into / "Documents" / "sub"));
        for (const char* f : {"Documents/doc.txt", "Documents/sub/inner.txt"})
            fs::last_write_time(source(f), fs::last_write_time(source(f)) + std::chrono::hours(1));
        writeSource("First/first.txt", std::string("second of ") + c.name);

        const fs::path link = c.where == PairTarget   ? into
                              : c.where == ItemFolder ? into / "Documents"
                                                      : into / "Documents" / "sub";
        const auto makeLink = [&] {
            fs::rename(link, link.string() + ".moved");
            fs::create_directory_symlink(c.leadsTo == OffTheVolume ? outside : elsewhere, link);
        };
        bool linked = false;
        if (!c.duringPass) {
            makeLink();
            linked = true;
        }
        libraryDevice.afterProgress = [&] {
            if (!linked) makeLink(), linked = true;
        };
        const int code = command("autoBackupFiles", {pairs});
        libraryDevice.afterProgress = nullptr;

        ASSERT_TRUE(linked);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(treeBelow(outside), std::vector<std::string>{"theirs.txt"});
        EXPECT_EQ(treeBelow(elsewhere), std::vector<std::string>{"theirs.txt"});
        EXPECT_EQ(fileText(drive / "Backup" / "First" / "first.txt"),
                  std::string("second of ") + c.name);
        const QJsonArray h = history();
        fs::remove(link);
        fs::remove_all(link.string() + ".moved");
        ASSERT_EQ(h.size(), 2);
        EXPECT_EQ(h[1].toObject()["status"], c.code);
        // The link the pass met is named under the pair, with its reason.
        const QJsonArray failed = h[1].toObject()["failed"].toArray();
        if (c.where == PairTarget) {
            EXPECT_TRUE(failed.isEmpty());
        } else {
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(failed[0].toObject()["path"].toString().toStdString(),
                      source(c.where == ItemFolder ? "Documents" : "Documents/sub").string());
            EXPECT_EQ(failed[0].toObject()["reason"],
                      "the target holds a symbolic link under this name: not followed, left as "
                      "it is");
        }
    };
    for (const Case& c : cases) check(c);
}

// A drive that fills in a pass: the pass fails, and the history names the
// file the copy stopped at with the reason the page shows, the drive full;
// so does the log. The copy of that file an earlier pass made stays.
TEST_F(BackupSim, AFullDriveIsSaidInTheHistoryAndTheLog) {
    const QString root = selectASmallDrive("KRE2301000032");
    writeSource("Work/a/notes.txt", "notes");
    const fs::path big = source("Work") / "z" / "disk.img";
    writeSource("Work/z/disk.img", "an image");
    ASSERT_EQ(command("autoBackupFiles", {pairs({"Work"}, root)}), 0);

    fs::resize_file(big, 128 << 20);  // its size counts, not its data
    CapturedLog log;
    EXPECT_EQ(command("autoBackupFiles", {pairs({"Work"}, root)}), 200139);
    const std::string reason =
        "the drive is full: the backup stopped here, and this and the files after it were not "
        "backed up";
    const QJsonArray h = jsonArray(query("getBackupFolderList", {QString("KRE2301000032")}));
    ASSERT_EQ(h.size(), 1);
    EXPECT_EQ(h[0].toObject()["status"], 200139);
    const QJsonArray failed = h[0].toObject()["failed"].toArray();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].toObject()["path"].toString().toStdString(), big.string());
    EXPECT_EQ(failed[0].toObject()["reason"].toString().toStdString(), reason);
    EXPECT_TRUE(log.contains("not backed up: " + big.string() + ": " + reason));
    EXPECT_TRUE(log.contains("the backup of " + source("Work").string() + " ended at " +
                             big.string() + ": 1 file or folder was not backed up"));
    EXPECT_FALSE(log.contains("passed over in the backup of"));
    EXPECT_EQ(fileText(fs::path(root.toStdString()) / "Work" / "z" / "disk.img"), "an image");
    EXPECT_TRUE(temporaries(root).empty());
}

// What a pass passed over and where a pass ended, in the log: a pass that
// went through passing over a FIFO says so, and one that ends early with much
// still to copy says where it ended and how many files and folders of the
// pair were left (the copy names only the one it ended at).
TEST_F(BackupSim, TheLogSaysWhatWasPassedOverAndWhereAndHowMuchWasLeft) {
    const QString root = selectASmallDrive("KRE2301000033");
    writeSource("Work/disk.img", "an image");
    ASSERT_EQ(::mkfifo((source("Work") / "pipe").c_str(), 0644), 0);
    const std::string work = source("Work").string();
    {
        CapturedLog log;
        ASSERT_EQ(command("autoBackupFiles", {pairs({"Work"}, root)}), 200139);
        EXPECT_TRUE(log.contains("1 file or folder was passed over in the backup of " + work));
        EXPECT_TRUE(log.contains("not backed up: " + (source("Work") / "pipe").string() + ": "));
        EXPECT_FALSE(log.contains("ended at"));
    }

    // The drive filled by another file (its size counts, not its data): no
    // copy fits, and the pass ends at the first it meets.
    const fs::path drive = root.toStdString();
    std::ofstream(drive / "filler").close();
    fs::resize_file(drive / "filler", 64 << 20);
    writeSource("Work/disk.img", "an image, changed");
    // Files beside the image, not in a folder of their own: the walk makes a
    // folder on the drive before it hands on the failure of a copy ahead of
    // it, so whether such a folder counts as left depends on timing.
    constexpr int kLater = 30;
    for (int i = 0; i < kLater; ++i) writeSource("Work/later" + std::to_string(i), "later");
    CapturedLog log;
    EXPECT_EQ(command("autoBackupFiles", {pairs({"Work"}, root)}), 200139);

    const QJsonArray h = jsonArray(query("getBackupFolderList", {QString("KRE2301000033")}));
    ASSERT_EQ(h.size(), 1);
    const QJsonArray failed = h[0].toObject()["failed"].toArray();
    ASSERT_FALSE(failed.isEmpty());
    const std::string endedAt = failed.last().toObject()["path"].toString().toStdString();
    // To copy: the image and the later files; what of them reached the
    // drive was not left.
    int copied = 0;
    for (int i = 0; i < kLater; ++i)
        copied += fs::exists(drive / "Work" / ("later" + std::to_string(i))) ? 1 : 0;
    const int left = kLater + 1 - copied;
    ASSERT_GT(left, 1);
    EXPECT_TRUE(log.contains("the backup of " + work + " ended at " + endedAt + ": " +
                             std::to_string(left) + " files or folders were not backed up"))
        << copied;
    EXPECT_EQ(fileText(drive / "Work" / "disk.img"), "an image");
    EXPECT_TRUE(temporaries(root).empty());
}

// A pair remembered before the folder rules held (/etc onto the drive) does
// not hold back the drive's other pairs: it is reported, they are copied.
TEST_F(BackupSim, AnAutomaticPassCopiesPastARefusedRememberedPair) {
    writeSource("Photos/a.jpg", "a");
    const std::string volume = open("a")->mountPoint().string();
    ASSERT_TRUE(platform::writeFileAtomic(programFolder() / "Config" / "BackupFoldList.txt",
                                          "1,/etc," + volume + ",0," + kSerial + "\n2," +
                                              source("Photos").string() + "," + volume + ",0," +
                                              kSerial + "\n"));
    make(&libraryDevice);
    selectTheDrive();
    query("setBackupMode", {QString("1")});
    EXPECT_EQ(ticksToAutomaticPass(), 20);
    EXPECT_TRUE(notCopied("Photos", QString::fromStdString(volume)).empty());
    EXPECT_FALSE(fs::exists(fs::path(volume) / "etc"));
    EXPECT_EQ(notificationCount("BackupExpection"), 1);
    EXPECT_EQ(records().back().status, 2);
    EXPECT_EQ(records().back().code, 300118);
    const QJsonArray h = history();
    ASSERT_EQ(h.size(), 2);
    EXPECT_EQ(h[0].toObject()["status"], 300118);
    EXPECT_EQ(h[1].toObject()["status"], 0);
}

TEST_F(BackupSim, APassAcrossADrivePullLeavesNoPartialFileAndTheNextPassCompletes) {
    for (int i = 0; i < 40; ++i) {
        writeSource("Photos/p" + std::to_string(i) + ".jpg",
                    std::string(64 * 1024 + i, static_cast<char>('a' + i % 26)));
    }
    make(&libraryDevice);
    selectTheDrive();
    const QString root = volumeRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(query("setBackupMode", {QString("1")}), "{\"ErrorCode\":0}");

    // The drive is pulled after the third file.
    int reports = 0;
    bool pulled = false;
    libraryDevice.afterProgress = [&] {
        if (++reports == 3) pulled = open("a")->detach();
    };
    const int result = command("autoBackupFiles", {pairs({"Photos"}, root)});
    libraryDevice.afterProgress = nullptr;
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(open("a")->info(false).attached);
    // The copy failed at the pull, and the pass says so.
    EXPECT_EQ(history()[0].toObject()["status"], 200139);
    EXPECT_EQ(result, 200139);
    EXPECT_EQ(records().back().status, 2);
    EXPECT_EQ(records().back().code, 200139);

    // Plugged in again: no file holds half of its content; the drive is listed,
    // selected and re-armed as on every arrival.
    ASSERT_TRUE(open("a")->attach());
    EXPECT_TRUE(partialFiles("Photos", root).empty());
    selectTheDrive();
    EXPECT_EQ(query("resetAutoBackupFile"), "{\"ErrorCode\":1}");
    EXPECT_EQ(ticksToAutomaticPass(), 19);
    EXPECT_TRUE(notCopied("Photos", root).empty());
    EXPECT_TRUE(temporaries(root).empty());
    EXPECT_EQ(history()[0].toObject()["status"], 0);
    EXPECT_EQ(lastPosted("UpdateBackupInfo")["backupStatus"], 2);
}

}  // namespace
}  // namespace plugintest
