// INI files are edited by hand: mutated files (cut lines, stray brackets,
// zero bytes, CR without LF, duplicate sections) must read without fault, and
// a write must change its own key only, or be refused and change nothing.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Each mutation starts from this text, which has CRLF endings, comment lines under both ';' and
// '#', a padded value, a quoted value, a blank line, an empty value, and a second section whose
// name differs from the first only in case.
const std::string kBase =
    "; settings\r\n"
    "[Config]\r\n"
    "Language = en \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Number=42\r\n"
    "\r\n"
    "[Drive]\r\n"
    "Serial=ABC123\r\n"
    "# note\r\n"
    "Empty=\r\n"
    "[config]\r\n"
    "Language=shadowed\r\n";

// These are the characters an INI reader gives meaning to, plus NUL, tab and plain letters, so
// replaced and inserted bytes land on syntax. Because the braced list adds no terminator, sizeof
// gives all 14 elements, '\0' included.
const char kPieces[] = {'[', ']', '=', ';', '#', '\r', '\n', ' ', '"', '\'', '\0', 'a', 'K', '\t'};

// The text is taken by value and changed over 1 to 6 rounds (rng() % 6 gives 0..5). On an empty
// text every position is 0.
std::string mutate(std::mt19937& rng, std::string text) {
    const int rounds = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < rounds; ++r) {
        const size_t at = text.empty() ? 0 : rng() % text.size();
        // Each round picks one of five changes with equal odds: replace a byte, insert a byte, cut
        // the rest, erase a few bytes, or insert a long run.
        switch (rng() % 5) {
            case 0:
                if (!text.empty()) text[at] = kPieces[rng() % sizeof kPieces];
                break;
            case 1:
                text.insert(at, 1, kPieces[rng() % sizeof kPieces]);
                break;
            case 2:
                // This cuts everything from the position on, which leaves half lines and unclosed
                // sections. On an empty text it changes nothing.
                text.resize(at);
                break;
            case 3:
                // std::string::erase stops at the end, so a count of 1..8 near the end removes
                // only what is there.
                if (!text.empty()) text.erase(at, 1 + rng() % 8);
                break;
            default:
                // A run of 1 to 3000 'v' makes overlong lines and values.
                text.insert(at, std::string(1 + rng() % 3000, 'v'));
                break;
        }
    }
    return text;
}

// The names cover a case variant, the empty name, a section absent from kBase, one written with
// its brackets, and one with a space.
const char* const kSections[] = {"Config", "config", "Drive", "", "New", "[Config]", "Con fig"};
// The first five are the keys kBase defines; the writes and erases below draw only from those.
const char* const kKeys[] = {"Language", "Quoted", "Number", "Serial", "Empty", "", "K", "new"};

// Binary mode keeps \r\n and NUL bytes exactly as mutated, and truncation drops the previous
// iteration's text.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every value the named sections and keys give, with a marker for "missing".
std::map<std::string, std::string> allValues(const fs::path& ini) {
    std::map<std::string, std::string> out;
    // "Brand New" is absent from kBase, so it reads as missing until a write creates it.
    for (const char* s : {"Config", "Drive", "Brand New"}) {
        for (const char* k : kKeys)
            out[std::string(s) + "/" + k] = profile::getString(ini, s, k, "\x01");
        // Keys the file lists are added to the fixed ones, so an entry a mutation or write
        // introduced is compared too.
        for (const auto& k : profile::keys(ini, s)) {
            out[std::string(s) + "/" + k] = profile::getString(ini, s, k, "\x01");
        }
    }
    return out;
}

}  // namespace

TEST(ProfileRobustness, MutatedFilesReadWithinTheirBounds) {
    TestFolder dir;
    const fs::path ini = dir.path() / "a.ini";
    // The fixed seed makes the same 500 files on each run, so a failing iteration number
    // reproduces.
    std::mt19937 rng(1999);
    for (int i = 0; i < 500; ++i) {
        const std::string text = mutate(rng, kBase);
        writeText(ini, text);
        SCOPED_TRACE(i);
        for (int pick = 0; pick < 3; ++pick) {
            const char* s = kSections[rng() % (sizeof kSections / sizeof *kSections)];
            const auto keys = profile::keys(ini, s);
            // The number of listed keys is bounded by the file's byte count.
            EXPECT_LE(keys.size(), text.size());
            for (const auto& k : keys) {
                // A listed key is found again (its first occurrence).
                EXPECT_NE(profile::getString(ini, s, k, "\x01"), "\x01") << s << "/" << k;
            }
            for (int keyPick = 0; keyPick < 4; ++keyPick) {
                const char* k = kKeys[rng() % (sizeof kKeys / sizeof *kKeys)];
                // A cap of 0 means no limit, as in profile_test; for a cap n above 0 the result
                // keeps at most n-1 characters, so cap 2 turns "en" into "e".
                const size_t cap = rng() % 6;
                const std::string v = profile::getString(ini, s, k, "default", cap);
                if (cap > 0) {
                    EXPECT_LE(v.size(), cap - 1);
                }
                // sizeof "default" is 8, counting the terminator. No value may be longer than the
                // file or the default it falls back on.
                EXPECT_LE(v.size(), std::max(text.size(), sizeof "default"));
                // The result is not checked; the call only has to return without fault.
                profile::getInt(ini, s, k, 7);
            }
        }
        // Stopping at the first failing file keeps one bad case from repeating over hundreds of
        // iterations.
        if (HasFailure()) return;
    }
}

