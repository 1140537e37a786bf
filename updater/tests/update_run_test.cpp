/*
 * Tests the command-line parser and the whole update run. A fixture writes an old installation
 * into a temporary folder and an archive built by the zip fixture, then runs runUpdate with
 * FakeProcesses, which records each stop and start. The cases cover usage messages, a full update
 * with restart, archives refused before anything is stopped, and renames failed through RunHooks
 * to prove the rollback. They also cover undoing at the next start what could not be restored,
 * space checks through the room hook and on real mounted file systems, and a second run that meets
 * a first one still working.
 */
#include "updater/src/update_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <sstream>

#include "fake_processes.h"
#include "platform/process.h"
#include "testsupport/mounted_image.h"
#include "testsupport/test_folder.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace updater;
using ziptest::EntrySpec;
using ziptest::readAll;
using ziptest::snapshot;
using ziptest::writeAll;

namespace {

class UpdateRunTest : public ::testing::Test {
  protected:
    // The old installation has an executable app, a file and a sub-folder file the update does not
    // carry, and two files the update replaces.
    void SetUp() override {
        install = dir.path() / "install";
        writeAll(install / "app", "old app");
        fs::permissions(install / "app", static_cast<fs::perms>(0755));
        writeAll(install / "keep.txt", "not in the update");
        writeAll(install / "lib.so", "old lib");
        writeAll(install / "sub/old.dll", "old dll");
        writeAll(install / "sub/replaced.dll", "old replaced");
        zip = dir.path() / "pkg.zip";
    }

    // Writes the archive before each run, so a case sees only its own entries.
    int run(std::vector<EntrySpec> entries, const RunHooks& hooks = {}) {
        ziptest::writeZip(zip, entries);
        return runPlain(hooks);
    }
    int runPlain(const RunHooks& hooks = {}) {
        // Clears the error stream, so each run's messages are checked alone.
        err.str("");
        return runUpdate({"app", zip.string(), install.string()}, processes, err, hooks);
    }
    // The expected records of stopping and starting install/app, in the form FakeProcesses writes
    // them.
    std::string stopCall() const { return "stop " + (install / "app").string() + " 10000"; }
    std::string startCall() const { return "start " + (install / "app").string(); }
    // The installation without the updater's work folder.
    std::map<std::string, std::string> installed() const {
        // The same "temp" prefix filter as in the robustness test, leaving out the updater's work
        // folder.
        auto all = snapshot(install);
        for (auto it = all.begin(); it != all.end();) {
            it = it->first.rfind("temp", 0) == 0 ? all.erase(it) : std::next(it);
        }
        return all;
    }

    // Only what lies under update/ is placed. At its top level, update.exe, a name ending in
    // .exe.bak and the updater itself are skipped, while sub/update.exe is placed with its folder.
    // readme.txt lies outside update/ and stays out.
    static std::vector<EntrySpec> fullUpdate() {
        return {
            {"update/", ""},
            {"update/app", "new app"},
            {"update/lib.so", "new lib"},
            {"update/new.txt", ""},
            {"update/sub/replaced.dll", "new replaced"},
            {"update/sub/deeper/x.bin", "x"},
            {"update/sub/update.exe", "travels with its folder"},
            {"update/emptydir/", ""},
            {"update/update.exe", "skipped"},
            {"update/myupdate.exe.bak", "skipped"},
            {"update/update", "skipped: the updater itself"},
            {"readme.txt", "outside update: not placed"},
        };
    }

    TestFolder dir;
    fs::path install;
    fs::path zip;
    // Shared across runs in one test; tests clear calls before each run they check.
    FakeProcesses processes;
    std::ostringstream err;
};

}  // namespace

