/*
 * Reads and edits INI-style settings files held as a list of lines. Each call on a file reads it
 * afresh and finds sections and keys by scanning those lines; lookups and writes use the first
 * matching header and the first matching key inside it. Only sectionEntries reuses earlier
 * parsing, through a memo keyed by the whole text. A write loads the file, changes the line list
 * in place and stores it whole through writeFileAtomic, so other lines keep their text and order.
 * A file that exists but cannot be read as a settings file is never written over.
 */
#include "platform/profile.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "bytes/ini_text.h"
#include "platform/atomic_file.h"

namespace platform::profile {
namespace {

using bytes::ini::sameName;
using bytes::ini::sectionOf;
using bytes::ini::trim;
using bytes::ini::unquote;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Splits on '\n' and drops one '\r' before it, so "a\r\nb\n" gives ["a", "b"]. A final newline
// adds no empty line, an empty text gives none, and "a\n\nb" keeps its blank middle line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Index range [begin, end) of the section's body lines; begin-1 is its header.
struct Range {
    size_t header;
    size_t end;
};

// Only the first header whose name matches counts, so a later section of the same name is never
// seen. Its body runs to the next line sectionOf takes for a header, or to the end of the file.
std::optional<Range> findSection(const std::vector<std::string>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = sectionOf(lines[i]);
        if (!name || !sameName(*name, section)) continue;
        size_t j = i + 1;
        while (j < lines.size() && !sectionOf(lines[j])) ++j;
        return Range{i, j};
    }
    return std::nullopt;
}

// A profile as read. A file that is there but is no sane settings file (not a
// regular file, too large, unreadable) is refused: read as empty, never replaced.
struct Profile {
    bool refused = false;
    bool bom = false;  // kept on write, as editors that add one expect
    std::vector<std::string> lines;
};

Profile parse(std::string_view body) {
    Profile p;
    if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        p.bom = true;
        body.remove_prefix(kUtf8Bom.size());
    }
    p.lines = splitLines(std::string(body));
    return p;
}

// A missing file (ENOENT) is an empty profile that may be written, so the first write creates it.
// Any other read failure marks it refused, which writeString and erase check before storing.
Profile load(const std::filesystem::path& file) {
    const Result<std::string> text = readRegularFile(file, kMaxFileBytes);
    if (!text) {
        Profile p;
        p.refused = text.status.error != ENOENT;
        return p;
    }
    return parse(text.value);
}

// Values are returned as keyLineOf gives them, still quoted if they were written quoted; lookup is
// the path that unquotes. Every key line in the section counts, duplicates included, in file
// order.
std::vector<Entry> entriesOf(const Profile& profile, std::string_view section) {
    std::vector<Entry> result;
    const auto& lines = profile.lines;
    auto range = findSection(lines, section);
    if (!range) return result;
    for (size_t i = range->header + 1; i < range->end; ++i) {
        if (auto kv = bytes::ini::keyLineOf(lines[i])) {
            result.push_back({std::string(kv->key), std::string(kv->value)});
        }
    }
    return result;
}

// A drive list reads a section of the same description file for every drive;
// splitting the whole text into lines again was most of that. The entries
// are a pure function of the text, so the memo is keyed by the whole text
// (with the file and section): a changed file never finds an old answer.
class SectionMemo {
  public:
    // The lock is held only to compare and to store. Parsing runs unlocked, so two threads may
    // parse the same text at once and the later store wins; both produce the same entries.
    std::vector<Entry> entries(const std::filesystem::path& file, std::string_view section,
                               const std::string& text) {
        // The NUL keeps file "x" with section "yz" apart from file "xy" with section "z".
        std::string key = file.string();
        key += '\0';
        key += section;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = memo_.find(key);
            if (it != memo_.end() && it->second.text == text) return it->second.entries;
        }
        Held held{text, entriesOf(parse(text), section)};
        // Copied before held is moved into the map, so the caller gets a vector of its own.
        std::vector<Entry> result = held.entries;
        std::lock_guard<std::mutex> lock(mu_);
        // At 32 remembered file-and-section pairs the whole memo is dropped, not one entry.
        if (memo_.size() >= kFiles) memo_.clear();
        memo_[key] = std::move(held);
        return result;
    }

  private:
    struct Held {
        std::string text;
        std::vector<Entry> entries;
    };
    static constexpr size_t kFiles = 32;
    std::mutex mu_;
    std::unordered_map<std::string, Held> memo_;
};

// Key names are compared without their surrounding blanks, as they are written.
std::optional<std::string> lookup(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key) {
    // Only the first matching key line in the first matching section counts, and its value is
    // unquoted. A missing section or key gives nothing, and a refused file reads as having
    // neither.
    key = trim(key);
    const Profile profile = load(file);
    const auto& lines = profile.lines;
    auto range = findSection(lines, section);
    if (!range) return std::nullopt;
    for (size_t i = range->header + 1; i < range->end; ++i) {
        auto kv = bytes::ini::keyLineOf(lines[i]);
        if (kv && sameName(kv->key, key)) return std::string(unquote(kv->value));
    }
    return std::nullopt;
}

