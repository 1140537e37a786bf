/*
 * Stores a Journal as text records, each ended by a zero byte: a magic record, the state, one
 * record per folder and then one per file, each path led by a one-letter kind, and an end marker.
 * parseJournal reverses this and refuses anything else. Paths are accepted back only when
 * entryTarget yields exactly the recorded text. writeJournal passes the text to an atomic file
 * write with mode 0600. readJournal keeps an absent journal, an unreadable one and a damaged one
 * apart.
 */
#include "placement_journal.h"

#include "entry_path.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

constexpr std::string_view kMagic = "update placement journal 1";
constexpr std::string_view kPlacing = "placing";
constexpr std::string_view kPlaced = "placed";
constexpr std::string_view kEnd = "end";
constexpr char kFolder = 'D';
constexpr char kFile = 'F';
// A journal lists the files of one update; far larger ones are not ours.
constexpr size_t kMaxJournalBytes = size_t{256} << 20;

// A recorded path as the placement made it: relative, below the installation.
std::optional<fs::path> relativePath(std::string_view text) {
    const EntryTarget t = entryTarget(text);
    // The text must come back unchanged, so "a//b" or "./a", which come back as "a/b" and "a",
    // read as damaged, as do folder-style names that end in a separator.
    if (t.problem != NameProblem::None || t.folder || t.relative.empty() ||
        t.relative.string() != text) {
        return std::nullopt;
    }
    return t.relative;
}

}  // namespace

bool mayExist(const fs::path& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec).type() != fs::file_type::not_found;
}

std::string journalText(const Journal& journal) {
    std::string out;
    auto record = [&out](std::string_view text) {
        out.append(text);
        out.push_back('\0');
    };
    record(kMagic);
    // Any state other than Placed is written as placing.
    record(journal.state == Journal::State::Placed ? kPlaced : kPlacing);
    for (const fs::path& f : journal.folders) record(kFolder + f.string());
    for (const fs::path& f : journal.files) record(kFile + f.string());
    record(kEnd);
    return out;
}

std::optional<Journal> parseJournal(std::string_view text) {
    std::vector<std::string_view> records;
    while (!text.empty()) {
        const size_t end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        records.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // The end marker must be the last record, so a text cut off at a record boundary still reads
    // as damaged.
    if (records.size() < 3 || records.front() != kMagic || records.back() != kEnd)
        return std::nullopt;
    Journal j;
    if (records[1] == kPlaced) {
        j.state = Journal::State::Placed;
    } else if (records[1] != kPlacing) {
        return std::nullopt;
    }
    for (size_t i = 2; i + 1 < records.size(); ++i) {
        const std::string_view r = records[i];
        if (r.empty()) return std::nullopt;
        // The first byte is the kind and the rest is the path; a one-byte record gives an empty
        // path, which relativePath refuses.
        auto path = relativePath(r.substr(1));
        if (!path) return std::nullopt;
        // Folder records are taken only before the first file record; a folder that comes after a
        // file makes the whole journal damaged.
        if (r.front() == kFolder && j.files.empty()) {
            j.folders.push_back(std::move(*path));
        } else if (r.front() == kFile) {
            j.files.push_back(std::move(*path));
        } else {
            return std::nullopt;
        }
    }
    return j;
}

platform::Status writeJournal(const fs::path& file, const Journal& journal) {
    platform::Status written = platform::writeFileAtomic(file, journalText(journal), 0600, true);
    // On failure the message is kept but the code becomes EIO.
    if (written) return written;
    return platform::Status::failure(EIO, "cannot write the journal " + written.message);
}

JournalRead readJournal(const fs::path& file) {
    JournalRead r;
    // One that cannot even be looked at counts as there and damaged.
    if (!mayExist(file)) return r;
    r.present = true;
    // A failed read sets unreadable and leaves journal unset; a text that does not parse also
    // leaves journal unset but keeps unreadable at its default, so the two cases can be told
    // apart.
    const platform::Result<std::string> text = platform::readRegularFile(file, kMaxJournalBytes);
    if (text)
        r.journal = parseJournal(text.value);
    else
        r.unreadable = text.status;
    return r;
}

}  // namespace updater
