// Runs the real `update` program against a stand-in application in a
// temporary installation: stop, swap, restart.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "testsupport/test_folder.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
namespace proc = platform::process;
using ziptest::EntrySpec;
using ziptest::readAll;

namespace {

// The test programs lie in the output folder's "tests".
fs::path outDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

class UpdaterEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(outDir() / "update")) << outDir();
        install = dir.path() / "install";
        app = install / "dummyapp";
        installOldVersion();
    }
    void TearDown() override { stopAll(); }

    void installOldVersion() {
        fs::create_directories(install / "plugins");
        fs::copy_file(outDir() / "tests/updater_dummy_app_v1", app);
        ziptest::writeAll(install / "plugins/old.so", "old plugin");
    }
    void stopAll() {
        proc::stop(proc::findByPath(app), std::chrono::milliseconds(2000));
        if (firstPid > 0) proc::wait(firstPid, std::chrono::milliseconds(2000));
        firstPid = -1;
    }

    // Lines "version pid" the stand-in wrote, waiting until there are n.
    std::vector<std::pair<int, pid_t>> startsAfterWaiting(size_t n) {
        std::vector<std::pair<int, pid_t>> starts;
        for (int i = 0; i < 1000; ++i) {
            starts.clear();
            std::istringstream in(readAll(install / "started.txt"));
            int version = 0;
            pid_t pid = 0;
            while (in >> version >> pid) starts.emplace_back(version, pid);
            if (starts.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return starts;
    }

    void startOldVersion(std::vector<std::string> env = {}) {
        proc::StartOptions options;
        options.env = std::move(env);
        auto pid = proc::start({app.string()}, options);
        ASSERT_TRUE(pid);
        firstPid = *pid;
        auto starts = startsAfterWaiting(1);
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(starts[0], std::make_pair(1, firstPid));
    }

    std::vector<std::string> updaterCommand() const {
        return {(outDir() / "update").string(), "--exeName=dummyapp", "--zipFile=" + zip.string(),
                "--dstPath=" + install.string() + "/"};
    }
    proc::Captured runUpdater() {
        return proc::capture(updaterCommand(), std::chrono::milliseconds(60000));
    }

    TestFolder dir;
    fs::path install;
    fs::path app;
    fs::path zip = dir.path() / "download.zip";
    pid_t firstPid = -1;
};

}  // namespace

TEST_F(UpdaterEndToEnd, ReplacesTheApplicationAndStartsTheNewOne) {
    ziptest::writeZip(zip, {{"update/dummyapp", readAll(outDir() / "tests/updater_dummy_app_v2")},
                            {"update/plugins/new.so", "new plugin"},
                            {"update/update", "not placed"}});
    startOldVersion();

    const auto result = runUpdater();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(proc::wait(firstPid, std::chrono::milliseconds(2000)), 128 + SIGTERM);
    firstPid = -1;

    const auto starts = startsAfterWaiting(2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].first, 2);
    EXPECT_EQ(proc::findByPath(app), std::vector<pid_t>{starts[1].second});
    EXPECT_EQ(readAll(install / "plugins/new.so"), "new plugin");
    EXPECT_EQ(readAll(install / "plugins/old.so"), "old plugin");
    EXPECT_FALSE(fs::exists(install / "update"));
}

TEST_F(UpdaterEndToEnd, AFailedSwapRestartsTheOldApplication) {
    // The stand-in puts a folder where the update's new file goes while it
    // ends, after the updater's checks: the swap fails after the stop.
    ziptest::writeZip(zip, {{"update/dummyapp", readAll(outDir() / "tests/updater_dummy_app_v2")},
                            {"update/plugins/new.so", "new plugin"},
                            {"update/plugins/zz.so", "new plugin"}});
    const std::string oldApp = readAll(app);
    startOldVersion({"DUMMY_MKDIR_ON_STOP=" + (install / "plugins/new.so").string()});

    const auto result = runUpdater();
    EXPECT_EQ(result.exitCode, 4) << result.output;
    EXPECT_NE(result.output.find("the installation is as it was"), std::string::npos)
        << result.output;
    proc::wait(firstPid, std::chrono::milliseconds(2000));
    firstPid = -1;

    const auto starts = startsAfterWaiting(2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].first, 1);
    EXPECT_EQ(readAll(app), oldApp);
    EXPECT_TRUE(fs::is_directory(install / "plugins/new.so"));
    EXPECT_FALSE(fs::exists(install / "plugins/zz.so"));
}

TEST_F(UpdaterEndToEnd, AMissingArchiveChangesNothing) {
    startOldVersion();
    const auto result = runUpdater();
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_EQ(proc::findByPath(app), std::vector<pid_t>{firstPid});
}

TEST_F(UpdaterEndToEnd, UsageWithoutArguments) {
    const auto result =
        proc::capture({(outDir() / "update").string()}, std::chrono::milliseconds(10000));
    EXPECT_EQ(result.exitCode, 1);
    // Usage on the standard error stream; the utility library's start-up
    // notice may come before it on the standard output.
    EXPECT_NE(result.output.find("usage: update --exeName=string"), std::string::npos)
        << result.output;
}