// Each case must give no options, the listed exit code and a message that begins with the listed
// text.
TEST(UpdateCommandLine, UsageAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string startsWith;
    } cases[] = {
        {{},
         kExitUsage,
         "usage: update --exeName=string --zipFile=string --dstPath=string "
         "[options] ... filename ...\noptions:\n"},
        {{"--help"}, kExitUsage, "usage: update"},
        {{"--help", "--bogus"}, kExitUsage, "usage: update"},
        {{"--exeName=a", "--zipFile=b"}, kExitBadCommandLine, "need option: --dstPath\nusage: "},
        {{"-e", "a", "-z", "b", "-d", "c", "--bogus"},
         kExitBadCommandLine,
         "undefined option: --bogus\n"},
        {{"-e", "a", "-z", "b", "-d"}, kExitBadCommandLine, "option needs value: -d\n"},
        {{"-e", "a", "-z", "b", "-d", ""}, kExitBadCommandLine, "dstPath is empty\n"},
        {{"-e", "a", "-z", "b", "-d", "\"\""}, kExitBadCommandLine, "dstPath is empty\n"},
        {{"-e", "../x", "-z", "b", "-d", "c"}, kExitBadCommandLine, "exeName must be a file name"},
        {{"-e", "", "-z", "b", "-d", "c"}, kExitBadCommandLine, "exeName must be a file name"},
        {{"-e", "..", "-z", "b", "-d", "c"}, kExitBadCommandLine, "exeName must be a file name"},
    };
    for (const auto& c : cases) {
        const CommandLine cl = parseCommandLine(c.args);
        EXPECT_FALSE(cl.options);
        EXPECT_EQ(cl.exitCode, c.code) << c.startsWith;
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(cl.message.rfind(c.startsWith, 0), 0u) << cl.message;
    }
    // The usage text lists each option in aligned columns, short form first.
    const std::string usage = parseCommandLine({}).message;
    EXPECT_NE(usage.find("  -e, --exeName    kill process name (string)\n"), std::string::npos)
        << usage;
    EXPECT_NE(usage.find("      --help       print this message\n"), std::string::npos);
}

TEST(UpdateCommandLine, DropsTrailingQuotesOfPathsOnly) {
    // The Windows run time turned the installation folder's last backslash and
    // the closing quote into a literal quote; a trailing quote is dropped.
    const CommandLine cl = parseCommandLine(
        {"--exeName=app\"", "--zipFile=\"/dl/a.zip\"\"", "--dstPath=/opt/suite/\""});
    ASSERT_TRUE(cl.options) << cl.message;
    // The exe name keeps its quote; only the two paths are trimmed.
    EXPECT_EQ(cl.options->exeName, "app\"");
    // Both closing quotes of the archive path are removed.
    EXPECT_EQ(cl.options->zipFile, "\"/dl/a.zip");  // a leading quote stays
    EXPECT_EQ(cl.options->dstPath, "/opt/suite/");
    EXPECT_EQ(cl.exitCode, kExitApplied);
}

