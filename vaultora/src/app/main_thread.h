// The tool on its UI thread, from start to exit: language, skin, the splash
// window with the first drive scan, then the main window.
#pragma once

#include "app/tool_services.h"
#include "uikit/task.h"

namespace vaultora {

class MainThread {
  public:
    explicit MainThread(ToolServices services);
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Needs the Qt application. Starts the kit on the skin in the chosen
    // language, shows the splash window, creates the main window hidden and
    // starts the first scan; the main window comes up when the splash closes.
    // False when the skin cannot be read.
    bool Init();
    // Closes what is left of the windows and shuts the kit down.
    void Cleanup();

    // Ends after the first scan, once the splash window has been asked to close.
    ui::Task FirstScan() const { return firstScan_; }

  private:
    ToolServices services_;
    ui::Task firstScan_;
};

// The whole program: one copy per user, then the UI loop until the main
// window closes. Returns the exit code.
int RunTool(int argc, char** argv);

}  // namespace vaultora
