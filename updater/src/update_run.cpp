#include "update_run.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <stdexcept>

#include "cmdline/parser.h"
#include "entry_path.h"
#include "placement_journal.h"
#include "platform/named_ipc.h"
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
platform::Status emptyWorkFolder(const fs::path& folder) {
    using platform::Status;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (!fs::exists(st)) {
        if (fs::create_directories(folder, ec) || !ec) return Status::success();
        return Status::failure(
            ec.value(), "cannot create the work folder " + folder.string() + ": " + ec.message());
    }
    if (!fs::is_directory(st))
        return Status::failure(ENOTDIR, "the work folder " + folder.string() + " is not a folder");
    if (mayExist(folder / kJournalName)) {
        return Status::failure(EEXIST, "the work folder " + folder.string() +
                                           " holds the journal of an unsettled update");
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            return Status::failure(removeError.value(), "cannot clear " + it->path().string() +
                                                            ": " + removeError.message());
        }
    }
    if (ec) {
        return Status::failure(
            ec.value(), "cannot clear the work folder " + folder.string() + ": " + ec.message());
    }
    return Status::success();
}

// The updater's own folder, when it holds nothing a later start needs (no
// journal, so no only copy of a replaced file). Links are removed, never followed.
void removeWorkFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    if (mayExist(folder / kJournalName)) return;
    fs::remove_all(folder, ec);
}

uint64_t sum(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;  // more than any disk
}

uint64_t wholeUnits(uint64_t bytes, uint64_t unit) {
    return bytes == 0 ? 0 : sum(bytes - 1, unit) / unit * unit;
}

// What an update takes on a file system: the room of its data and the files
// and folders it makes.
struct Need {
    uint64_t bytes = 0;
    uint64_t files = 0;
};

// What the archive's entries take once extracted, as the archive states them
// (the reader never writes more), on a file system that gives each file whole
// allocation units: each file's data, a unit for each folder its names make
// or imply, and what the update needs besides: the work and backup folders
// and the placement's journal (written beside its old copy).
Need needOf(const std::vector<ZipEntry>& entries, uint64_t unit) {
    unit = std::max<uint64_t>(unit, 1);
    Need need;
    std::set<fs::path> folders;
    uint64_t journal = 64;
    for (const ZipEntry& e : entries) {
        const EntryTarget t = entryTarget(e.name);
        for (fs::path p = t.folder ? t.relative : t.relative.parent_path(); !p.empty();
             p = p.parent_path()) {
            if (!folders.insert(p).second) break;
        }
        if (!t.folder) {
            need.bytes = sum(need.bytes, wholeUnits(e.uncompressedSize, unit));
            need.files = sum(need.files, 1);
        }
        journal = sum(journal, e.name.size() + 2);
    }
    const uint64_t ownFolders = 2;  // work and backup
    need.files = sum(need.files, folders.size() + ownFolders + 2);
    need.bytes = sum(need.bytes, (folders.size() + ownFolders) * unit);
    need.bytes = sum(need.bytes, 2 * wholeUnits(journal, unit));
    return need;
}

std::optional<platform::FileSystemSpace> systemRoom(const fs::path& folder) {
    const auto space = platform::fileSystemSpace(folder);
    if (!space) return std::nullopt;
    return space.value;
}

