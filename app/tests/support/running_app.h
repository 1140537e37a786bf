// The real program, started as a user starts it, on a scene of simulated
// drives with the protocol page as its page. What it does is seen through the
// page (remote debugging on a free loopback port), the X server, the drives
// and its files.
#pragma once

#include <sys/types.h>

#include <QColor>
#include <QPoint>
#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devtools_client.h"
#include "testsupport/test_folder.h"

namespace apptest {

// The build's output folder (programs, plugins/).
std::filesystem::path outputFolder();

// A program folder of its own for one run: the build's plugins, the protocol
// page as "dist", settings (basalt.ini) with the given lines, and a log.
class ProgramFolder {
  public:
    explicit ProgramFolder(const std::vector<std::string>& settingsLines = {"[Option]",
                                                                            "language=1033"});
    const std::filesystem::path& path() const { return folder_.path(); }
    // Today's log lines of the program, as one text.
    std::string log() const;

  private:
    TestFolder folder_;
};

// One start of the built program with environment added to ours; ended
// at scope end if it still runs.
class ProgramRun {
  public:
    explicit ProgramRun(const std::vector<std::string>& environment);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit code (128 + signal for a signal); nullopt while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

class RunningApp {
  public:
    // Starts the program with its folder at folder; scratch holds what a
    // user's session would (configuration, runtime and temporary folders).
    // The program is ended at scope end if it still runs.
    RunningApp(const ProgramFolder& folder, const std::filesystem::path& scratch);
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool started() const { return run_->started(); }
    pid_t pid() const { return run_->pid(); }

    // The protocol page, connected once it is served.
    DevToolsClient& page();
    bool pageConnected();

    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        return run_->waitForExit(timeout);
    }

    // Starts the program once more with the same folders (a second start);
    // its exit code.
    std::optional<int> startAgain(std::chrono::milliseconds timeout);

    // The environment of a start with these folders; a second start opens
    // no debugging port of its own.
    std::vector<std::string> environment(bool debugPort) const;

  private:
    const ProgramFolder& folder_;
    std::filesystem::path scratch_;
    int debugPort_ = 0;
    std::unique_ptr<ProgramRun> run_;
    DevToolsClient client_;
    bool connected_ = false;
};

// A second start of the program with the first one's folders, left to run
// on its own.
class SecondStart : public ProgramRun {
  public:
    explicit SecondStart(const RunningApp& first) : ProgramRun(first.environment(false)) {}
};

// The whole X screen as it is now, saved under the test screenshots folder.
QString saveScreen(const QString& name);
// The colour of one pixel of the X screen as it is now.
QColor screenPixel(const QPoint& at);

}  // namespace apptest
