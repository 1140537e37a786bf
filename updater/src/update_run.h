// The updater's run: command line, extraction into the work folder, stopping
// the application, placing the update, starting the application again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unbuffered_file.h"
#include "update_tree.h"

namespace updater {

enum ExitCode : int {
    kExitApplied = 0,         // placed, and the application started again
    kExitUsage = 1,           // no arguments or --help: usage printed
    kExitBadCommandLine = 2,  // error and usage printed; nothing touched
    kExitNotExtracted = 3,    // archive missing, unreadable or refused; nothing stopped
    kExitNotPlaced = 4,       // installation left or put back as it was, or an
                              // interrupted update could not be undone (nothing done)
    kExitNotRestarted = 5,    // update placed, the application did not start
    kExitBusy = 6,            // another updater works on this installation; nothing touched
};

struct Options {
    std::string exeName;  // file name of the application in dstPath
    std::string zipFile;
    std::string dstPath;  // the installation folder
};

struct CommandLine {
    std::optional<Options> options;  // set when the run may go on
    int exitCode = kExitApplied;
    std::string message;  // for the standard error stream
};

// args: argv without the program.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// What the updater does to the application's processes.
class ProcessControl {
  public:
    virtual ~ProcessControl() = default;
    // Asks every process of the current user that runs program to end, kills
    // what is left after grace; true when none is left.
    virtual bool stopProgram(const std::filesystem::path& program,
                             std::chrono::milliseconds grace) = 0;
    // Starts program without waiting for it; false when it did not start.
    virtual bool startProgram(const std::filesystem::path& program) = 0;
};

// The real processes, through the platform's process service.
std::unique_ptr<ProcessControl> systemProcessControl();

inline constexpr std::chrono::milliseconds kStopGrace{10000};
inline constexpr const char* kWorkFolderName = "temp";
inline constexpr const char* kUpdateFolderName = "update";
inline constexpr const char* kBackupFolderName = ".replaced";
inline constexpr const char* kJournalName = ".placement";

// The room the file system of a folder has for the updater; nullopt when unknown.
using RoomFunction =
    std::function<std::optional<platform::FileSystemSpace>(const std::filesystem::path&)>;

struct RunHooks : PlaceHooks {
    RoomFunction room;  // empty: the file system's own answer
};

// Applies the update; reasons for a failure go to err. One run at a time per
// installation: a run that finds another one at work ends at once. Every run first settles
// a placement that an earlier run left half done; the work folder is removed
// once the run no longer needs it, and kept while it holds the only copy of
// replaced files.
int runUpdate(const Options& options, ProcessControl& processes, std::ostream& err,
              const RunHooks& hooks = {});

}  // namespace updater
