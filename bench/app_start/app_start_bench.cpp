// From start to the first drive list on the screen, and the memory then, of
// the management application (with the protocol page, on two simulated
// drives) against its floor: blank_webview, a window of the same size whose
// web view shows a blank page. Both are started and measured by the same
// code: the time is the page's own clock when the frame that shows the list
// (the blank page: its first frame) has been painted, less the clock when the
// bench started the program; the bench reads it through the engine's remote
// debugging port, polling with sleeps, so it keeps no core busy while the
// programs start. Memory: the resident set of the program, and the
// proportional set size of it and every process it started (the engine's
// helpers). Runs alternate between the two; medians [range], and ratios as the
// medians of the pairs.
//
//   cmake/xvfb-private-run build/out/bench/app_start_bench [--runs N] [--password-tool]
//
// --password-tool adds the password tool's start to its first drive list,
// seen on the screen: grabbed every 50 ms, the time of the first grab that
// already looks like the screen once nothing changes any more (no floor).
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/tests/support/running_app.h"
#include "bench/support/bench_runs.h"
#include "device/tests/bridge_test_keys.h"
#include "drivesim/drive.h"
#include "platform/registry.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineMs = 60000;

// A blank page that notes, as the protocol page notes its first list, when
// the frame after it was built has been painted.
constexpr char kBlankPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>blank</title></head><body><script>
var blankPage = {firstPaintAt: 0};
requestAnimationFrame(function () {
    setTimeout(function () { if (!blankPage.firstPaintAt) blankPage.firstPaintAt = Date.now(); }, 0);
});
</script></body></html>
)";

std::vector<pid_t> processTree(pid_t root) {
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        const fs::path tasks = "/proc/" + std::to_string(all[i]) + "/task";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec)) {
            std::ifstream children(task.path() / "children");
            pid_t child;
            while (children >> child) all.push_back(child);
        }
    }
    return all;
}

// The "Name: <kB> kB" line of a /proc file, in MiB.
double kibField(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    }
    return 0;
}

struct Scene {
    Scene() {
        fs::create_directories(root());
        drivesim::DriveSpec travel;
        travel.serial = "KRE24010000000001";
        travel.label = "TRAVEL";
        drivesim::DriveSpec vault;
        vault.serial = "KRH24010000000002";
        vault.label = "VAULT";
        vault.capacityBytes = 2000398934016ull;
        vault.password = "open sesame";
        drivesim::createDrive(root(), "travel", travel);
        drivesim::createDrive(root(), "vault", vault);
        std::ofstream(folder.path() / "blank.html") << kBlankPage;
    }
    fs::path root() const { return folder.path() / "drives"; }
    fs::path blankPage() const { return folder.path() / "blank.html"; }

    TestFolder folder;
    ScopedEnv rootEnv{"DRIVESIM_ROOT", (folder.path() / "drives").string()};
    bridgetest::KeysFile keys;
};

// What one start gave.
struct Start {
    double paintMs = 0;
    double rssMiB = 0;
    double pssTreeMiB = 0;
    double processes = 0;  // it and those it started, alive then
};

// Starts a program with a session of its own and the engine's debugging port,
// waits (sleeping) for its page to say when it painted, and weighs it then.
// The same for the application and the floor.
Start startOnce(const std::vector<std::string>& argv, std::vector<std::string> env,
                const fs::path& session, const QString& page, const QString& paintedAt) {
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    for (const char* sub : {"config", "run", "tmp"}) fs::create_directories(session / sub);
    fs::permissions(session / "run", fs::perms::owner_all);
    const int port = apptest::freeLoopbackPort();
    env.insert(env.end(), {
                              "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --remote-debugging-port=" +
                                  std::to_string(port),
                              "XDG_CONFIG_HOME=" + (session / "config").string(),
                              "XDG_RUNTIME_DIR=" + (session / "run").string(),
                              "TMPDIR=" + (session / "tmp").string(),
                          });
    // What the programs and their engine say goes to the session's folder.
    const std::string log = (session / "output.txt").string();
    const pid_t pid = bench::startProcess(argv, {env, log, log});
    if (pid < 0) {
        fprintf(stderr, "%s did not start\n", argv[0].c_str());
        exit(1);
    }
    apptest::DevToolsClient client;
    Start s;
    if (!client.connect(port, page, kDeadlineMs) ||
        !client.waitFor(paintedAt + " > 0", kDeadlineMs)) {
        fprintf(stderr, "%s: no paint seen: %s; its output:\n", argv[0].c_str(),
                client.lastError().toLocal8Bit().constData());
        bench::stopProcess(pid);
        std::ifstream in(log);
        fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        exit(1);
    }
    s.paintMs = client.evaluate(paintedAt)->toDouble() - double(startedAt);
    for (pid_t p : processTree(pid)) {
        s.pssTreeMiB += kibField("/proc/" + std::to_string(p) + "/smaps_rollup", "Pss");
        ++s.processes;
    }
    s.rssMiB = kibField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
    bench::stopProcess(pid);
    return s;
}

