// The crash report "debug.dmp": written from a signal handler when the
// process dies of a fault (or aborts), then the process ends as it would have.
#pragma once

#include <filesystem>

namespace app {

// What installCrashHandler hands back; its destructor leaves the handler in
// place until the process ends.
class CrashHandlerHolder {
  public:
    ~CrashHandlerHolder() = default;
};

// normalDump: the report only (signal, faulting address, the crashing
// thread's stack, the memory map). Otherwise the system's full core dump is
// also let through, as far as the hard limit allows. The report goes to
// "debug.dmp" in the current folder (the program's, once the utility library
// is initialised), or to reportFile when one is given.
CrashHandlerHolder installCrashHandler(bool normalDump,
                                       const std::filesystem::path& reportFile = {});

}  // namespace app
