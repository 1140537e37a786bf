// A child program for the platform tests:
//   sleep MS | ignore-term MS [READY_FILE] | print TEXT CODE | fds | lock NAME MS | try-lock NAME
//   | folder-lock PATH MS | shm-add NAME N | udev-loads
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/device_watch.h"
#include "platform/enumeration.h"
#include "platform/named_ipc.h"

using namespace std::chrono;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "sleep" && argc == 3) {
        std::this_thread::sleep_for(milliseconds(atoi(argv[2])));
        return 0;
    }
    if (mode == "ignore-term" && (argc == 3 || argc == 4)) {
        signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        // The file appears only once the handler is in place.
        if (argc == 4) {
            if (std::FILE* f = std::fopen(argv[3], "w")) std::fclose(f);
        }
        std::this_thread::sleep_for(milliseconds(atoi(argv[2])));
        return 0;
    }
    if (mode == "print" && argc == 4) {
        std::printf("%s", argv[2]);
        std::fflush(stdout);
        std::fprintf(stderr, "[err]");
        return atoi(argv[3]);
    }
    if (mode == "fds") {
        // Lists descriptors above 2 that reached us.
        DIR* d = opendir("/proc/self/fd");
        int self = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != self) std::printf("%d ", fd);
        }
        closedir(d);
        return 0;
    }
    if (mode == "lock" && argc == 4) {
        auto lock = platform::NamedLock::open(argv[2]);
        if (!lock || !lock->lock(seconds(10))) return 3;
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(milliseconds(atoi(argv[3])));
        return 0;  // ending without unlock: the lock must be released anyway
    }
    if (mode == "try-lock" && argc == 3) {
        // Taken at once (0), held by another (3), or no lock to take (4).
        auto lock = platform::NamedLock::open(argv[2]);
        if (!lock) return 4;
        return lock->lock(milliseconds(0)) ? 0 : 3;
    }
    if (mode == "folder-lock" && argc == 4) {
        std::error_code ec;
        auto lock = platform::FolderLock::tryTake(argv[2], ec);
        if (!lock) return 3;
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(milliseconds(atoi(argv[3])));
        return 0;
    }
    if (mode == "shm-add" && argc == 4) {
        // Adds 1 to the block's first counter N times, each under the lock.
        auto lock = platform::NamedLock::open(std::string(argv[2]) + ".lock");
        auto block = platform::SharedBlock::open(argv[2], 16);
        if (!lock || !block) return 3;
        for (int i = 0, n = atoi(argv[3]); i < n; ++i) {
            if (!lock->lock(seconds(10))) return 4;
            uint32_t v;
            std::memcpy(&v, block->data(), 4);
            ++v;
            std::memcpy(block->data(), &v, 4);
            lock->unlock();
        }
        return 0;
    }
    if (mode == "udev-loads") {
        // Whether libudev is loaded: at the start, after a disk list, after
        // a device watch opened; 1 or 0 each.
        auto loaded = [] {
            void* lib = dlopen("libudev.so.1", RTLD_NOW | RTLD_NOLOAD);
            if (lib) dlclose(lib);
            return lib ? 1 : 0;
        };
        const int atStart = loaded();
        platform::listDisks();
        const int afterList = loaded();
        auto watch = platform::openDeviceWatch();
        std::printf("%d %d %d", atStart, afterList, watch.ok() ? loaded() : -1);
        return 0;
    }
    return 2;
}
