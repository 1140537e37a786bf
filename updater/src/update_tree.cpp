#include "update_tree.h"

#include <cstring>

#include "placement_journal.h"
#include "platform/file_tree.h"

namespace fs = std::filesystem;

namespace updater {

bool isSkippedTopLevelFile(const std::string& name) {
    // "update.exe" anywhere in the name, as the Windows build skipped it and
    // its leftovers; "update" is this build's own program.
    return name.find("update.exe") != std::string::npos || name == "update";
}

platform::Result<Placement> planPlacement(const fs::path& source, const fs::path& destination,
                                          const std::string& reservedFolder) {
    using Planned = platform::Result<Placement>;
    const auto refused = [](std::string why) { return Planned::failure(EINVAL, std::move(why)); };
    Placement placement;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec)))
        return refused("the archive has no \"update\" folder");
    if (!fs::is_directory(destination, ec))
        return refused("the installation folder " + destination.string() + " is missing");
    fs::recursive_directory_iterator it(source, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(source);
        const fs::file_status kind = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(kind)) {
            if (it.depth() == 0 && rel == reservedFolder) {
                return refused("the update holds a folder \"" + reservedFolder +
                               "\", the updater's own work folder");
            }
            const fs::file_status there = fs::status(destination / rel, ec);
            ec.clear();
            if (fs::exists(there) && !fs::is_directory(there)) {
                return refused("'" + rel.string() +
                               "' is a folder in the update but not in the installation");
            }
            placement.folders.push_back(rel);
        } else if (fs::is_regular_file(kind)) {
            if (it.depth() == 0 && isSkippedTopLevelFile(rel.string())) continue;
            const fs::file_status there = fs::symlink_status(destination / rel, ec);
            ec.clear();
            if (fs::is_directory(there)) {
                return refused("'" + rel.string() +
                               "' is a file in the update but a folder in the installation");
            }
            placement.files.push_back(rel);
        } else {
            return refused("'" + rel.string() + "' in the update is neither a file nor a folder");
        }
    }
    if (ec) return Planned::failure(ec.value(), "cannot list the update: " + ec.message());
    return Planned::of(std::move(placement));
}

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The hooks with their defaults filled in.
struct Steps {
    explicit Steps(const PlaceHooks& hooks) : hooks_(hooks) {}
    void rename(const fs::path& from, const fs::path& to, std::error_code& ec) const {
        if (hooks_.rename) {
            hooks_.rename(from, to, ec);
        } else {
            fs::rename(from, to, ec);
        }
    }
    void done() const {
        if (hooks_.afterStep) hooks_.afterStep();
    }
    bool flush(const fs::path& folder) const {
        if (hooks_.flush) return hooks_.flush(folder);
        platform::Folder f;
        return platform::Folder::open(folder, f) == 0 && f.flushFileSystem() == 0;
    }

  private:
    const PlaceHooks& hooks_;
};

// Undoes what the journal's placement changed, as far as it got; newest
// first, each step judged by what is on disk, so it may be cut short and run
// again. True when everything is back.
bool undo(const Journal& journal, const PlacementFolders& at, const Steps& steps) {
    bool all = true;
    for (auto rel = journal.files.rbegin(); rel != journal.files.rend(); ++rel) {
        const fs::path target = at.destination / *rel;
        const fs::path source = at.source / *rel;
        const fs::path aside = at.backup / *rel;
        std::error_code ec;
        // Its extracted file gone: the update's file is in place. Back with it.
        if (!present(source) && present(target)) {
            steps.rename(target, source, ec);
            if (ec) {
                all = false;
                continue;  // the replaced file must not go over it
            }
            steps.done();
        }
        if (present(aside)) {
            if (present(target)) {  // not ours to overwrite
                all = false;
                continue;
            }
            steps.rename(aside, target, ec);
            if (ec) {
                all = false;
                continue;
            }
            steps.done();
        }
    }
    // Folders it made go when empty; one that something else has filled since
    // stays, holding nothing of the update.
    for (auto rel = journal.folders.rbegin(); rel != journal.folders.rend(); ++rel) {
        const fs::path folder = at.destination / *rel;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec))
            continue;
        if (!fs::remove(folder, ec) || ec) {
            all = false;
            continue;
        }
        steps.done();
    }
    return all;
}

// Ends a placement that is whole or undone: the replaced files, then the
// journal. False when something of it stays.
bool settle(const PlacementFolders& at, const Steps& steps) {
    std::error_code ec;
    fs::remove_all(at.backup, ec);
    if (ec) return false;
    steps.done();
    fs::remove(at.journal, ec);
    if (ec) return false;
    steps.done();
    return true;
}

}  // namespace

