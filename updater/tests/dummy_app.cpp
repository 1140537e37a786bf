// Stand-in for the management application in the updater's end-to-end test:
// notes its version and process id in started.txt beside itself, then waits
// to be stopped. With DUMMY_MKDIR_ON_STOP set it creates that folder when
// asked to end, so a test can change the installation between the updater's
// checks and its swap. With DUMMY_END_WHEN set it ends, once asked to, only
// when that file exists, so a test can hold an updater in its stop.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const char* g_mkdirOnStop = nullptr;
volatile sig_atomic_t g_asked = 0;

void onTerm(int) {
    if (g_mkdirOnStop) mkdir(g_mkdirOnStop, 0755);
    _exit(0);
}

void onTermNoted(int) {
    g_asked = 1;
}

}  // namespace

int main() {
    // Holds no pipe of whoever started the updater.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    g_mkdirOnStop = std::getenv("DUMMY_MKDIR_ON_STOP");
    if (g_mkdirOnStop) signal(SIGTERM, onTerm);
    const char* endWhen = std::getenv("DUMMY_END_WHEN");
    if (endWhen) signal(SIGTERM, onTermNoted);

    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    {
        std::ofstream out(folder / "started.txt", std::ios::app);
        out << DUMMY_VERSION << " " << getpid() << "\n";
    }
    if (!endWhen) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    while (!g_asked || !std::filesystem::exists(endWhen)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
