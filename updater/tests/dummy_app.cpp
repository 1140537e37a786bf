// Stand-in for the management application in the updater's end-to-end test:
// notes its version and process id in started.txt beside itself, then waits
// to be stopped.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main() {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    {
        std::ofstream out(folder / "started.txt", std::ios::app);
        out << DUMMY_VERSION << " " << getpid() << "\n";
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
