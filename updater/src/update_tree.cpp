#include "update_tree.h"

namespace fs = std::filesystem;

namespace updater {

bool isSkippedTopLevelFile(const std::string& name) {
    // "update.exe" anywhere in the name, as the Windows build skipped it and
    // its leftovers; "update" is this build's own program.
    return name.find("update.exe") != std::string::npos || name == "update";
}

PlanResult planPlacement(const fs::path& source, const fs::path& destination,
                         const std::string& reservedFolder) {
    PlanResult r;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(source, ec))) {
        r.error = "the archive has no \"update\" folder";
        return r;
    }
    if (!fs::is_directory(destination, ec)) {
        r.error = "the installation folder " + destination.string() + " is missing";
        return r;
    }
    fs::recursive_directory_iterator it(source, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(source);
        const fs::file_status kind = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(kind)) {
            if (it.depth() == 0 && rel == reservedFolder) {
                r.error = "the update holds a folder \"" + reservedFolder +
                          "\", the updater's own work folder";
                return r;
            }
            const fs::file_status there = fs::status(destination / rel, ec);
            ec.clear();
            if (fs::exists(there) && !fs::is_directory(there)) {
                r.error =
                    "'" + rel.string() + "' is a folder in the update but not in the installation";
                return r;
            }
            r.placement.folders.push_back(rel);
        } else if (fs::is_regular_file(kind)) {
            if (it.depth() == 0 && isSkippedTopLevelFile(rel.string())) continue;
            const fs::file_status there = fs::symlink_status(destination / rel, ec);
            ec.clear();
            if (fs::is_directory(there)) {
                r.error = "'" + rel.string() +
                          "' is a file in the update but a folder in the installation";
                return r;
            }
            r.placement.files.push_back(rel);
        } else {
            r.error = "'" + rel.string() + "' in the update is neither a file nor a folder";
            return r;
        }
    }
    if (ec) {
        r.error = "cannot list the update: " + ec.message();
        return r;
    }
    r.ok = true;
    return r;
}

namespace {

struct Step {
    fs::path rel;
    bool folderCreated = false;
    bool hadOld = false;
    bool placed = false;
};

// Undoes the journal, newest first; true when everything is back.
bool undo(const std::vector<Step>& journal, const fs::path& source, const fs::path& destination,
          const fs::path& backupFolder, const RenameFunction& rename) {
    bool all = true;
    for (auto s = journal.rbegin(); s != journal.rend(); ++s) {
        std::error_code ec;
        const fs::path target = destination / s->rel;
        if (s->folderCreated) {
            if (!fs::remove(target, ec) || ec) all = false;
            continue;
        }
        if (s->placed) {
            rename(target, source / s->rel, ec);
            if (ec) {
                ec.clear();
                if (!s->hadOld && (!fs::remove(target, ec) || ec)) all = false;
            }
        }
        if (s->hadOld) {
            ec.clear();
            rename(backupFolder / s->rel, target, ec);
            if (ec) all = false;
        }
    }
    return all;
}

}  // namespace

PlaceResult placeUpdate(const Placement& placement, const fs::path& source,
                        const fs::path& destination, const fs::path& backupFolder,
                        const RenameFunction& rename) {
    const RenameFunction doRename =
        rename ? rename : [](const fs::path& from, const fs::path& to, std::error_code& ec) {
            fs::rename(from, to, ec);
        };
    PlaceResult result;
    std::vector<Step> journal;
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        result.restored = undo(journal, source, destination, backupFolder, doRename);
        return result;
    };

    std::error_code ec;
    for (const fs::path& rel : placement.folders) {
        const fs::path target = destination / rel;
        if (fs::is_directory(target, ec)) continue;
        if (!fs::create_directory(target, ec) || ec) {
            return fail("cannot create folder " + target.string() + ": " + ec.message());
        }
        journal.push_back({rel, true});
    }

    for (const fs::path& rel : placement.files) {
        const fs::path from = source / rel;
        const fs::path to = destination / rel;
        const fs::path aside = backupFolder / rel;
        Step step{rel};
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
            doRename(to, aside, ec);
            if (ec) return fail("cannot move " + to.string() + " aside: " + ec.message());
            step.hadOld = true;
        }
        journal.push_back(step);
        doRename(from, to, ec);
        if (ec) return fail("cannot place " + to.string() + ": " + ec.message());
        journal.back().placed = true;
    }

    fs::remove_all(backupFolder, ec);
    result.ok = true;
    return result;
}

}  // namespace updater
