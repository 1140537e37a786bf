// update: applies a downloaded update archive to the management application.
#include <iostream>
#include <string>
#include <vector>

#include "src/update_run.h"
#include "utility/log.h"

int main(int argc, char** argv) {
    // The current folder becomes the updater's own: relative paths start there.
    utility::initUtilityLibrary();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const updater::CommandLine commandLine = updater::parseCommandLine(args);
    if (!commandLine.options) {
        std::cerr << commandLine.message;
        return commandLine.exitCode;
    }
    auto processes = updater::systemProcessControl();
    return updater::runUpdate(*commandLine.options, *processes, std::cerr);
}
