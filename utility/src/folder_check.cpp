/*
 * Decides whether a chosen folder may be used, by comparing paths with facts the caller gathers
 * (drive root, drive volumes, mount points). Mode 1 accepts only a folder inside the drive root or
 * inside one of the drive's volumes, and records in the verdict which roots were tried. Mode 2
 * refuses folders on the drive, mount-point roots, the file-system root, the fixed system trees
 * and "/home" itself. Any other mode gets an empty verdict. Comparisons are lexical, component by
 * component, so they touch no disk; only resolved asks the file system.
 */
#include "utility/folder_check.h"

#include <algorithm>
#include <system_error>

namespace foldercheck {

namespace fs = std::filesystem;

namespace {

// "/a/b/" normalises to a path with an empty file name, which becomes "/a/b"; the root "/" is kept
// as it is.
fs::path withoutTrailingSeparator(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace

// Prefix by whole components: "/data/x" is inside "/data" but "/database" is not, and a path is
// inside itself. Either path empty gives false.
bool isInside(const fs::path& path, const fs::path& root) {
    if (path.empty() || root.empty()) return false;
    const fs::path p = withoutTrailingSeparator(path);
    const fs::path r = withoutTrailingSeparator(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

const std::vector<fs::path>& systemTrees() {
    static const std::vector<fs::path> trees = {
        "/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
        "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var",
    };
    return trees;
}

// weakly_canonical resolves the existing part of the path; on error the path comes back as given.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path : real;
}

Verdict check(int mode, const fs::path& chosen, const Facts& facts) {
    Verdict verdict;
    if (mode == 1) {
        // Inside the drive root nothing is tried and nothing refused; otherwise tried lists the
        // root, then the first volume that holds the folder.
        if (isInside(chosen, facts.driveRoot)) return verdict;
        verdict.tried.push_back(facts.driveRoot.string());
        const auto on = std::find_if(facts.driveVolumes.begin(), facts.driveVolumes.end(),
                                     [&](const fs::path& v) { return isInside(chosen, v); });
        if (on == facts.driveVolumes.end()) {
            verdict.refusal = kOffTheDrive;
        } else {
            verdict.tried.push_back(on->string());
        }
        return verdict;
    }
    if (mode == 2) {
        const fs::path folder = withoutTrailingSeparator(chosen);
        const bool mountRoot =
            std::any_of(facts.mountPoints.begin(), facts.mountPoints.end(),
                        [&](const fs::path& m) { return withoutTrailingSeparator(m) == folder; });
        if (isInside(chosen, facts.driveRoot) || mountRoot || folder == folder.root_path()) {
            verdict.refusal = kOnTheDrive;
            return verdict;
        }
        const bool system =
            std::any_of(systemTrees().begin(), systemTrees().end(),
                        [&](const fs::path& tree) { return isInside(chosen, tree); });
        // The folder of all homes, not a home itself.
        if (system || folder == "/home") verdict.refusal = kSystemFolder;
    }
    return verdict;
}

}  // namespace foldercheck
