// Crash safety of the placement: a child process runs the update and is killed
// (SIGKILL, no clean-up of any kind) after its n-th change on disk, for every
// n; the next start must leave the installation wholly old or wholly new, and
// never delete the only copy of a replaced file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "fake_processes.h"
#include "testsupport/test_folder.h"
#include "updater/src/placement_journal.h"
#include "updater/src/update_run.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace updater;
using ziptest::readAll;
using ziptest::writeAll;

namespace {

using Tree = std::map<std::string, std::string>;

class PlacementCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        install = dir.path() / "install";
        zip = dir.path() / "pkg.zip";
        for (const auto& [name, content] : oldTree())
            if (content != "<dir>") writeAll(install / name, content);
        ziptest::writeZip(zip, {{"update/app", "new app"},
                                {"update/lib.so", "new lib"},
                                {"update/added.txt", "added"},
                                {"update/sub/replaced.dll", "new replaced"},
                                {"update/fresh/deeper/x.bin", "x"},
                                {"update/emptydir/", ""}});
        ASSERT_EQ(installed(), oldTree());
    }

    static Tree oldTree() {
        return {{"app", "old app"},
                {"keep.txt", "kept"},
                {"lib.so", "old lib"},
                {"sub", "<dir>"},
                {"sub/replaced.dll", "old replaced"},
                {"sub/old.dll", "old dll"}};
    }
    static Tree newTree() {
        Tree t = oldTree();
        t["app"] = "new app";
        t["lib.so"] = "new lib";
        t["added.txt"] = "added";
        t["sub/replaced.dll"] = "new replaced";
        t["fresh"] = t["fresh/deeper"] = t["emptydir"] = "<dir>";
        t["fresh/deeper/x.bin"] = "x";
        return t;
    }

    // The installation without the updater's work folder.
    Tree installed() const {
        Tree all = ziptest::snapshot(install);
        for (auto it = all.begin(); it != all.end();)
            it = it->first.rfind("temp", 0) == 0 ? all.erase(it) : std::next(it);
        return all;
    }

    int run(const fs::path& archive, RunHooks hooks = {}) {
        FakeProcesses processes;
        err.str("");
        if (!hooks.flush) hooks.flush = [](const fs::path&) { return true; };  // no power cut here
        return runUpdate({"app", archive.string(), install.string()}, processes, err, hooks);
    }

    // Runs the update in a child killed after its killAt-th change on disk;
    // false when the child got that far no more (it ran to its end).
    bool killedAt(int killAt, const fs::path& archive) {
        const pid_t child = fork();
        if (child == 0) {
            int steps = 0;
            RunHooks hooks;
            hooks.afterStep = [&] {
                if (++steps == killAt) raise(SIGKILL);
            };
            _exit(run(archive, hooks));
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    TestFolder dir;
    fs::path install;
    fs::path zip;
    std::ostringstream err;
};

}  // namespace

TEST_F(PlacementCrash, AKillAtAnyStepLeavesTheInstallationWhollyOldOrWhollyNew) {
    int killAt = 1;
    bool sawOld = false, sawNew = false;
    for (;; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LT(killAt, 200);
        if (!killedAt(killAt, zip)) break;
        // The next start, even one without an archive, settles it first.
        EXPECT_EQ(run(dir.path() / "none.zip"), kExitNotExtracted);
        const Tree now = installed();
        const bool isOld = now == oldTree();
        const bool isNew = now == newTree();
        EXPECT_TRUE(isOld || isNew) << err.str();
        // Once the update was whole it stays; before that it is undone.
        EXPECT_FALSE(sawNew && isOld);
        sawOld = sawOld || isOld;
        sawNew = sawNew || isNew;
        EXPECT_FALSE(fs::exists(install / "temp")) << "the settled run left its work folder";
        if (isNew) {  // the old version again, for the next kill
            fs::remove_all(install / "fresh");
            fs::remove_all(install / "emptydir");
            fs::remove(install / "added.txt");
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
    EXPECT_GT(killAt, 15) << "fewer steps than the update has changes";
    // A run that is not killed applies the update.
    EXPECT_EQ(run(zip), kExitApplied) << err.str();
    EXPECT_EQ(installed(), newTree());
}

// The undo itself killed at each of its steps: the start after it still
// finds the way back.
TEST_F(PlacementCrash, AKilledUndoIsTakenUpByTheNextStart) {
    const fs::path none = dir.path() / "none.zip";
    for (int first : {2, 7, 12}) {  // before the update is whole
        for (int second = 1;; ++second) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
            ASSERT_LT(second, 100);
            ASSERT_TRUE(killedAt(first, zip));
            const bool killedAgain = killedAt(second, none);
            EXPECT_EQ(run(none), kExitNotExtracted);
            EXPECT_EQ(installed(), oldTree()) << err.str();
            EXPECT_FALSE(fs::exists(install / "temp"));
            if (HasFailure()) return;
            if (!killedAgain) break;
        }
    }
}

// While the work folder holds the only copy of a replaced file, no start
// empties it: one that cannot undo the interrupted update does nothing else.
TEST_F(PlacementCrash, TheOnlyCopyOfAReplacedFileIsNeverDeleted) {
    const fs::path aside = install / "temp" / kBackupFolderName / "app";
    int killAt = 1;
    for (; killAt < 50; ++killAt) {
        ASSERT_TRUE(killedAt(killAt, zip));
        if (fs::exists(aside) && !fs::exists(install / "app")) break;
        EXPECT_EQ(run(dir.path() / "none.zip"), kExitNotExtracted);
    }
    ASSERT_LT(killAt, 50) << "no kill left the old app aside alone";

    RunHooks broken;
    broken.rename = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::read_only_file_system);
    };
    FakeProcesses processes;
    EXPECT_EQ(runUpdate({"app", zip.string(), install.string()}, processes, err, broken),
              kExitNotPlaced);
    EXPECT_NE(err.str().find("could not be undone"), std::string::npos) << err.str();
    EXPECT_TRUE(processes.calls.empty());
    EXPECT_EQ(readAll(aside), "old app");
    EXPECT_TRUE(fs::exists(install / "temp" / kJournalName));

    EXPECT_EQ(run(zip), kExitApplied) << err.str();
    EXPECT_NE(err.str().find("interrupted update was undone"), std::string::npos) << err.str();
    EXPECT_EQ(installed(), newTree());
}

