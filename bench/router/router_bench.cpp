// Round trips through the router in one process: the page's request text in,
// the reply envelope out through the signal the main window connects.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPluginLoader>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "basalt/hesk_system.h"
#include "fake_diskleaf_control.h"
#include "hostrack/qt_plugins_manager.h"
#include "hubwell/api_router.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;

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
            [this](int64_t, QString, QString) { replies.fetch_add(1); }, Qt::DirectConnection);
    }

    TestFolder program;
    ScopedEnv programEnv{"OUR_PROGRAM_DIR", program.path().string()};
    int argc = 1;
    char name[13] = "router_bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<ApiRouter> router;
    std::atomic<int64_t> replies{0};
};

Scene& scene() {
    static Scene* s = new Scene;  // lives to the process's end, like the application's router
    return *s;
}

void roundTrips(benchmark::State& state, const QString& request) {
    Scene& s = scene();
    std::vector<double> micros;
    int64_t id = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.router->cefQueryRequest(request, ++id);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_SyncLocalCommand(benchmark::State& state) {
    roundTrips(state, R"({"method":"getLanguageList","params":[]})");
}
BENCHMARK(BM_SyncLocalCommand)->Iterations(20000);

void BM_SyncPluginQuery(benchmark::State& state) {
    roundTrips(state, R"({"method":"getSmartLogInfo","params":[2052,0]})");
}
BENCHMARK(BM_SyncPluginQuery)->Iterations(20000);

// 1,000 queued queries sent from 8 threads, until the last reply is out.
void BM_QueuedFromEightThreads(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        const int64_t before = s.replies.load();
        std::vector<std::thread> senders;
        for (int t = 0; t < 8; ++t) {
            senders.emplace_back([&s, t] {
                for (int i = 0; i < 125; ++i) {
                    s.router->cefQueryRequest(R"({"method":"getDiskStatus"})", t * 1000 + i);
                }
            });
        }
        for (std::thread& sender : senders) sender.join();
        while (s.replies.load() - before < 1000) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_QueuedFromEightThreads)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