// A name or value that would not read back as written, or would bring lines
// of its own into the file, is not written.
bool writable(std::string_view section, std::string_view key, std::string_view value) {
    auto breaksLine = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    key = trim(key);
    // Trimming first makes a key of blanks count as empty; an empty value is allowed.
    if (section.empty() || key.empty()) return false;
    if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos) return false;
    // A key starting with ';' or '#' would read back as a comment, and one starting with '[' as a
    // header. A ']' in a section would end its header early, and an '=' in a key would split the
    // line in the wrong place.
    return key.front() != ';' && key.front() != '#' && key.front() != '[';
}

// Every line, the last one included, ends with '\n' alone, so a file read with "\r\n" endings is
// written back with "\n". The marker is put back only when the read found one.
bool store(const std::filesystem::path& file, const Profile& profile, mode_t newFileMode) {
    std::string out(profile.bom ? kUtf8Bom : std::string_view());
    for (const auto& l : profile.lines) {
        out += l;
        out += '\n';
    }
    return writeFileAtomic(file, out, newFileMode).ok();
}

}  // namespace

std::string getString(const std::filesystem::path& file, std::string_view section,
                      std::string_view key, std::string_view def, size_t cap) {
    auto value = lookup(file, section, key);
    // A missing key gives def with its blanks trimmed. cap leaves room for a terminator: cap 5
    // returns at most 4 characters, cap 1 returns an empty string, and cap 0 sets no limit.
    std::string result = value ? *value : std::string(trim(def));
    if (cap > 0 && result.size() > cap - 1) result.resize(cap - 1);
    return result;
}

int getInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
           int def) {
    auto value = lookup(file, section, key);
    if (!value) return def;
    // strtol skips leading blanks and stops at the first non-digit, so "12ab" gives 12 and "abc"
    // gives 0, not def. def is returned only for a missing key or section.
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

std::vector<std::string> keys(const std::filesystem::path& file, std::string_view section) {
    std::vector<std::string> result;
    const Profile profile = load(file);
    const auto& lines = profile.lines;
    auto range = findSection(lines, section);
    if (!range) return result;
    for (size_t i = range->header + 1; i < range->end; ++i) {
        if (auto kv = bytes::ini::keyLineOf(lines[i])) result.emplace_back(kv->key);
    }
    return result;
}

namespace {

std::vector<std::string> sectionNamesOf(const Profile& profile) {
    std::vector<std::string> result;
    for (const auto& line : profile.lines) {
        if (auto name = sectionOf(line)) result.emplace_back(*name);
    }
    return result;
}

}  // namespace

std::vector<std::string> sectionNames(const std::filesystem::path& file) {
    return sectionNamesOf(load(file));
}

std::vector<std::string> sectionNamesInText(std::string_view text) {
    return sectionNamesOf(parse(text));
}

std::vector<Entry> sectionEntries(const std::filesystem::path& file, std::string_view section) {
    // Any read failure gives an empty list before the memo is touched. The memo is a
    // function-local static, built once and shared by every caller.
    const Result<std::string> text = readRegularFile(file, kMaxFileBytes);
    if (!text) return {};
    static SectionMemo memo;
    return memo.entries(file, section, text.value);
}

std::vector<Entry> sectionEntriesInText(std::string_view text, std::string_view section) {
    return entriesOf(parse(text), section);
}

// The key is written trimmed and the value exactly as given, as key=value with no blanks around
// '='. A refused file, or a name or value that writable rejects, returns false with nothing
// written. Otherwise the result is whether the atomic store succeeded.
bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::string_view value, mode_t newFileMode) {
    if (!writable(section, key, value)) return false;
    key = trim(key);
    Profile profile = load(file);
    if (profile.refused) return false;
    auto& lines = profile.lines;
    std::string entry = std::string(key) + "=" + std::string(value);

    auto range = findSection(lines, section);
    if (!range) {
        // A new section goes at the end of the file, after one blank line unless the file is empty
        // or already ends in a blank line.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
        return store(file, profile, newFileMode);
    }
    for (size_t i = range->header + 1; i < range->end; ++i) {
        auto kv = bytes::ini::keyLineOf(lines[i]);
        // Only the first matching line is replaced; later lines with the same key stay.
        if (kv && sameName(kv->key, key)) {
            lines[i] = entry;
            return store(file, profile, newFileMode);
        }
    }
    // New key goes after the section's last non-blank line.
    size_t at = range->end;
    while (at > range->header + 1 && trim(lines[at - 1]).empty()) --at;
    // For example, with a body of "a=1", "", "" before the next header, at steps back over both
    // blanks to just after "a=1", so the blank lines still separate the sections. In an all-blank
    // body at stops at header + 1.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    return store(file, profile, newFileMode);
}

// A missing section or key is success, and nothing is written. With no key, the header and all its
// body lines go, trailing blank lines included; with a key, only the first matching line goes. A
// refused file returns false.
bool erase(const std::filesystem::path& file, std::string_view section,
           std::optional<std::string_view> key) {
    Profile profile = load(file);
    if (profile.refused) return false;
    auto& lines = profile.lines;
    auto range = findSection(lines, section);
    if (!range) return true;
    if (!key) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                    lines.begin() + static_cast<std::ptrdiff_t>(range->end));
        return store(file, profile, 0644);
    }
    for (size_t i = range->header + 1; i < range->end; ++i) {
        auto kv = bytes::ini::keyLineOf(lines[i]);
        if (kv && sameName(kv->key, trim(*key))) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            return store(file, profile, 0644);
        }
    }
    return true;
}

}  // namespace platform::profile