PlaceResult placeUpdate(const Placement& placement, const PlacementFolders& at,
                        const PlaceHooks& hooks) {
    const Steps steps(hooks);
    PlaceResult result;
    if (mayExist(at.journal)) {
        result.status = platform::Status::failure(
            EEXIST, "an earlier placement is not settled (" + at.journal.string() + ")");
        result.restored = true;
        return result;
    }

    // What this placement changes, as the installation is now that the
    // application has ended.
    Journal journal;
    std::error_code ec;
    for (const fs::path& rel : placement.folders) {
        if (!fs::is_directory(at.destination / rel, ec)) journal.folders.push_back(rel);
    }
    journal.files = placement.files;
    if (platform::Status s = writeJournal(at.journal, journal); !s) {
        result.status = std::move(s);
        std::error_code ignored;
        fs::remove(at.journal, ignored);
        result.restored = true;  // nothing was changed
        return result;
    }
    steps.done();

    auto fail = [&](std::string why) {
        result.status = platform::Status::failure(EIO, std::move(why));
        result.restored = undo(journal, at, steps) && settle(at, steps);
        return result;
    };
    // The journal's name and the extracted files' data on the device before
    // the first change: a new file never takes an old one's place half written.
    if (!steps.flush(at.destination)) return fail("cannot flush " + at.destination.string());

    for (const fs::path& rel : journal.folders) {
        const fs::path target = at.destination / rel;
        if (!fs::create_directory(target, ec) || ec) {
            return fail("cannot create folder " + target.string() + ": " + ec.message());
        }
        steps.done();
    }

    for (const fs::path& rel : journal.files) {
        const fs::path from = at.source / rel;
        const fs::path to = at.destination / rel;
        const fs::path aside = at.backup / rel;
        const fs::file_status old = fs::symlink_status(to, ec);
        ec.clear();
        if (fs::is_directory(old)) {
            // Changed since the plan was made; a folder is never set aside.
            return fail(to.string() + " is a folder in the installation");
        }
        if (fs::exists(old)) {
            if (fs::is_regular_file(old)) {
                const fs::perms exec =
                    old.permissions() &
                    (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
                if (exec != fs::perms::none) fs::permissions(from, exec, fs::perm_options::add, ec);
                ec.clear();
            }
            fs::create_directories(aside.parent_path(), ec);
            if (ec)
                return fail("cannot create folder " + aside.parent_path().string() + ": " +
                            ec.message());
            steps.rename(to, aside, ec);
            if (ec) return fail("cannot move " + to.string() + " aside: " + ec.message());
            steps.done();
        }
        steps.rename(from, to, ec);
        if (ec) return fail("cannot place " + to.string() + ": " + ec.message());
        steps.done();
    }

    // Whole: from the moment the journal says so, the update stays.
    if (!steps.flush(at.destination)) return fail("cannot flush " + at.destination.string());
    Journal placed;
    placed.state = Journal::State::Placed;
    platform::Status written = writeJournal(at.journal, placed);
    if (!written || !steps.flush(at.destination)) {
        // The placed journal may be there already: a next start must not take
        // a half-undone update for a whole one; that write's own outcome
        // changes nothing of this failure.
        (void)writeJournal(at.journal, journal);
        return fail(written ? "cannot flush " + at.destination.string() : written.message);
    }
    steps.done();
    // Only old copies are left to delete; a next start deletes what stays.
    settle(at, steps);
    return result;
}

platform::Result<Recovery> recoverPlacement(const PlacementFolders& at, const PlaceHooks& hooks) {
    using Recovered = platform::Result<Recovery>;
    const Steps steps(hooks);
    Recovery r;
    const JournalRead read = readJournal(at.journal);
    if (!read.present) return Recovered::of(r);
    r.found = true;
    const std::string journal = "the journal " + at.journal.string() + " of an interrupted update";
    if (!read.unreadable) {
        return Recovered::failure(
            read.unreadable.error,
            journal + " cannot be read (" + std::strerror(read.unreadable.error) + ")");
    }
    if (!read.journal) return Recovered::failure(EBADMSG, journal + " is damaged");
    r.undone = read.journal->state == Journal::State::Placing;
    if (r.undone && !undo(*read.journal, at, steps))
        return Recovered::failure(EIO, "the interrupted update could not be undone");
    if (!settle(at, steps)) {
        return Recovered::failure(
            EIO, "cannot delete " + at.backup.string() + " or " + at.journal.string());
    }
    return Recovered::of(r);
}

}  // namespace updater