TEST_F(UpdateRunTest, AppliesTheUpdateAndRestarts) {
    ASSERT_EQ(run(fullUpdate()), kExitApplied) << err.str();
    // The application is stopped once before the swap and started once after it, in that order.
    EXPECT_EQ(processes.calls, (std::vector<std::string>{stopCall(), startCall()}));
    // Old files the update does not carry stay, and the replaced ones show the new content.
    const std::map<std::string, std::string> want = {
        {"app", "new app"},
        {"keep.txt", "not in the update"},
        {"lib.so", "new lib"},
        {"new.txt", ""},
        {"sub", "<dir>"},
        {"sub/old.dll", "old dll"},
        {"sub/replaced.dll", "new replaced"},
        {"sub/deeper", "<dir>"},
        {"sub/deeper/x.bin", "x"},
        {"sub/update.exe", "travels with its folder"},
        {"emptydir", "<dir>"},
    };
    EXPECT_EQ(installed(), want);
    // The application stays executable although the archive carried no mode.
    EXPECT_NE(fs::status(install / "app").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Nothing of the run stays: no replaced files, no empty extracted folders.
    EXPECT_FALSE(fs::exists(install / "temp"));
    EXPECT_TRUE(err.str().empty()) << err.str();
}

// Every case must end before the application is stopped: kExitNotExtracted, no process calls, the
// installation unchanged and no work folder left.
TEST_F(UpdateRunTest, NothingIsStoppedWhenTheArchiveCannotBeUsed) {
    const auto before = snapshot(install);
    // Each failure tells its reason.
    const std::string cannot = "update: cannot extract " + zip.string() + ": ";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string why;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "update: no archive at " + zip.string()},
        {"not a zip", [](const fs::path& z) { writeAll(z, "PK but not really"); },
         cannot + "Error loading zip file! (no zip archive: its directory at the end is missing "
                  "or damaged)"},
        {"zip-slip",
         [](const fs::path& z) {
             // A good entry comes first, so the whole archive is refused even when its bad entry
             // follows one that could be extracted.
             ziptest::writeZip(z, {{"update/app", "new"}, {"../escaped", "x"}});
         },
         cannot + "'../escaped': entry name leaves the destination"},
        {"absolute",
         [&](const fs::path& z) {
             // Only the end of the message is checked for this case, since the entry name is a
             // full path.
             ziptest::writeZip(z, {{(dir.path() / "abs").string(), "x"}});
         },
         "entry name is an absolute path"},
        {"password",
         [](const fs::path& z) {
             ziptest::writeZip(z, {{"update/app", "secret", 0, "pw"}});
         },
         cannot + "'update/app': entry is encrypted and no password was given"},
        {"link",
         [](const fs::path& z) {
             ziptest::writeZip(z, {{"update/app", "/bin/sh", 0120777}});
         },
         cannot + "'update/app': links are not extracted"},
        {"corrupt",
         [](const fs::path& z) {
             // The byte overwritten is the first of the entry's content inside the archive file,
             // so the data read back no longer match the archive's record.
             ziptest::writeZip(z, {{"update/app", "0123456789", 0, "", ziptest::kDosDate, true}});
             std::string bytes = readAll(z);
             bytes[bytes.find("0123456789")] = 'X';
             writeAll(z, bytes);
         },
         cannot + "Error -105 opening internal file 'update/app' in zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(zip);
        c.make(zip);
        processes.calls.clear();
        EXPECT_EQ(runPlain(), kExitNotExtracted);
        EXPECT_TRUE(processes.calls.empty());
        EXPECT_NE(err.str().find(c.why), std::string::npos) << err.str();
        EXPECT_EQ(installed(), before);
        // Escaping entries must not have created anything beside the installation.
        EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
        EXPECT_FALSE(fs::exists(dir.path() / "abs"));
        // Nothing of a failed extraction stays behind.
        EXPECT_FALSE(fs::exists(install / "temp"));
    }
}

TEST_F(UpdateRunTest, AnArchiveWithoutUpdateFolderStopsNothing) {
    const auto before = installed();
    // An archive without an update/ folder is extracted but not placed, and the application keeps
    // running.
    EXPECT_EQ(run({{"other/app", "x"}}), kExitNotPlaced);
    EXPECT_TRUE(processes.calls.empty());
    EXPECT_NE(err.str().find("no \"update\" folder"), std::string::npos) << err.str();
    EXPECT_EQ(installed(), before);
    EXPECT_FALSE(fs::exists(install / "temp")) << "the extracted archive is left";
}

// Each conflict is a file in the archive where the installation has a folder, a folder where it
// has a file, or an entry on the work folder's own name. Each is found while the application still
// runs.
TEST_F(UpdateRunTest, KindConflictsAreFoundBeforeStopping) {
    const auto before = installed();
    struct Case {
        std::vector<EntrySpec> entries;
        const char* message;
    } cases[] = {
        {{{"update/app", "new"}, {"update/sub", "a file where a folder is"}}, "'sub' is a file"},
        {{{"update/keep.txt/", ""}, {"update/keep.txt/x", "x"}}, "'keep.txt' is a folder"},
        {{{"update/temp/x", "x"}}, "work folder"},
    };
    for (const auto& c : cases) {
        processes.calls.clear();
        EXPECT_EQ(run(c.entries), kExitNotPlaced) << c.message;
        EXPECT_TRUE(processes.calls.empty());
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(installed(), before);
        EXPECT_FALSE(fs::exists(install / "temp")) << "the extracted archive is left";
    }
}

