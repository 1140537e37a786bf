// Runs device-library calls given on the command line and prints what the
// library answers:
//   sealcore-demo list | scan | select:N | refresh:N | status | smart | smartlog:MODE |
//                 login:PASSWORD | rename:NAME | path | serial | sysinfo
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "device/include/InterfaceClass.h"
#include "platform/paths.h"

namespace {

// Passed as the language argument of the SMART and system-info calls.
constexpr int kEnglish = 1033;

// Returned both when no call is given and on the first unknown call, after the calls before it
// have already run.
int usage() {
    std::cerr << "usage: sealcore-demo CALL...\n"
                 "  list | scan | select:N | refresh:N | status | smart | smartlog:MODE |\n"
                 "  login:PASSWORD | rename:NAME | path | serial | sysinfo\n";
    return 2;
}

// Adds a newline when the answer lacks one, so the next title starts on its own line; an empty
// answer prints just a newline.
void show(const std::string& title, const std::string& answer) {
    std::cout << "--- " << title << "\n" << answer;
    if (answer.empty() || answer.back() != '\n') std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    // The library is looked for in the program's own folder.
    const auto library = platform::programFolder() / "libSealcore.so";
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at a
    // later call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::cerr << "sealcore-demo: cannot load " << library << ": " << dlerror() << "\n";
        return 1;
    }
    using Factory = sealcore::InterfaceClass* (*)();
    // A missing getInstance symbol and a null object from it end the same way, with exit code 1.
    auto factory = reinterpret_cast<Factory>(dlsym(handle, "getInstance"));
    sealcore::InterfaceClass* device = factory ? factory() : nullptr;
    if (!device) {
        std::cerr << "sealcore-demo: no device object\n";
        return 1;
    }

    std::cout << "device interface version " << device->getVersion() << "\n";
    for (int i = 1; i < argc; ++i) {
        const std::string call = argv[i];
        // Each argument is split at its first colon, so "rename:a:b" calls modifyDevName with
        // "a:b", and a call without a colon gets an empty argument.
        const auto colon = call.find(':');
        const std::string name = call.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : call.substr(colon + 1);
        if (name == "list") {
            show("getLocalDiskInfo", device->getLocalDiskInfo());
        } else if (name == "scan") {
            device->getLocalDiskInfo();  // fills the drive table without showing it
        } else if (name == "select") {
            // atoi turns a non-numeric argument into 0.
            show("setTargetPhysicalDisk " + arg,
                 device->setTargetPhysicalDisk(std::atoi(arg.c_str())));
        } else if (name == "refresh") {
            show("getRefreshDiskInfo " + arg, device->getRefreshDiskInfo(std::atoi(arg.c_str())));
        } else if (name == "status") {
            show("getDiskStatus", device->getDiskStatus());
        } else if (name == "smart") {
            show("getSmartInfo", device->getSmartInfo(kEnglish));
        } else if (name == "smartlog") {
            show("getSmartLogInfo " + arg,
                 device->getSmartLogInfo(std::atoi(arg.c_str()), kEnglish));
        } else if (name == "login") {
            show("loginDisk (password not shown)", device->loginDisk(arg));
        } else if (name == "rename") {
            show("modifyDevName " + arg, device->modifyDevName(arg));
        } else if (name == "path") {
            show("getDefaultPath", device->getDefaultPath());
        } else if (name == "serial") {
            show("getTargetSerialNumber", device->getTargetSerialNumber());
        } else if (name == "sysinfo") {
            show("getSystemInfo", device->getSystemInfo(kEnglish));
        } else {
            // An unknown name stops processing, and the remaining calls never run.
            return usage();
        }
    }
    return 0;
}
