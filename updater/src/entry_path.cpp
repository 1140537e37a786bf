/*
 * Turns an archive entry name into a path relative to the destination, or into the reason for
 * refusing it, and gives each reason a readable message. Whole-name checks run first: empty, zero
 * byte, leading separator, drive prefix. The name is then split into components on either
 * separator.
 */
#include "entry_path.h"

#include <cctype>
#include <string>

namespace updater {

EntryTarget entryTarget(std::string_view name) {
    EntryTarget t;
    // Every refusal clears relative, so a refused name never leaves a usable path behind.
    auto refuse = [&t](NameProblem p) {
        t.problem = p;
        t.relative.clear();
        return t;
    };
    if (name.empty()) return refuse(NameProblem::Empty);
    if (name.find('\0') != std::string_view::npos) return refuse(NameProblem::NulByte);
    auto isSep = [](char c) { return c == '/' || c == '\\'; };
    if (isSep(name.front())) return refuse(NameProblem::Absolute);
    // "C:x" is refused as well as "C:\x", since a name that is relative to a drive still leaves
    // the destination.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        return refuse(NameProblem::DriveLetter);
    }
    // Empty and "." components are dropped, so "a//./b/" gives relative "a/b" with folder true,
    // and "./" gives an empty relative.
    t.folder = isSep(name.back());

    size_t start = 0;
    // The <= lets the last component, the one after the final separator, go through the loop as
    // well, even when it is empty.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !isSep(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return refuse(NameProblem::ParentStep);
        if (!part.empty() && part != ".") t.relative /= std::string(part);
        start = end + 1;
    }
    return t;
}

const char* describe(NameProblem problem) {
    switch (problem) {
        case NameProblem::None:
            return "";
        case NameProblem::Empty:
            return "empty entry name";
        case NameProblem::NulByte:
            return "entry name holds a zero byte";
        case NameProblem::Absolute:
            return "entry name is an absolute path";
        case NameProblem::DriveLetter:
            return "entry name starts with a drive";
        case NameProblem::ParentStep:
            return "entry name leaves the destination (\"..\")";
    }
    // Reached only for a value outside the enumeration.
    return "bad entry name";
}

}  // namespace updater
