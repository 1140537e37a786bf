// Where an archive entry may land under the destination folder. Entry names
// come from outside, so a name that would leave the destination is refused.
#pragma once

#include <filesystem>
#include <string_view>

namespace updater {

enum class NameProblem {
    None,
    Empty,
    NulByte,      // the name would be cut short at the file system
    Absolute,     // "/x", "\x"
    DriveLetter,  // "C:\x", "C:x"
    ParentStep,   // a ".." component anywhere
};

struct EntryTarget {
    NameProblem problem = NameProblem::None;
    // Relative to the destination; empty for the destination itself ("./").
    std::filesystem::path relative;
    // The name ends with a separator.
    bool folder = false;
};

// Both "/" and "\" separate components, as archives made on Windows use either.
EntryTarget entryTarget(std::string_view name);

const char* describe(NameProblem problem);

}  // namespace updater
