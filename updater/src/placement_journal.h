// The on-disk record of a placement: what it changes in the installation,
// written whole and flushed before its first change, so that a placement cut
// short by a crash or a kill is undone or finished at the updater's next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace updater {

struct Journal {
    enum class State {
        Placing,  // changes may be under way: undo them
        Placed,   // every file is in place: only the replaced ones are left to delete
    };
    State state = State::Placing;
    // Relative to the installation: folders the placement creates (parents
    // first) and the files it places, in order.
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// Pure: the journal's bytes, and back. Any path text may be recorded (records
// end in a zero byte); a damaged or foreign text, or a path that would leave
// the installation, reads as nullopt.
std::string journalText(const Journal& journal);
std::optional<Journal> parseJournal(std::string_view text);

// Replaces file with the journal, whole; fails with why when it cannot. Its
// data is on the device when this returns, its name once the caller has
// flushed the folder's file system.
platform::Status writeJournal(const std::filesystem::path& file, const Journal& journal);

// False only when file is known to be absent (an error looking counts as there).
bool mayExist(const std::filesystem::path& file);

struct JournalRead {
    bool present = false;            // there is a journal file
    std::optional<Journal> journal;  // unset when present and unreadable or damaged
    platform::Status unreadable;     // why a present journal could not be read
};
JournalRead readJournal(const std::filesystem::path& file);

}  // namespace updater