TEST_F(UpdateRunTest, AFailedSwapPutsEverythingBackAndRestartsTheOldApplication) {
    // Fail the n-th rename, for every n the update needs: whatever step
    // breaks, the installation is as it was.
    const auto before = installed();
    // failAt grows until a run succeeds, which proves every rename the update and its undo need
    // was failed once. The limit of 100 bounds the loop.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        int count = 0;
        RunHooks hooks;
        // The count restarts with each failAt and includes undo renames; only the failAt-th rename
        // fails.
        hooks.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
            if (++count == failAt) {
                ec = std::make_error_code(std::errc::no_space_on_device);
                return;
            }
            fs::rename(from, to, ec);
        };
        processes.calls.clear();
        const int code = run(fullUpdate(), hooks);
        if (code == kExitApplied) {
            EXPECT_GT(failAt, 8);  // every rename of the update was tried
            break;
        }
        ASSERT_EQ(code, kExitNotPlaced) << err.str();
        // Even after a failed swap the old application is started again.
        EXPECT_EQ(processes.calls, (std::vector<std::string>{stopCall(), startCall()}));
        EXPECT_NE(err.str().find("the installation is as it was"), std::string::npos) << err.str();
        EXPECT_EQ(installed(), before);
        EXPECT_FALSE(fs::exists(install / "temp"));
        ASSERT_LT(failAt, 100);
    }
}

TEST_F(UpdateRunTest, StopAndStartFailures) {
    // When the stop fails nothing is swapped, and no start is issued.
    processes.stopWorks = false;
    const auto before = installed();
    EXPECT_EQ(run(fullUpdate()), kExitNotPlaced);
    EXPECT_EQ(processes.calls, (std::vector<std::string>{stopCall()}));
    EXPECT_EQ(installed(), before);
    EXPECT_FALSE(fs::exists(install / "temp"));

    // Resets the recorded calls and both failure switches.
    processes = FakeProcesses{};
    processes.startWorks = false;
    // A failed start leaves the new version in place; only the exit code and message report it.
    EXPECT_EQ(run(fullUpdate()), kExitNotRestarted);
    EXPECT_EQ(readAll(install / "app"), "new app");
    EXPECT_NE(err.str().find("did not start"), std::string::npos) << err.str();
}

TEST_F(UpdateRunTest, NothingOfAnEarlierRunTravels) {
    // Leftovers of an earlier run in the work folder must not be placed as part of this update,
    // and the work folder is emptied.
    writeAll(install / "temp/update/stale/old.txt", "stale");
    fs::create_directories(install / "temp/update/stale-empty");
    writeAll(install / "temp/leftover.txt", "x");
    ASSERT_EQ(run({{"update/app", "new app"}}), kExitApplied) << err.str();
    EXPECT_FALSE(fs::exists(install / "stale"));
    EXPECT_FALSE(fs::exists(install / "stale-empty"));
    EXPECT_FALSE(fs::exists(install / "temp/leftover.txt"));
    EXPECT_EQ(readAll(install / "app"), "new app");
}

TEST_F(UpdateRunTest, AnArchiveInsideTheWorkFolderIsStillRead) {
    // The archive lies inside the work folder the run cleans, and it must still be read.
    zip = install / "temp" / "pkg.zip";
    fs::create_directories(zip.parent_path());
    ASSERT_EQ(run({{"update/app", "new app"}}), kExitApplied) << err.str();
    EXPECT_EQ(readAll(install / "app"), "new app");
}

