// The folder and file pickers: shown on the GUI thread whoever asks, the
// folder checked against the selected drive, and a GUI thread that waits for
// room in the queue still shows the pickers the workers wait for.
#include <QThread>
#include <chrono>
#include <thread>

#include "helpers/fake_plugin_router.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

class Pickers : public FakePluginRouter {
  protected:
    void SetUp() override {
        FakePluginRouter::SetUp();
        drive_ = program_.path() / "media" / "E";
        other_ = program_.path() / "media" / "F";
        fs::create_directories(drive_ / "backup");
        fs::create_directories(other_ / "work");
        // A link that leads onto the selected drive.
        fs::create_directory_symlink(drive_ / "backup", other_ / "to-drive");
        harness.mountPoints = {"/", "/proc", drive_, other_};
    }
    void select(bool selected) {
        answer("getDefaultPath", selected ? drive_.string() + "/" : "");
        answer("getTargetPhysicalDisk",
               selected ? R"({"targetIndex":3})" : R"({"targetIndex":-1})");
        answer("getCacheDiskInfo", R"([{"PhysicalNumber":3,"data":[{"letter":")" + drive_.string() +
                                       R"(/"}]},{"PhysicalNumber":4,"data":[{"letter":")" +
                                       other_.string() + R"(/"}]}])");
    }
    std::string folderReply(int code, const std::string& path) {
        return envelope(
            code, "{\"ErrorCode\":" + std::to_string(code) + ",\"folderPath\":\"" + path + "\"}",
            "Async Request Message");
    }

    fs::path drive_;
    fs::path other_;
};

TEST_F(Pickers, FolderChecksAgainstTheSelectedDrive) {
    select(true);
    harness.start();
    const std::string drive = drive_.string();
    const std::string other = other_.string();
    struct Case {
        std::string params;
        std::string chosen;
        int code;
    } cases[] = {
        {"[1]", drive + "/backup", 0},
        {"[1]", other + "/work", 300115},
        {"[1.0]", drive, 0},
        {"[2]", drive + "/backup", 300114},
        {"[2]", other, 300114},  // a mount root
        {"[2]", "/", 300114},
        {"[2]", "/usr/share", 300118},
        {"[2]", "/etc", 300118},
        {"[2]", "/home", 300118},
        {"[2]", other + "/work", 0},
        {"[2]", other + "/to-drive", 300114},  // links are followed
        {"[0]", "/usr", 0},
        {"[]", "/usr", 0},
        {"[\"2\"]", "/usr", 300118},  // a mode as text is read as the number
        {"[2]", "", 0},               // cancelled
    };
    for (const Case& c : cases) {
        harness.folderChoice = [&](const QString&) { return QString::fromStdString(c.chosen); };
        EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":)" + c.params + "}"),
                  folderReply(c.code, c.code == 0 ? c.chosen : ""))
            << c.params << " " << c.chosen;
    }
    // Every picker ran on this (the GUI) thread although the queries ran on workers.
    ASSERT_EQ(harness.folderCalls.size(), std::size(cases));
    for (const PickerCall& call : harness.folderCalls) {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(Pickers, StartFolderAndCodesOfThePlugin) {
    select(true);
    onQuery("getDefaultPath", [&](const QString&, const QVariantList&, int& code, std::string&) {
        code = 5;  // the plugin's code is where the answer starts
        return drive_.string() + "/";
    });
    harness.start();
    QString start;
    harness.folderChoice = [&](const QString& s) {
        start = s;
        return QString::fromStdString(drive_.string() + "/backup");
    };
    EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":[1,"/srv/start"]})"),
              folderReply(5, drive_.string() + "/backup"));
    EXPECT_EQ(start, "/srv/start");
    harness.folderChoice = [&](const QString&) { return QString::fromUtf8("/srv/ü"); };
    EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":[1]})"), folderReply(300115, ""));
}

TEST_F(Pickers, WithoutASelectedDriveAnyFolderIsTaken) {
    select(false);
    harness.start();
    harness.folderChoice = [](const QString&) { return QString::fromUtf8("/usr/中"); };
    EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":[2]})"),
              folderReply(0, "/usr/\\u4e2d"));
}