void compareStarts(int runs) {
    Scene scene;
    apptest::ProgramFolder program;
    const fs::path out = apptest::outputFolder();
    const std::vector<std::string> oursArgv{(out / "Belkara_Quindle_ZUZU").string()};
    const std::vector<std::string> oursEnv{
        "OUR_PROGRAM_DIR=" + program.path().string(),
        // The plugin finds the device library beside the programs.
        "LD_LIBRARY_PATH=" + out.string()};
    const std::vector<std::string> floorArgv{(out / "bench" / "blank_webview").string(),
                                             scene.blankPage().string()};
    std::vector<double> paint[2], rss[2], pss[2], processes[2];
    int session = 0;
    auto run = [&](int side) {
        const fs::path at = scene.folder.path() / ("session" + std::to_string(session++));
        const Start s =
            side == 0
                ? startOnce(oursArgv, oursEnv, at, "/index.html", "protocolPage.firstListShownAt")
                : startOnce(floorArgv, {}, at, "blank.html", "blankPage.firstPaintAt");
        paint[side].push_back(s.paintMs);
        rss[side].push_back(s.rssMiB);
        pss[side].push_back(s.pssTreeMiB);
        processes[side].push_back(s.processes);
    };
    // Each program once before the timed runs: libraries read from the disk.
    run(0);
    run(1);
    for (auto* measure : {paint, rss, pss, processes}) {
        measure[0].clear();
        measure[1].clear();
    }
    for (int r = 0; r < runs; ++r) {
        run(r % 2);
        run(1 - r % 2);
    }
    bench::printComparison(
        "start to first drive list painted (the floor: its first frame), " + std::to_string(runs) +
            " interleaved pairs, load " + bench::loadAverage(),
        {{"first paint ms", 0}, {"RSS MiB", 1}, {"PSS, it + helpers, MiB", 1}, {"processes", 0}},
        {{"Belkara_Quindle_ZUZU", {paint[0], rss[0], pss[0], processes[0]}},
         {"blank web view", {paint[1], rss[1], pss[1], processes[1]}}});
}

// ---- The password tool, seen on the screen ----------------------------------

constexpr int kWatchMs = 15000;
constexpr double kSameShare = 0.001;  // a grab this close to the last counts as it

QImage grab() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

bool alike(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) differing += p[x] != q[x];
    }
    return differing <= long(kSameShare * a.width() * a.height());
}

void passwordTool(int runs) {
    Scene scene;
    std::vector<double> settled, rss, pss;
    for (int r = 0; r < runs; ++r) {
        const fs::path session = scene.folder.path() / ("tool" + std::to_string(r));
        for (const char* sub : {"config", "run", "tmp"}) fs::create_directories(session / sub);
        fs::permissions(session / "run", fs::perms::owner_all);
        {
            // A user who has agreed to the licence before: no agreement over the list.
            ScopedEnv config("XDG_CONFIG_HOME", (session / "config").string());
            platform::registry::writeDword("software\\Vaultora\\Vaultora", "Disclaimer", 1);
        }
        const std::string log = (session / "output.txt").string();
        const bench::RunOptions options{{"XDG_CONFIG_HOME=" + (session / "config").string(),
                                         "XDG_RUNTIME_DIR=" + (session / "run").string(),
                                         "TMPDIR=" + (session / "tmp").string()},
                                        log,
                                        log};
        QElapsedTimer sinceStart;
        sinceStart.start();
        const pid_t pid = bench::startProcess(
            {(apptest::outputFolder() / "plugins" / "Vaultora").string()}, options);
        if (pid < 0) {
            fprintf(stderr, "the password tool did not start\n");
            exit(1);
        }
        std::vector<std::pair<qint64, QImage>> grabs;
        while (sinceStart.elapsed() < kWatchMs) {
            grabs.emplace_back(sinceStart.elapsed(), grab());
            QThread::msleep(50);
        }
        for (const auto& [at, image] : grabs) {
            if (alike(image, grabs.back().second)) {
                settled.push_back(double(at));
                break;
            }
        }
        rss.push_back(kibField("/proc/" + std::to_string(pid) + "/status", "VmRSS"));
        double tree = 0;
        for (pid_t p : processTree(pid))
            tree += kibField("/proc/" + std::to_string(p) + "/smaps_rollup", "Pss");
        pss.push_back(tree);
        bench::stopProcess(pid);
    }
    printf("\npassword tool, start to a settled screen (grabs every 50 ms), %d runs\n", runs);
    printf("  settled ms  %s\n  RSS MiB     %s\n  PSS MiB     %s\n",
           bench::cell(settled, 0).c_str(), bench::cell(rss, 1).c_str(),
           bench::cell(pss, 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool tool = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--password-tool")) {
            tool = true;
        } else {
            fprintf(stderr, "usage: app_start_bench [--runs N] [--password-tool]\n");
            return 2;
        }
    }
    // The programs beside the bench's folder, wherever it is started from.
    setenv("OUR_OUT_DIR", fs::read_symlink("/proc/self/exe").parent_path().parent_path().c_str(),
           0);
    // The screen is read only for the password tool.
    std::unique_ptr<QCoreApplication> app;
    if (tool) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    printf("app_start_bench: median [lowest-highest]; load %s\n", bench::loadAverage().c_str());
    fflush(stdout);
    compareStarts(runs);
    if (tool) passwordTool(3);
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    return 0;
}
