#include "update_run.h"

#include <ostream>
#include <stdexcept>

#include "cmdline/parser.h"
#include "platform/process.h"
#include "unzipper.h"
#include "utility/files.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

void dropTrailingQuotes(std::string& s) {
    while (!s.empty() && s.back() == '"') s.pop_back();
}

// Empties the work folder whole, so nothing of an earlier run (files or
// folders) can travel with this update. Links are removed, never followed.
bool emptyWorkFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (!fs::exists(st)) {
        if (fs::create_directories(folder, ec) || !ec) return true;
        error = "cannot create the work folder " + folder.string() + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(st)) {
        error = "the work folder " + folder.string() + " is not a folder";
        return false;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            error = "cannot clear " + it->path().string() + ": " + removeError.message();
            return false;
        }
    }
    if (ec) {
        error = "cannot clear the work folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

class SystemProcessControl : public ProcessControl {
  public:
    bool stopProgram(const fs::path& program, std::chrono::milliseconds grace) override {
        return platform::process::stop(platform::process::findByPath(program), grace);
    }
    bool startProgram(const fs::path& program) override {
        return platform::process::startDetached({program.string()});
    }
};

}  // namespace

std::unique_ptr<ProcessControl> systemProcessControl() {
    return std::make_unique<SystemProcessControl>();
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    cmdline::Parser parser;
    parser.addText("exeName", 'e', "kill process name", true, "");
    parser.addText("zipFile", 'z', "extract zip name", true, "");
    parser.addText("dstPath", 'd', "dest copy file path", true, "");
    parser.addFlag("help", 0, "print this message");
    parser.setProgramName("update");
    parser.setFooter("filename ...");
    const bool parsed = parser.parse(args);

    CommandLine result;
    // Help wins over any parse error.
    if (args.empty() || parser.given("help")) {
        result.exitCode = kExitUsage;
        result.message = parser.usage();
        return result;
    }
    if (!parsed) {
        result.exitCode = kExitBadCommandLine;
        result.message = parser.firstError() + "\n" + parser.usage();
        return result;
    }
    Options o{parser.text("exeName"), parser.text("zipFile"), parser.text("dstPath")};
    dropTrailingQuotes(o.zipFile);
    dropTrailingQuotes(o.dstPath);

    // Both name places the updater deletes in and starts from; an empty or
    // path-like value would point it elsewhere.
    std::string bad;
    if (o.dstPath.empty()) bad = "dstPath is empty";
    if (o.exeName.empty() || o.exeName == "." || o.exeName == ".." ||
        o.exeName.find('/') != std::string::npos) {
        bad = "exeName must be a file name: '" + o.exeName + "'";
    }
    if (!bad.empty()) {
        result.exitCode = kExitBadCommandLine;
        result.message = bad + "\n" + parser.usage();
        return result;
    }
    result.options = std::move(o);
    return result;
}

int runUpdate(const Options& options, ProcessControl& processes, std::ostream& err,
              const RunHooks& hooks) {
    std::error_code ec;
    const fs::path install = fs::absolute(options.dstPath, ec);
    if (ec || !utility::isDirectory(install.string())) {
        err << "update: the installation folder " << options.dstPath << " does not exist\n";
        return kExitBadCommandLine;
    }
    const fs::path work = install / kWorkFolderName;
    const fs::path source = work / kUpdateFolderName;
    const fs::path backup = work / kBackupFolderName;
    const fs::path program = install / options.exeName;

    if (!fs::is_regular_file(options.zipFile, ec)) {
        err << "update: no archive at " << options.zipFile << "\n";
        return kExitNotExtracted;
    }

    std::string error;
    bool workFolderReady = false;
    try {
        // Opened before the work folder is emptied, so an archive kept in it
        // is still read whole.
        Unzipper archive(options.zipFile);
        workFolderReady = emptyWorkFolder(work, error);
        if (workFolderReady && !archive.extract(work.string())) {
            error = "cannot extract " + options.zipFile + ": " + archive.lastError();
        }
        archive.close();
    } catch (const std::exception& e) {
        error = "cannot extract " + options.zipFile + ": " + e.what();
    }
    if (!error.empty()) {
        err << "update: " << error << "\n";
        // A part of an archive (a full disk, perhaps) is of no use to anyone.
        std::string ignored;
        if (workFolderReady) emptyWorkFolder(work, ignored);
        return kExitNotExtracted;
    }

    // Everything that can be checked is checked while the application still runs.
    fs::remove_all(backup, ec);
    const PlanResult plan = planPlacement(source, install, kWorkFolderName);
    if (!plan.ok) {
        err << "update: nothing placed: " << plan.error << "\n";
        return kExitNotPlaced;
    }

    if (!processes.stopProgram(program, kStopGrace)) {
        err << "update: " << program.string() << " did not end; nothing placed\n";
        return kExitNotPlaced;
    }

    const PlaceResult placed = placeUpdate(plan.placement, source, install, backup, hooks.rename);
    if (!placed.ok) {
        err << "update: " << placed.error << "; "
            << (placed.restored ? "the installation is as it was"
                                : "the installation could not be fully restored")
            << "\n";
        if (!processes.startProgram(program)) {
            err << "update: cannot start " << program.string() << " again\n";
        }
        return kExitNotPlaced;
    }

    if (!processes.startProgram(program)) {
        err << "update: the update is in place but " << program.string() << " did not start\n";
        return kExitNotRestarted;
    }
    return kExitApplied;
}

}  // namespace updater