TEST_F(UpdateRunTest, AWorkFolderThatIsALinkIsNotFollowed) {
    TestFolder elsewhere;
    writeAll(elsewhere.path() / "precious.txt", "keep me");
    // The work folder is a link to another folder. The run refuses before extracting, and nothing
    // behind the link is deleted.
    fs::create_directory_symlink(elsewhere.path(), install / "temp");
    EXPECT_EQ(run({{"update/app", "new app"}}), kExitNotExtracted);
    EXPECT_EQ(readAll(elsewhere.path() / "precious.txt"), "keep me");
    EXPECT_TRUE(processes.calls.empty());
}

TEST_F(UpdateRunTest, AMissingInstallationFolderIsACommandLineError) {
    ziptest::writeZip(zip, {{"update/app", "x"}});
    std::ostringstream e;
    // Called without hooks, so the real file system is used. The missing folder is reported as a
    // command-line error, not created.
    EXPECT_EQ(runUpdate({"app", zip.string(), (dir.path() / "nowhere").string()}, processes, e),
              kExitBadCommandLine);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(processes.calls.empty());
}

TEST_F(UpdateRunTest, WhatCannotBeRestoredIsKeptAndUndoneAtTheNextStart) {
    const auto before = installed();
    int count = 0;
    RunHooks hooks;
    // The third rename fails, and so does every rename of the undo.
    hooks.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        // From the third rename on, every rename fails, the undo's included, so the swap can be
        // neither finished nor reversed.
        if (++count >= 3) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        fs::rename(from, to, ec);
    };
    EXPECT_EQ(run(fullUpdate(), hooks), kExitNotPlaced);
    EXPECT_NE(err.str().find("could not be fully restored"), std::string::npos) << err.str();
    EXPECT_EQ(processes.calls, (std::vector<std::string>{stopCall(), startCall()}));
    // The replaced file's only copy is still in the work folder.
    EXPECT_EQ(readAll(install / "temp" / kBackupFolderName / "app"), "old app");

    // The next start (renames work again, no archive) undoes the rest first.
    processes.calls.clear();
    // The second run has working renames and no archive. It must undo the first run's leftovers
    // before it fails on the missing archive.
    fs::remove(zip);
    EXPECT_EQ(runPlain(), kExitNotExtracted);
    EXPECT_NE(err.str().find("interrupted update was undone"), std::string::npos) << err.str();
    EXPECT_EQ(installed(), before);
    EXPECT_FALSE(fs::exists(install / "temp"));
    EXPECT_TRUE(processes.calls.empty());
}