TEST_F(Pickers, InvokedPickersRunAtOnce) {
    select(true);
    harness.start();
    harness.folderChoice = [&](const QString&) { return QString::fromStdString(other_.string()); };
    EXPECT_EQ(harness.router().InvokeSyncMethod("getFolderPath", {2}), 300114);
    harness.fileChoice = "/srv/V1.4.10_1TB_KRV70002.pkg";
    EXPECT_EQ(harness.router().InvokeSyncMethod("getFilePath", {}), 0);
    EXPECT_EQ(harness.folderCalls.size(), 1u);
    EXPECT_EQ(harness.fileCalls.size(), 1u);
    EXPECT_TRUE(harness.recorder.replies().empty());
}

TEST_F(Pickers, FilePicker) {
    harness.start();
    harness.fileChoice = "/srv/V1.4.10_1TB_KRV70002.pkg";
    EXPECT_EQ(
        harness.ask(R"({"method":"getFilePath","params":[]})"),
        envelope(0, R"({"filePath":"/srv/V1.4.10_1TB_KRV70002.pkg"})", "Async Request Message"));
    harness.fileChoice.clear();
    EXPECT_EQ(harness.ask(R"({"method":"getFilePath"})"),
              envelope(0, R"({"filePath":""})", "Async Request Message"));
    ASSERT_EQ(harness.fileCalls.size(), 2u);
    EXPECT_EQ(harness.fileCalls[0].thread, std::this_thread::get_id());
}

TEST_F(Pickers, AGuiThreadWaitingForRoomShowsThePickersTheWorkersWaitFor) {
    select(false);
    answer("getDiskStatus", R"({"IsLock":0})");
    harness.start();
    harness.folderChoice = [](const QString&) { return QString("/srv/x"); };
    // Both workers take a picker request and wait for the GUI thread; three
    // more fill the queue, and the sixth waits for room on the GUI thread,
    // which runs no event loop meanwhile.
    for (int64_t id = 1; id <= 2; ++id) {
        ASSERT_EQ(
            harness.router().cefQueryRequest(R"({"method":"getFolderPath","params":[2]})", id), 0);
    }
    for (int64_t id = 3; id <= 6; ++id) {
        ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"getDiskStatus"})", id), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.recorder.replies().size() == 6; }, 30000));
    for (int64_t id = 1; id <= 2; ++id) {
        EXPECT_EQ(harness.recorder.replyTo(id)->text.find(R"("folderPath":"/srv/x")") !=
                      std::string::npos,
                  true);
    }
    EXPECT_EQ(harness.folderCalls.size(), 2u);
    for (const PickerCall& call : harness.folderCalls) {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(Pickers, TheQueueHoldsThreeWhileBothWorkersAreBusy) {
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<int> holding{0};
    onCommand("hold", [&](const QString&, const QVariantList&) {
        ++holding;
        std::lock_guard<std::mutex> wait(gate);
        return 0;
    });
    harness.start();
    for (int64_t id = 1; id <= 2; ++id) {
        ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"hold"})", id), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding.load() == 2; }, 30000));
    for (int64_t id = 3; id <= 5; ++id) {
        ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"hold"})", id), 0);
    }
    // A sixth waits for room: its sender does not return while both workers hold.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        harness.router().cefQueryRequest(R"({"method":"hold"})", 6);
        sent = true;
    });
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(holding.load(), 2);
    EXPECT_TRUE(harness.recorder.replies().empty());
    closed.unlock();
    sender.join();
    EXPECT_TRUE(sent.load());
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.recorder.replies().size() == 6; }, 30000));
    EXPECT_EQ(holding.load(), 6);
}

TEST_F(Pickers, AWorkerWaitingForAPickerIsReleasedWhenTheRouterGoes) {
    select(false);
    harness.start();
    harness.folderChoice = [](const QString&) { return QString("/srv/x"); };
    ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"getFolderPath"})", 1), 0);
    // Waits without running the event loop: the picker the worker posts right
    // after this call must stay queued, or it would be shown here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callsOf("getCacheDiskInfo").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(1u, callsOf("getCacheDiskInfo").size());
    // No event loop runs: the picker waits; going away releases the worker.
    harness.stop();
    EXPECT_TRUE(harness.folderCalls.empty());
}

}  // namespace
}  // namespace routertest