// Why the room is short of the need; empty when it is not.
std::string shortOfRoom(const Need& need, const platform::FileSystemSpace& room,
                        const std::string& zipFile, const fs::path& install) {
    const bool files = room.availableFiles && need.files > *room.availableFiles;
    if (need.bytes <= room.availableBytes && !files) return {};
    std::string why = zipFile + " would take " + std::to_string(need.bytes) + " bytes in " +
                      std::to_string(need.files) +
                      " files and folders once extracted and placed; the file system of " +
                      install.string() + " has " + std::to_string(room.availableBytes) + " bytes";
    if (room.availableFiles) why += " and " + std::to_string(*room.availableFiles) + " files";
    return why + " free";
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

namespace {

// The archive extracted into the emptied work folder, once what it takes is
// known to fit the installation's file system.
platform::Status extractUpdate(const std::string& zipFile, const fs::path& work,
                               const fs::path& install, const RunHooks& hooks) {
    auto notExtracted = [&zipFile](const platform::Status& why) {
        return platform::Status::failure(why.error,
                                         "cannot extract " + zipFile + ": " + why.message);
    };
    // Opened before the work folder is emptied, so an archive kept in it
    // is still read whole.
    Unzipper::Opened archive = Unzipper::open(zipFile);
    if (!archive) return notExtracted(archive.status);
    platform::Status extracted = emptyWorkFolder(work);
    if (extracted) {
        const RoomFunction roomOf = hooks.room ? hooks.room : systemRoom;
        const std::optional<platform::FileSystemSpace> room = roomOf(install);
        platform::Result<std::vector<ZipEntry>> entries;
        if (room) entries = archive.value->entries();
        const std::string refusal =
            room && entries
                ? shortOfRoom(needOf(entries.value, room->allocationUnit), *room, zipFile, install)
                : std::string();
        if (!entries) {
            extracted = notExtracted(entries.status);
        } else if (!refusal.empty()) {
            extracted = platform::Status::failure(ENOSPC, refusal);
        } else if (platform::Status written = archive.value->extract(work.string()); !written) {
            extracted = notExtracted(written);
        }
    }
    archive.value->close();
    return extracted;
}

}  // namespace

int runUpdate(const Options& options, ProcessControl& processes, std::ostream& err,
              const RunHooks& hooks) {
    std::error_code ec;
    const fs::path install = fs::absolute(options.dstPath, ec);
    if (ec || !utility::isDirectory(install.string())) {
        err << "update: the installation folder " << options.dstPath << " does not exist\n";
        return kExitBadCommandLine;
    }
    // Two runs in one work folder would clear and restore each other's files;
    // the lock is on the installation itself, which no run removes.
    const std::unique_ptr<platform::FolderLock> only = platform::FolderLock::tryTake(install, ec);
    if (!only) {
        if (ec == std::errc::resource_unavailable_try_again) {
            err << "update: another update of " << install.string()
                << " is running; nothing is done\n";
            return kExitBusy;
        }
        err << "update: cannot lock " << install.string() << ": " << ec.message() << "\n";
        return kExitNotExtracted;
    }
    const fs::path work = install / kWorkFolderName;
    const PlacementFolders at{work / kUpdateFolderName, install, work / kBackupFolderName,
                              work / kJournalName};
    const fs::path program = install / options.exeName;

    // Before anything else: a placement that a crash cut short is settled, so
    // the installation is wholly old or wholly new again.
    const platform::Result<Recovery> recovered = recoverPlacement(at, hooks);
    if (!recovered) {
        err << "update: " << recovered.status.message << "; " << work.string()
            << " is kept as it is and nothing else is done\n";
        return kExitNotPlaced;
    }
    if (recovered.value.found) {
        err << "update: an interrupted update was "
            << (recovered.value.undone ? "undone" : "completed") << "\n";
    }

    if (!fs::is_regular_file(options.zipFile, ec)) {
        err << "update: no archive at " << options.zipFile << "\n";
        removeWorkFolder(work);  // what an interrupted run left
        return kExitNotExtracted;
    }

    if (const platform::Status extracted = extractUpdate(options.zipFile, work, install, hooks);
        !extracted) {
        err << "update: " << extracted.message << "\n";
        // A part of an archive (a full disk, perhaps) is of no use to anyone.
        removeWorkFolder(work);
        return kExitNotExtracted;
    }

    // Everything that can be checked is checked while the application still runs.
    const platform::Result<Placement> plan = planPlacement(at.source, install, kWorkFolderName);
    if (!plan) {
        err << "update: nothing placed: " << plan.status.message << "\n";
        removeWorkFolder(work);
        return kExitNotPlaced;
    }

    if (!processes.stopProgram(program, kStopGrace)) {
        err << "update: " << program.string() << " did not end; nothing placed\n";
        removeWorkFolder(work);
        return kExitNotPlaced;
    }

    const PlaceResult placed = placeUpdate(plan.value, at, hooks);
    if (!placed.status) {
        err << "update: " << placed.status.message << "; "
            << (placed.restored ? "the installation is as it was"
                                : "the installation could not be fully restored")
            << "\n";
        // What could not be undone stays for the next start to undo.
        if (placed.restored) removeWorkFolder(work);
        if (!processes.startProgram(program)) {
            err << "update: cannot start " << program.string() << " again\n";
        }
        return kExitNotPlaced;
    }
    removeWorkFolder(work);

    if (!processes.startProgram(program)) {
        err << "update: the update is in place but " << program.string() << " did not start\n";
        return kExitNotRestarted;
    }
    return kExitApplied;
}

}  // namespace updater