// A journal that is not whole or not ours is never acted on: the start stops
// there and changes nothing.
TEST_F(PlacementCrash, ADamagedJournalStopsTheStartAndChangesNothing) {
    Journal placing;
    placing.folders = {"fresh", "fresh/deeper"};
    placing.files = {"app", "sub/replaced.dll", "odd\nname with = signs"};
    const std::string good = journalText(placing);
    const auto back = parseJournal(good);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files, placing.files);
    EXPECT_EQ(back->folders, placing.folders);
    EXPECT_EQ(back->state, Journal::State::Placing);

    const std::string cases[] = {
        good.substr(0, good.size() - 1),  // cut short
        good.substr(0, good.size() - 4),  // the end record lost
        std::string("x") + good,          // not ours
        "",                               // empty
        [&] {
            Journal j = placing;
            j.files.push_back("../outside");
            return journalText(j);
        }(),
        [&] {
            Journal j = placing;
            j.files.push_back("/etc/passwd");
            return journalText(j);
        }(),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parseJournal(text));
        writeAll(install / "temp" / kJournalName, text);
        const Tree before = ziptest::snapshot(install);
        FakeProcesses processes;
        EXPECT_EQ(runUpdate({"app", zip.string(), install.string()}, processes, err),
                  kExitNotPlaced);
        EXPECT_NE(err.str().find("is damaged"), std::string::npos) << err.str();
        EXPECT_TRUE(processes.calls.empty());
        EXPECT_EQ(ziptest::snapshot(install), before);
    }
}

// A journal that cannot be read is not taken for a damaged one: the start
// stops with the system's reason.
TEST_F(PlacementCrash, AnUnreadableJournalStopsTheStartWithItsReason) {
    const fs::path journal = install / "temp" / kJournalName;
    writeAll(journal, "");
    const uintmax_t size = (uintmax_t{256} << 20) + 1;  // sparse, beyond what is read
    fs::resize_file(journal, size);
    FakeProcesses processes;
    EXPECT_EQ(runUpdate({"app", zip.string(), install.string()}, processes, err), kExitNotPlaced);
    EXPECT_NE(
        err.str().find("the journal " + journal.string() +
                       " of an interrupted update cannot be read (" + std::strerror(EFBIG) + ")"),
        std::string::npos)
        << err.str();
    EXPECT_TRUE(processes.calls.empty());
    // Not read whole here either: the installation as it was, the journal kept.
    EXPECT_EQ(fs::file_size(journal), size);
    for (const auto& [name, content] : oldTree()) {
        if (content == "<dir>") continue;
        EXPECT_EQ(readAll(install / name), content) << name;
    }
}

// A journal write the file system refuses tells the system's reason; its code
// stays the one it was.
TEST_F(PlacementCrash, ARefusedJournalWriteSaysWhy) {
    const fs::path inTheWay = dir.path() / "journal";
    fs::create_directory(inTheWay);
    const platform::Status written = writeJournal(inTheWay, Journal{});
    EXPECT_EQ(written.error, EIO);
    EXPECT_EQ(written.message, "cannot write the journal " + inTheWay.string() +
                                   ": cannot put it in place: " + std::strerror(EISDIR));
}