TEST(ProfileRobustness, AWriteChangesItsOwnKeyOnly) {
    TestFolder dir;
    const fs::path ini = dir.path() / "a.ini";
    std::mt19937 rng(2024);
    // The values hold an equals sign, comment characters, bracket text, surrounding quotes, tab
    // and a 5000-character run, all of which must round-trip on one line.
    const std::string values[] = {
        "plain",      "with = sign",          "",         "x;y", "#1", "[not a section]",
        "\"quoted\"", std::string(5000, 'w'), "tab\there"};
    for (int i = 0; i < 200; ++i) {
        writeText(ini, mutate(rng, kBase));
        // This parses as Config with 3 in 4 odds, otherwise Drive or "Brand New" with equal odds.
        const std::string section = rng() % 4 ? "Config" : rng() % 2 ? "Drive" : "Brand New";
        // Two times in three this is a key kBase defines; otherwise it is a key that must be
        // added.
        const std::string key = rng() % 3 ? kKeys[rng() % 5] : "Added";
        const std::string value = values[rng() % (sizeof values / sizeof *values)];
        SCOPED_TRACE(std::to_string(i) + " " + section + "/" + key + "=" + value.substr(0, 20));

        auto before = allValues(ini);
        // Every one of these names and values has to be accepted, whatever the mutation did to the
        // file.
        ASSERT_TRUE(profile::writeString(ini, section, key, value));
        auto after = allValues(ini);
        std::string want = value;
        // A read drops one pair of surrounding quotes, so "\"quoted\"" comes back as quoted.
        if (want.size() >= 2 && want.front() == '"' && want.back() == '"') {
            want = want.substr(1, want.size() - 2);
        }
        EXPECT_EQ(profile::getString(ini, section, key, "\x01"), want);
        // Nothing else moved: the written key is the only difference.
        for (auto* m : {&before, &after}) {
            for (auto it = m->begin(); it != m->end();) {
                const size_t slash = it->first.find('/');
                const bool same =
                    strcasecmp(it->first.substr(0, slash).c_str(), section.c_str()) == 0 &&
                    strcasecmp(it->first.substr(slash + 1).c_str(), key.c_str()) == 0;
                // map::erase returns the following iterator, which keeps the loop valid while it
                // removes entries.
                it = same ? m->erase(it) : std::next(it);
            }
        }
        EXPECT_EQ(after, before);
        if (HasFailure()) return;
    }
}

TEST(ProfileRobustness, AnEraseRemovesItsOwnKeyOnly) {
    TestFolder dir;
    const fs::path ini = dir.path() / "a.ini";
    std::mt19937 rng(31);
    for (int i = 0; i < 150; ++i) {
        writeText(ini, mutate(rng, kBase));
        const std::string section = rng() % 2 ? "Config" : "Drive";
        // One time in four the whole section is erased rather than one key.
        const bool whole = rng() % 4 == 0;
        const std::string key = kKeys[rng() % 5];
        SCOPED_TRACE(std::to_string(i) + " " + section + (whole ? "" : "/" + key));
        auto before = allValues(ini);
        // std::nullopt as the key asks for the whole section to be removed.
        ASSERT_TRUE(whole ? profile::erase(ini, section, std::nullopt)
                          : profile::erase(ini, section, key));
        auto after = allValues(ini);
        // Only the erased section's (or key's) values may differ.
        for (auto* m : {&before, &after}) {
            for (auto it = m->begin(); it != m->end();) {
                const size_t slash = it->first.find('/');
                const bool mine =
                    strcasecmp(it->first.substr(0, slash).c_str(), section.c_str()) == 0 &&
                    (whole || strcasecmp(it->first.substr(slash + 1).c_str(), key.c_str()) == 0);
                it = mine ? m->erase(it) : std::next(it);
            }
        }
        EXPECT_EQ(after, before);
        if (HasFailure()) return;
    }
}

