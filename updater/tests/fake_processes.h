// The application's processes as the updater's tests see them: every stop
// and start is recorded, and either can be made to fail.
#pragma once

#include <string>
#include <vector>

#include "updater/src/update_run.h"

class FakeProcesses : public updater::ProcessControl {
  public:
    bool stopProgram(const std::filesystem::path& program,
                     std::chrono::milliseconds grace) override {
        calls.push_back("stop " + program.string() + " " + std::to_string(grace.count()));
        return stopWorks;
    }
    bool startProgram(const std::filesystem::path& program) override {
        calls.push_back("start " + program.string());
        return startWorks;
    }
    std::vector<std::string> calls;
    bool stopWorks = true;
    bool startWorks = true;
};