TEST_F(UpdaterEndToEnd, TwoUpdatersStartedTogetherRunOneAfterTheOther) {
    ziptest::writeZip(zip, {{"update/dummyapp", readAll(outDir() / "tests/updater_dummy_app_v2")},
                            {"update/plugins/new.so", "new plugin"}});
    // The application ends only when the test says so: whichever updater got
    // the installation waits in its stop until the other has given up.
    const fs::path mayEnd = dir.path() / "may-end";
    startOldVersion({"DUMMY_END_WHEN=" + mayEnd.string()});

    const auto a = proc::start(updaterCommand());
    const auto b = proc::start(updaterCommand());
    ASSERT_TRUE(a && b);
    std::optional<int> codeA, codeB;
    for (int i = 0; i < 2000 && !codeA && !codeB; ++i) {
        codeA = proc::wait(*a, std::chrono::milliseconds(5));
        if (!codeA) codeB = proc::wait(*b, std::chrono::milliseconds(5));
    }
    // The one that lost ended at once and stopped nothing.
    ASSERT_TRUE(codeA || codeB);
    EXPECT_EQ(codeA ? *codeA : *codeB, 6);
    EXPECT_EQ(proc::findByPath(app), std::vector<pid_t>{firstPid});

    ziptest::writeAll(mayEnd, "");
    const auto winner = proc::wait(codeA ? *b : *a, std::chrono::milliseconds(30000));
    EXPECT_EQ(winner, 0);
    EXPECT_EQ(proc::wait(firstPid, std::chrono::milliseconds(2000)), 0);
    firstPid = -1;

    const auto starts = startsAfterWaiting(2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].first, 2);
    EXPECT_EQ(readAll(install / "plugins/new.so"), "new plugin");
    EXPECT_EQ(readAll(install / "plugins/old.so"), "old plugin");
    EXPECT_FALSE(fs::exists(install / "temp"));
}

// Archives whose entries give their sizes in the zip64 field, the 32-bit
// fields all ones, as Info-ZIP's zip writes them with -fz: applied whole, an
// empty file as an empty file.
TEST_F(UpdaterEndToEnd, ArchivesWithZip64SizesAreApplied) {
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "update/plugins");
    fs::copy_file(outDir() / "tests/updater_dummy_app_v2", tree / "update/dummyapp");
    ziptest::writeAll(tree / "update/plugins/new.so", std::string(100000, 'n'));
    ziptest::writeAll(tree / "update/plugins/empty.conf", "");
    struct Case {
        const char* how;
        std::vector<std::string> options;
    } cases[] = {{"deflated", {}}, {"stored", {"-0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(zip);
        proc::StartOptions inTree;
        inTree.workingDir = tree;
        std::vector<std::string> argv = {"zip", "-q", "-r", "-fz"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(zip.string());
        argv.push_back("update");
        const auto made = proc::capture(argv, std::chrono::milliseconds(60000), inTree);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // What the archive says: all ones for a size, the size in the zip64 field.
        const std::string bytes = readAll(zip);
        const size_t central = bytes.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        ASSERT_EQ(ziptest::get32(bytes, central + 24), 0xFFFFFFFFu);

        startOldVersion();
        const auto result = runUpdater();
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const auto starts = startsAfterWaiting(2);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].first, 2);
        EXPECT_EQ(readAll(install / "plugins/new.so"), std::string(100000, 'n'));
        EXPECT_TRUE(fs::is_regular_file(install / "plugins/empty.conf"));
        EXPECT_EQ(fs::file_size(install / "plugins/empty.conf"), 0u);
        EXPECT_EQ(readAll(install / "plugins/old.so"), "old plugin");
        EXPECT_FALSE(fs::exists(install / "temp"));

        stopAll();
        fs::remove_all(install);
        installOldVersion();
    }
}

// A name flagged UTF-8 whose bytes are no UTF-8 is an old archiver's code
// page 437 name: placed under the letters it meant.
TEST_F(UpdaterEndToEnd, NamesFlaggedUtf8ThatAreNotAreReadAsCodePage437) {
    EntrySpec wrongFlag("update/plugins/\x84rger.txt", "mixed up flag");  // ärger
    wrongFlag.flags = 1u << 11;
    EntrySpec rightFlag("update/plugins/na\xc3\xafve.txt", "utf-8");
    rightFlag.flags = 1u << 11;
    ziptest::writeZip(zip, {{"update/dummyapp", readAll(outDir() / "tests/updater_dummy_app_v2")},
                            wrongFlag,
                            rightFlag});
    startOldVersion();
    const auto result = runUpdater();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readAll(install / "plugins/ärger.txt"), "mixed up flag");
    EXPECT_EQ(readAll(install / "plugins/naïve.txt"), "utf-8");
    EXPECT_FALSE(fs::exists(install / "plugins/\x84rger.txt"));
}