// Names and values that would not read back as written, or would add lines
// of their own, are refused and leave the file as it was.
TEST(ProfileRobustness, WritesThatWouldReshapeTheFileAreRefused) {
    TestFolder dir;
    const fs::path ini = dir.path() / "a.ini";
    struct Case {
        const char* what;
        std::string section;
        std::string key;
        std::string value;
    } cases[] = {
        {"line break in the value", "Config", "Language", "en\n[Drive]\nSerial=forged"},
        {"carriage return in the value", "Config", "Language", "en\rSerial=x"},
        {"line break in the key", "Config", "Lang\nSerial", "x"},
        {"equals sign in the key", "Config", "Serial=x", "y"},
        {"key that reads as a comment", "Config", ";Language", "x"},
        {"key that reads as a comment", "Config", "#Language", "x"},
        {"key that reads as a section", "Config", "[Language", "x"},
        {"line break in the section", "Con\nfig", "Language", "x"},
        {"closing bracket in the section", "Drive]\n[Config", "Language", "x"},
        {"closing bracket in the section", "Co]nfig", "Language", "x"},
    };
    // Each case starts from a fresh kBase, so an earlier refusal cannot hide a change made by this
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(ini, kBase);
        EXPECT_FALSE(profile::writeString(ini, c.section, c.key, c.value));
        // Refusal must leave the file byte for byte as it was, not just its values.
        EXPECT_EQ(readFile(ini).value, kBase);
    }
    // Missing files stay missing.
    EXPECT_FALSE(profile::writeString(dir.path() / "b.ini", "S", "K", "a\nb"));
    // A refused write also must not create the file.
    EXPECT_FALSE(fs::exists(dir.path() / "b.ini"));
}

// What lies at a settings path is not always a settings file: a device, a FIFO
// or a huge file must neither hang, exhaust nor be replaced by the reader.
TEST(ProfileRobustness, OnlySaneRegularFilesAreReadOrReplaced) {
    TestFolder dir;
    const std::string body = "[config]\nmode=1\n";
    struct Case {
        const char* what;
        fs::path file;
        std::function<void(const fs::path&)> make;
        // Only the device is kept from writes; the others are files of the test folder.
        bool writable;  // whether a write may go ahead
    } cases[] = {
        {"device", "/dev/zero", nullptr, false},
        {"FIFO", dir.path() / "fifo.ini",
         [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
        {"folder", dir.path() / "folder.ini", [](const fs::path& p) { fs::create_directory(p); },
         true},
        {"over 1 MiB", dir.path() / "big.ini",
         [&](const fs::path& p) {
             // The body plus 1 MiB of ';' puts the file over the limit by the body's size.
             std::ofstream(p, std::ios::binary) << body << std::string(1 << 20, ';');
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.make) c.make(c.file);
        // The inode and size taken here reveal whether a write or erase replaced or changed the
        // file.
        struct stat before {};
        ASSERT_EQ(stat(c.file.c_str(), &before), 0);
        EXPECT_EQ(profile::getString(c.file, "config", "mode", "def"), "def");
        EXPECT_EQ(profile::getInt(c.file, "config", "mode", 7), 7);
        EXPECT_TRUE(profile::keys(c.file, "config").empty());
        // /dev/zero is a system device, so it is only read.
        if (!c.writable) continue;  // never risk replacing a system device
        EXPECT_FALSE(profile::writeString(c.file, "config", "mode", "2"));
        EXPECT_FALSE(profile::erase(c.file, "config", std::nullopt));
        struct stat after {};
        ASSERT_EQ(stat(c.file.c_str(), &after), 0);
        // A different inode means a new file was put in place at the path.
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_size, before.st_size);
    }
    // Exactly at the limit is still a settings file.
    const fs::path full = dir.path() / "full.ini";
    // body.size() + (1 << 20) - body.size() makes exactly 1048576 bytes.
    std::ofstream(full, std::ios::binary) << body << std::string((1 << 20) - body.size(), ';');
    EXPECT_EQ(profile::getString(full, "config", "mode", "def"), "1");
}

TEST(ProfileRobustness, AByteOrderMarkIsSkippedAndKept) {
    TestFolder dir;
    const fs::path ini = dir.path() / "bom.ini";
    // Per the test name, the three leading bytes are a byte order mark in front of the first
    // section.
    std::ofstream(ini, std::ios::binary) << "\xEF\xBB\xBF[config]\r\nmode=1\r\n";
    EXPECT_EQ(profile::getString(ini, "config", "mode", "def"), "1");
    EXPECT_EQ(profile::keys(ini, "config"), std::vector<std::string>{"mode"});
    ASSERT_TRUE(profile::writeString(ini, "config", "lang", "en"));
    // The rewrite keeps the mark, turns every CRLF into LF, and adds the new key at the end of its
    // section.
    EXPECT_EQ(readFile(ini).value, "\xEF\xBB\xBF[config]\nmode=1\nlang=en\n");
}
