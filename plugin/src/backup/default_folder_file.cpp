/*
 * Reads and writes the default-folder file as a map from name to folder. Reading loads the file,
 * treats a missing file as an empty map and decodes the first two comma pieces of each line.
 * Writing escapes every entry into one line and replaces the file whole.
 */
#include "backup/default_folder_file.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "backup/list_file_fields.h"
#include "platform/atomic_file.h"
#include "utility/text.h"

namespace {
constexpr size_t kMaxFileBytes = 1u << 20;
}

platform::Result<DefaultFolderMap> readDefaultFolders(const std::filesystem::path& file) {
    DefaultFolderMap folders;
    const platform::Result<std::string> content = platform::readRegularFile(file, kMaxFileBytes);
    // Only a missing file counts as empty; any other read failure is passed on, so callers can
    // keep from writing over a file they could not read.
    if (!content && content.status.error == ENOENT) {
        return platform::Result<DefaultFolderMap>::of(std::move(folders));
    }
    if (!content) return platform::Result<DefaultFolderMap>::failure(content.status);
    // Whole lines, so names and folders with blanks read back as written.
    for (const std::string& line : listFileLines(content.value)) {
        const std::vector<std::string> pieces = utility::splitString(line, ",");
        // Lines with fewer than two pieces, such as blank ones, are skipped, and pieces after the
        // second are ignored.
        if (pieces.size() < 2) continue;
        folders[unescapeListField(pieces[0])] = unescapeListField(pieces[1]);
    }
    return platform::Result<DefaultFolderMap>::of(std::move(folders));
}

bool writeDefaultFolders(const std::filesystem::path& file, const DefaultFolderMap& folders) {
    std::string content;
    for (const auto& [name, folder] : folders) {
        content += escapeListField(name) + "," + escapeListField(folder) + "\n";
    }
    std::error_code ec;
    // A failure to make the folder is not checked here; the write then fails and returns false.
    std::filesystem::create_directories(file.parent_path(), ec);
    return platform::writeFileAtomic(file, content).ok();
}
