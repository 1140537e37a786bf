// Round trips through the router in one process, the page's request text in,
// the reply envelope out through the signal the main window connects:
//
// - an immediate query answered in process (a local command, and one the
//   scripted plugin answers), beside its floor: jsoncpp parsing the same
//   request and writing the same reply envelope, as the router reads and
//   writes JSON. Each call is timed alone; per round the p50 and p99, over
//   rounds that alternate router and floor the median [range], and the ratio
//   to the floor as the median of the rounds' ratios.
// - 1,000 queued queries sent from 8 threads until the last reply is out:
//   queries per second of real (wall) time, and the process's CPU time per
//   query.
//
//   router_bench [--rounds N] [--calls N] [--loaded]   (default 7 rounds of 2,000 calls)
//
// --loaded: everything again beside a busy loop pinned to each core the bench
// may use.
#include <sys/resource.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "basalt/hesk_system.h"
#include "bench/support/bench_runs.h"
#include "hostrack/qt_plugins_manager.h"
#include "hubwell/api_router.h"
#include "router/src/base/router_json.h"
#include "router/tests/helpers/fake_diskleaf_control.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 8;
constexpr int kQueued = 1000;

// One process-wide scene: a program folder holding the scripted plugin.
struct Scene {
    Scene() {
        fs::create_directories(program.path() / "plugins");
        fs::copy_file(fs::path(OUR_FAKE_PLUGIN_DIR) / "libfake_diskleaf.so",
                      program.path() / "plugins" / "libfake_diskleaf.so");
        app = std::make_unique<QCoreApplication>(argc, argv);
        CHeskSystem::getHeskInstance()->Initialize(0);
        QtPluginsManager::getInstance()->loadAllPlugins();
        auto* plugin = qobject_cast<FakeDiskleafControl*>(
            QtPluginsManager::getInstance()->getPlugin("Diskleaf")->instance());
        plugin->setQueryHandler(
            [](const QString&, const QVariantList&, int&, std::string& message) {
                message = "Query SMART Info Success";
                return std::string(R"({"ErrorCode":0,"data":[{"id":1,"raw":"0x00"}]})");
            });
        RouterServices services = RouterServices::processDefaults();
        services.tempFolder = program.path();
        router = std::make_unique<ApiRouter>(nullptr, services);
        QObject::connect(
            router.get(), &ApiRouter::responseQueryMethod, router.get(),
            [this](int64_t, QString, QString reply) {
                // Only the immediate calls' replies are kept: they come on
                // this thread, one at a time.
                if (keepReply) lastReply = reply.toStdString();
                replies.fetch_add(1);
            },
            Qt::DirectConnection);
    }

    TestFolder program;
    ScopedEnv programEnv{"OUR_PROGRAM_DIR", program.path().string()};
    int argc = 1;
    char name[13] = "router_bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<ApiRouter> router;
    std::atomic<int64_t> replies{0};
    bool keepReply = false;
    std::string lastReply;
};

// Microseconds of each of calls calls; the p50 and p99 of a round.
void timeCalls(int calls, const std::function<void()>& call, std::vector<double>& p50,
               std::vector<double>& p99) {
    std::vector<double> micros;
    micros.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        call();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    p50.push_back(bench::quantile(micros, 0.5));
    p99.push_back(bench::quantile(micros, 0.99));
}

void immediate(Scene& s, const char* method, const std::string& request, int rounds, int calls,
               const std::string& load) {
    const QString requestText = QString::fromStdString(request);
    int64_t id = 0;
    // The reply the router writes for this request, as the floor's output.
    s.keepReply = true;
    s.router->cefQueryRequest(requestText, ++id);
    s.keepReply = false;
    Json::Value reply;
    if (!routerjson::parse(s.lastReply, reply)) {
        fprintf(stderr, "no reply to %s\n", request.c_str());
        exit(1);
    }
    std::vector<double> ours50, ours99, floor50, floor99;
    const auto ours = [&] { s.router->cefQueryRequest(requestText, ++id); };
    const auto floor = [&] {
        Json::Value root;
        routerjson::parse(request, root);
        const std::string out = routerjson::write(reply);
        if (out.empty()) exit(1);
    };
    const int64_t before = s.replies.load();
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) timeCalls(calls, ours, ours50, ours99);
        timeCalls(calls, floor, floor50, floor99);
        if (r % 2 == 1) timeCalls(calls, ours, ours50, ours99);
    }
    if (s.replies.load() - before != int64_t(rounds) * calls) {
        fprintf(stderr, "%s: not every call was answered at once\n", method);
        exit(1);
    }
    bench::printComparison(
        std::string("immediate ") + method + ", " + std::to_string(rounds) + " rounds of " +
            std::to_string(calls) + " calls, " + load,
        {{"p50 us", 2}, {"p99 us", 2}},
        {{"router round trip", {ours50, ours99}}, {"JSON floor", {floor50, floor99}}});
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

void queued(Scene& s, int rounds, const std::string& load) {
    std::vector<double> perSecond, cpuPerQuery;
    for (int r = 0; r < rounds; ++r) {
        const int64_t before = s.replies.load();
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t) {
            senders.emplace_back([&s, t] {
                for (int i = 0; i < kQueued / kSenders; ++i) {
                    s.router->cefQueryRequest(R"({"method":"getDiskStatus"})", t * 1000 + i);
                }
            });
        }
        for (std::thread& sender : senders) sender.join();
        // Waiting without spinning, so the bench takes no core from the workers.
        while (s.replies.load() - before < kQueued)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        perSecond.push_back(kQueued / wall);
        cpuPerQuery.push_back((cpuSeconds() - cpu0) / kQueued * 1e6);
    }
    printf("\n%d queued queries (getDiskStatus) from %d threads to the last reply, %d rounds, %s\n",
           kQueued, kSenders, rounds, load.c_str());
    printf("  queries per second (wall)   %s\n", bench::cell(perSecond, 0).c_str());
    printf("  CPU us per query (process)  %s\n", bench::cell(cpuPerQuery, 1).c_str());
    fflush(stdout);
}

void runAll(Scene& s, int rounds, int calls, const std::string& load) {
    immediate(s, "getLanguageList (local command)", R"({"method":"getLanguageList","params":[]})",
              rounds, calls, load);
    immediate(s, "getSmartLogInfo (plugin query)",
              R"({"method":"getSmartLogInfo","params":[2052,0]})", rounds, calls, load);
    queued(s, rounds, load);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7, calls = 2000;
    bool loaded = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!strcmp(argv[i], "--rounds") && value) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--calls") && value) {
            calls = std::max(100, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--loaded")) {
            loaded = true;
        } else {
            fprintf(stderr, "usage: router_bench [--rounds N] [--calls N] [--loaded]\n");
            return 2;
        }
    }
    printf("router_bench: median [lowest-highest] over rounds\n");
    auto* scene = new Scene;  // lives to the process's end, like the application's router
    runAll(*scene, rounds, calls, "no busy loops of ours (load " + bench::loadAverage() + ")");
    if (loaded) {
        bench::BusyLoops busy;
        runAll(*scene, rounds, calls, busy.description());
    }
    printf("\nload after: %s\n", bench::loadAverage().c_str());
    fflush(stdout);
    return 0;
}
