/*
 * Starts the built program as a child process in a folder of its own, with session folders under
 * scratch and a debugging port. It ends the program at scope end and connects the page client only
 * when first asked. Screen reads go through one QGuiApplication made on first use.
 */
#include "running_app.h"

#include <signal.h>

#include <QDate>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "test_files.h"
#include "testsupport/gui_test.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

constexpr char kProgram[] = "Belkara_Quindle_ZUZU";

// Made once and never deleted, so it lives until the process ends.
QGuiApplication& screenApp() {
    static int argc = 1;
    static char name[] = "app_running_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace

fs::path outputFolder() {
    // A non-empty OUR_OUT_DIR wins; otherwise the parent of the working folder.
    if (const char* out = std::getenv("OUR_OUT_DIR"); out && *out) return out;
    return fs::current_path().parent_path();
}

ProgramFolder::ProgramFolder(const std::vector<std::string>& settingsLines) {
    const fs::path at = folder_.path();
    // Plugins and the protocol page are linked, not copied.
    fs::create_directory_symlink(outputFolder() / "plugins", at / "plugins");
    fs::create_directory_symlink(fs::path(OUR_SOURCE_DIR) / "app" / "tests" / "protocol-page",
                                 at / "dist");
    fs::create_directories(at / "Config");
    std::ofstream settings(at / "basalt.ini");
    for (const std::string& line : settingsLines) settings << line << "\n";
}

std::string ProgramFolder::log() const {
    // The log file is named after today's date in yyyyMMdd form.
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    return readFile(path() / "log" / ("log_" + day.toStdString() + ".txt"));
}

ProgramRun::ProgramRun(const std::vector<std::string>& environment) {
    platform::process::StartOptions options;
    options.env = environment;
    // If starting fails, pid_ stays -1 and started() is false.
    if (auto pid = platform::process::start({(outputFolder() / kProgram).string()}, options)) {
        pid_ = *pid;
    }
}

ProgramRun::~ProgramRun() {
    // Nothing to stop when it never started or its exit was already collected.
    if (pid_ <= 0 || ended_) return;
    platform::process::stop({pid_}, std::chrono::seconds(5));
    platform::process::wait(pid_, std::chrono::seconds(5));
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || ended_) return std::nullopt;
    const std::optional<int> code = platform::process::wait(pid_, timeout);
    // Once the exit is collected, later calls give nullopt rather than the code again.
    if (code) ended_ = true;
    return code;
}

RunningApp::RunningApp(const ProgramFolder& folder, const fs::path& scratch)
    : folder_(folder), scratch_(scratch), debugPort_(freeLoopbackPort()) {
    for (const char* sub : {"config", "data", "run", "tmp"}) fs::create_directories(scratch_ / sub);
    // The runtime folder is made owner-only.
    fs::permissions(scratch_ / "run", fs::perms::owner_all);
    run_ = std::make_unique<ProgramRun>(environment(true));
}

std::vector<std::string> RunningApp::environment(bool debugPort) const {
    return {
        "OUR_PROGRAM_DIR=" + folder_.path().string(),
        // The plugin finds the device library beside the programs.
        "LD_LIBRARY_PATH=" + outputFolder().string(),
        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu" +
            (debugPort ? " --remote-debugging-port=" + std::to_string(debugPort_) : std::string()),
        "XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
        "XDG_DATA_HOME=" + (scratch_ / "data").string(),
        "XDG_RUNTIME_DIR=" + (scratch_ / "run").string(),
        "TMPDIR=" + (scratch_ / "tmp").string(),
    };
}

bool RunningApp::pageConnected() {
    if (!connected_ && started()) {
        // A failed connect is not remembered, so the next call tries again, for up to 120 s.
        connected_ = client_.connect(debugPort_, "/index.html", 120000, pid());
    }
    return connected_;
}

DevToolsClient& RunningApp::page() {
    pageConnected();
    return client_;
}

std::optional<int> RunningApp::startAgain(std::chrono::milliseconds timeout) {
    // The second start is ended on return if it still runs after timeout.
    SecondStart second(*this);
    return second.waitForExit(timeout);
}

QString saveScreen(const QString& name) {
    QScreen* screen = screenApp().primaryScreen();
    const QString path = guitest::screenshotFolder() + '/' + name + ".png";
    screen->grabWindow(0).save(path);
    return path;
}

QColor screenPixel(const QPoint& at) {
    return screenApp()
        .primaryScreen()
        ->grabWindow(0, at.x(), at.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

}  // namespace apptest
