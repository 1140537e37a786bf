// Stand-in for the management application in the updater's end-to-end test:
// notes its version and process id in started.txt beside itself, then waits
// to be stopped. With DUMMY_MKDIR_ON_STOP set it creates that folder when
// asked to end, so a test can change the installation between the updater's
// checks and its swap.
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

void onTerm(int) {
    if (g_mkdirOnStop) mkdir(g_mkdirOnStop, 0755);
    _exit(0);
}

}  // namespace

int main() {
    // Holds no pipe of whoever started the updater.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    g_mkdirOnStop = std::getenv("DUMMY_MKDIR_ON_STOP");
    if (g_mkdirOnStop) signal(SIGTERM, onTerm);

    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    {
        std::ofstream out(folder / "started.txt", std::ios::app);
        out << DUMMY_VERSION << " " << getpid() << "\n";
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
