// Linked as an object into each program and test that carries simulated
// drives: registers them with that program's platform layer as it starts.
// The simulator is a library of its own, loaded from beside the program the
// first time DRIVESIM_ROOT asks for a drive service, so a program neither
// links it nor needs it while the variable is unset.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/simulated_backends.h"

namespace {

using Root = std::filesystem::path;

struct Loaded {
    platform::SimulatedBackends backends;
    platform::Status why;  // why nothing was loaded
};

const Loaded& loaded() {
    static const Loaded library = [] {
        Loaded l;
        // Already there (a test links it), else beside the program, else in
        // the folder above (the tool in plugins/ beneath the program folder),
        // else wherever the loader looks (a test's run path). By path first: under
        // the sanitizers dlopen is called on the program's behalf, and the
        // loader then does not search the program's folders.
        void* handle = dlopen(OUR_DRIVESIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        const std::filesystem::path folder = platform::programFile().parent_path();
        const std::string beside = (folder / OUR_DRIVESIM_LIBRARY).string();
        const std::string above = (folder.parent_path() / OUR_DRIVESIM_LIBRARY).string();
        std::string error;
        const auto loaderError = [] {
            const char* e = dlerror();
            return std::string(e ? e : OUR_DRIVESIM_LIBRARY);
        };
        for (const std::string& name : {beside, above, std::string(OUR_DRIVESIM_LIBRARY)}) {
            if (handle) break;
            handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle && error.empty()) error = loaderError();
        }
        using Entry = void (*)(platform::SimulatedBackends*);
        auto entry =
            handle ? reinterpret_cast<Entry>(dlsym(handle, "drivesim_platform_backends")) : nullptr;
        if (entry) {
            entry(&l.backends);
        } else {
            // Said once, as the drive services then all fail for this reason.
            if (handle) error = loaderError();
            l.why = platform::Status::failure(
                ENOTSUP,
                "DRIVESIM_ROOT is set, but the simulated drives cannot be loaded: " + error);
            std::fprintf(stderr, "%s\n", l.why.message.c_str());
        }
        return l;
    }();
    return library;
}

template <class T>
platform::Result<T> unavailable() {
    return platform::Result<T>::failure(loaded().why);
}

platform::SimulatedBackends onFirstUse() {
    platform::SimulatedBackends b;
    b.storage = [](const Root& root) {
        const auto& sim = loaded().backends;
        return sim.storage ? sim.storage(root)
                           : unavailable<std::unique_ptr<platform::StorageBackend>>();
    };
    b.enumeration = [](const Root& root) {
        const auto& sim = loaded().backends;
        return sim.enumeration ? sim.enumeration(root)
                               : unavailable<std::unique_ptr<platform::EnumerationBackend>>();
    };
    b.deviceWatch = [](const Root& root) {
        const auto& sim = loaded().backends;
        return sim.deviceWatch ? sim.deviceWatch(root)
                               : unavailable<std::unique_ptr<platform::DeviceWatch>>();
    };
    b.medium = [](const Root& root,
                  const std::filesystem::path& path) -> std::shared_ptr<const platform::Medium> {
        const auto& sim = loaded().backends;
        return sim.medium ? sim.medium(root, path) : nullptr;
    };
    b.pause = [](const Root& root, std::chrono::milliseconds duration) {
        const auto& sim = loaded().backends;
        if (sim.pause) return sim.pause(root, duration);
        std::this_thread::sleep_for(duration);
    };
    b.steadyNow = [](const Root& root) {
        const auto& sim = loaded().backends;
        return sim.steadyNow ? sim.steadyNow(root) : std::chrono::steady_clock::now();
    };
    return b;
}

const bool kRegistered = [] {
    platform::registerSimulatedBackends(onFirstUse());
    return true;
}();

}  // namespace
