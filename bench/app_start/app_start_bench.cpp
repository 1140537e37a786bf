// From start to the first drive list on the screen, and the memory then, of
// the management application (with the protocol page) and of the password
// tool, each on the same two simulated drives and the same X server.
//
// "settled" is measured alike for both: the screen is grabbed over and over
// from the start; the time is that of the first grab that already looks like
// the screen once nothing changes any more. The application's page also says
// when it painted its first drive list ("first_list"). Memory is the
// proportional set size of the program and every process it started (the web
// engine's helpers), and the resident size of the program alone.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "bridge_test_keys.h"
#include "drivesim/drive.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "running_app.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough for a busy machine; the figures come from inside the window.
constexpr int kWatchMs = 25000;
// A grab this close to the final screen counts as it (a blinking caret).
constexpr double kSameShare = 0.001;

QGuiApplication& gui() {
    static int argc = 1;
    static char name[] = "app_start_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

QImage grab() {
    return gui().primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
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

// Grabs the screen for kWatchMs; the milliseconds from the start to the
// first grab that looks like the last one.
double settledMs(const QElapsedTimer& sinceStart) {
    std::vector<std::pair<qint64, QImage>> grabs;
    while (sinceStart.elapsed() < kWatchMs) grabs.emplace_back(sinceStart.elapsed(), grab());
    const QImage& last = grabs.back().second;
    for (const auto& [at, image] : grabs) {
        if (alike(image, last)) return double(at);
    }
    return double(grabs.back().first);
}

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
        if (line.rfind(name + ":", 0) == 0) {
            return std::stod(line.substr(name.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// Sums over the iterations, reported as their means.
struct Figures {
    std::map<std::string, double> sums;

    void add(const std::string& name, double value) { sums[name] += value; }
    void addMemory(pid_t pid) {
        const std::vector<pid_t> tree = processTree(pid);
        double pss = 0;
        for (pid_t p : tree) pss += kibField("/proc/" + std::to_string(p) + "/smaps_rollup", "Pss");
        add("pss_tree_MiB", pss);
        add("rss_MiB", kibField("/proc/" + std::to_string(pid) + "/status", "VmRSS"));
        add("processes", double(tree.size()));
    }
    void report(benchmark::State& state) const {
        for (const auto& [name, sum] : sums) {
            state.counters[name] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
        }
    }
};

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
    }
    fs::path root() const { return folder.path() / "drives"; }

    TestFolder folder;
    ScopedEnv rootEnv{"DRIVESIM_ROOT", (folder.path() / "drives").string()};
    bridgetest::KeysFile keys;
};

void ManagementApplication(benchmark::State& state) {
    gui();
    Scene scene;
    apptest::ProgramFolder program;
    Figures figures;
    int run = 0;
    for (auto _ : state) {
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer sinceStart;
        sinceStart.start();
        apptest::RunningApp app(program, scene.folder.path() / ("session" + std::to_string(run++)));
        if (!app.started()) return state.SkipWithError("the program did not start");
        const double settled = settledMs(sinceStart);
        if (!app.page().waitFor("protocolPage.firstListShownAt > 0", 30000)) {
            return state.SkipWithError("no drive list on the page");
        }
        const double shown =
            app.page().evaluate("protocolPage.firstListShownAt")->toDouble() - double(startedAt);
        state.SetIterationTime(shown / 1000.0);
        figures.add("first_list_ms", shown);
        figures.add("settled_ms", settled);
        figures.addMemory(app.pid());
    }
    figures.report(state);
}

void PasswordTool(benchmark::State& state) {
    gui();
    Scene scene;
    Figures figures;
    int run = 0;
    for (auto _ : state) {
        const fs::path session = scene.folder.path() / ("tool" + std::to_string(run++));
        for (const char* sub : {"config", "run", "tmp"}) fs::create_directories(session / sub);
        fs::permissions(session / "run", fs::perms::owner_all);
        {
            // A user who has agreed to the licence before: no agreement over the list.
            ScopedEnv config("XDG_CONFIG_HOME", (session / "config").string());
            platform::registry::writeDword("software\\Vaultora\\Vaultora", "Disclaimer", 1);
        }
        platform::process::StartOptions options;
        options.env = {"XDG_CONFIG_HOME=" + (session / "config").string(),
                       "XDG_RUNTIME_DIR=" + (session / "run").string(),
                       "TMPDIR=" + (session / "tmp").string()};
        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto pid =
            platform::process::start({(apptest::outputFolder() / "Vaultora").string()}, options);
        if (!pid) return state.SkipWithError("the password tool did not start");
        const double settled = settledMs(sinceStart);
        state.SetIterationTime(settled / 1000.0);
        figures.add("settled_ms", settled);
        figures.addMemory(*pid);
        platform::process::stop({*pid}, 5s);
        platform::process::wait(*pid, 5s);
    }
    figures.report(state);
}

BENCHMARK(ManagementApplication)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PasswordTool)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