// What the archive's entries take, each file in whole allocation units and
// each file and folder one of those the file system still takes, with what
// the update needs besides: more than the installation's file system has is
// refused before a byte is written.
TEST_F(UpdateRunTest, AnArchiveLargerThanTheRoomIsRefusedBeforeExtraction) {
    const auto before = installed();
    const std::vector<EntrySpec> entries = {{"update/app", "new app"},
                                            {"update/lib.so", "new lib"}};
    // Builds the reply of the room hook: free bytes, allocation unit and an optional free file
    // count.
    const auto room = [](uint64_t bytes, uint64_t unit, std::optional<uint64_t> files) {
        platform::FileSystemSpace space;
        space.availableBytes = bytes;
        space.allocationUnit = unit;
        space.availableFiles = files;
        return space;
    };
    struct Case {
        const char* what;
        platform::FileSystemSpace room;
        int code;
    } cases[] = {
        {"less than the data", room(13, 1, std::nullopt), kExitNotExtracted},
        {"nothing", room(0, 1, std::nullopt), kExitNotExtracted},
        {"the data, not its units", room(4096, 4096, std::nullopt), kExitNotExtracted},
        {"too few files", room(1 << 30, 4096, 3), kExitNotExtracted},
        {"enough", room(1 << 20, 4096, 100), kExitApplied},
        {"enough, no file count", room(1 << 20, 512, std::nullopt), kExitApplied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunHooks hooks;
        std::vector<fs::path> asked;
        hooks.room = [&](const fs::path& folder) -> std::optional<platform::FileSystemSpace> {
            asked.push_back(folder);
            return c.room;
        };
        processes.calls.clear();
        ASSERT_EQ(run(entries, hooks), c.code) << err.str();
        // The room is asked exactly once, and for the installation folder.
        EXPECT_EQ(asked, std::vector<fs::path>{install});
        EXPECT_FALSE(fs::exists(install / "temp"));
        if (c.code == kExitApplied) continue;
        EXPECT_NE(err.str().find(" would take "), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("the file system of " + install.string() + " has " +
                                 std::to_string(c.room.availableBytes) + " bytes"),
                  std::string::npos)
            << err.str();
        EXPECT_TRUE(processes.calls.empty());
        EXPECT_EQ(installed(), before);
    }
}

// Sizes an archiver gives in the zip64 field (Info-ZIP's zip -fz) are what
// the room is measured against, not the all-ones marker beside them.
TEST_F(UpdateRunTest, TheRoomIsMeasuredAgainstTheSizesOfTheZip64Field) {
    const fs::path tree = dir.path() / "tree";
    writeAll(tree / "update/app", "new app");
    writeAll(tree / "update/lib.so", "new lib");
    platform::process::StartOptions inTree;
    // The archive is made by the external zip tool run in the tree folder, so entry names start at
    // update/. -fz forces the zip64 size fields.
    inTree.workingDir = tree;
    const auto made = platform::process::capture({"zip", "-q", "-r", "-fz", zip.string(), "update"},
                                                 std::chrono::seconds(60), inTree);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct Case {
        uint64_t free;
        int code;
    } cases[] = {{13, kExitNotExtracted}, {1 << 20, kExitApplied}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        RunHooks hooks;
        hooks.room = [&](const fs::path&) -> std::optional<platform::FileSystemSpace> {
            platform::FileSystemSpace space;
            space.availableBytes = c.free;
            // A unit of 1 makes the check count plain bytes.
            space.allocationUnit = 1;
            return space;
        };
        ASSERT_EQ(runPlain(hooks), c.code) << err.str();
        if (c.code == kExitApplied) {
            EXPECT_EQ(readAll(install / "app"), "new app");
            EXPECT_EQ(readAll(install / "lib.so"), "new lib");
            continue;
        }
        // Two files of 7 bytes, their folder, the updater's two and the
        // journal, twice (its names with 64 bytes).
        EXPECT_NE(err.str().find(" would take 217 bytes in 7 files and folders"), std::string::npos)
            << err.str();
        EXPECT_TRUE(processes.calls.empty());
    }
}

// The same on the file systems an installation lies on: many small files
// whose bytes are few but whose clusters (exFAT) or inodes (ext4) are more
// than the file system has left.
TEST_F(UpdateRunTest, AnArchiveThatDoesNotFitTheFileSystemWritesNothing) {
    struct Case {
        ImageFileSystem type;
        std::vector<std::string> mkfs;
        int files;
    } cases[] = {
        {ImageFileSystem::ExFat, {}, 2000},  // 4 KiB clusters: 8 MiB hold about 1500 files
        {ImageFileSystem::Ext4, {"-b", "4096", "-N", "64", "-O", "^has_journal"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(imageFileSystemName(c.type));
        // An 8 MiB image of the given file system, made with the listed mkfs options and mounted
        // in the test folder.
        MountedImage volume(c.type, dir.path(), 8, c.mkfs);
        ASSERT_TRUE(volume.mounted()) << volume.whyNot();
        // The fixture's helpers now work on the mounted installation.
        install = volume.root() / "install";
        writeAll(install / "app", "old app");
        std::vector<EntrySpec> entries = {{"update/app", "new app"}};
        for (int i = 0; i < c.files; ++i) entries.push_back({"update/f" + std::to_string(i), "x"});
        // No room hook here, so the real free clusters and inodes of the image are measured.
        EXPECT_EQ(run(entries), kExitNotExtracted);
        EXPECT_NE(err.str().find(" would take "), std::string::npos) << err.str();
        EXPECT_TRUE(processes.calls.empty());
        EXPECT_EQ(snapshot(install), (std::map<std::string, std::string>{{"app", "old app"}}));

        // A small update fits and is placed.
        EXPECT_EQ(run({{"update/app", "new app"}}), kExitApplied) << err.str();
        EXPECT_EQ(snapshot(install), (std::map<std::string, std::string>{{"app", "new app"}}));
        processes.calls.clear();
    }
}

// A file system that fills up while the archive is extracted (what was free
// when it was looked at is taken by then): the kernel's reason is told, and
// nothing is placed.
TEST_F(UpdateRunTest, AFileSystemThatFillsUpDuringExtractionSaysSo) {
    // An 8 MiB ext4 image with default mkfs options.
    MountedImage volume(ImageFileSystem::Ext4, dir.path(), 8);
    ASSERT_TRUE(volume.mounted()) << volume.whyNot();
    install = volume.root() / "install";
    writeAll(install / "app", "old app");
    RunHooks hooks;
    // Reports 1 GiB free, so the check before extraction passes and the shortage is first met
    // while writing.
    hooks.room = [](const fs::path&) -> std::optional<platform::FileSystemSpace> {
        platform::FileSystemSpace plenty;
        plenty.availableBytes = uint64_t{1} << 30;
        plenty.allocationUnit = 4096;
        return plenty;
    };
    EXPECT_EQ(
        run({{"update/app", "new app"}, {"update/big.bin", std::string(16 << 20, '\0')}}, hooks),
        kExitNotExtracted);
    EXPECT_NE(
        err.str().find("'update/big.bin': cannot write: " + std::string(std::strerror(ENOSPC))),
        std::string::npos)
        << err.str();
    EXPECT_TRUE(processes.calls.empty());
    EXPECT_EQ(snapshot(install), (std::map<std::string, std::string>{{"app", "old app"}}));
}

namespace {

// Holds the run that owns the installation in its stop until released.
class HeldStop : public FakeProcesses {
  public:
    // Signals that the stop was reached, then blocks until the test releases it. Each promise
    // takes one value, so each HeldStop serves a single stop.
    bool stopProgram(const fs::path& program, std::chrono::milliseconds grace) override {
        reached.set_value();
        released.get_future().wait();
        return FakeProcesses::stopProgram(program, grace);
    }
    std::promise<void> reached;
    std::promise<void> released;
};

}  // namespace

TEST_F(UpdateRunTest, ASecondRunDuringTheFirstEndsAtOnceTouchingNothing) {
    ziptest::writeZip(zip, fullUpdate());
    HeldStop first;
    std::ostringstream firstErr;
    // The first run goes on its own thread, so the test can act while that run is held in its
    // stop.
    auto firstRun = std::async(std::launch::async, [&] {
        return runUpdate({"app", zip.string(), install.string()}, first, firstErr);
    });
    ASSERT_EQ(first.reached.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);

    // The first run has extracted its update and is stopping the application.
    const auto during = snapshot(install);
    ASSERT_TRUE(fs::exists(install / "temp/update/app"));
    // The second run ends at once with kExitBusy, stops nothing and changes nothing.
    EXPECT_EQ(runPlain(), kExitBusy);
    EXPECT_NE(err.str().find("another update of"), std::string::npos) << err.str();
    EXPECT_TRUE(processes.calls.empty());
    EXPECT_EQ(snapshot(install), during);

    first.released.set_value();
    ASSERT_EQ(firstRun.get(), kExitApplied) << firstErr.str();
    EXPECT_EQ(readAll(install / "app"), "new app");
    EXPECT_EQ(readAll(install / "sub/old.dll"), "old dll");
    EXPECT_FALSE(fs::exists(install / "temp"));

    // Once the first has ended, the next run goes ahead.
    EXPECT_EQ(runPlain(), kExitApplied) << err.str();
}
