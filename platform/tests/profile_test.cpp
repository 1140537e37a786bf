#include "platform/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "platform/atomic_file.h"
#include "platform/keys.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

void writeIni(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(Profile, ReadsWithWindowsSemantics) {
    TestFolder dir;
    auto ini = dir.path() / "a.ini";
    writeIni(ini,
             "; comment\r\n"
             "[Config]\r\n"
             "  Language = en \r\n"
             "Quoted=\"  spaced  \"\r\n"
             "Number=42abc\r\n"
             "Neg=-7\r\n"
             "NoDigits=abc\r\n"
             "[Other]\r\n"
             "Language=zh\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        size_t cap;
        const char* want;
    } cases[] = {
        {"config", "LANGUAGE", "x", 0, "en"}, {"Config", "Quoted", "", 0, "  spaced  "},
        {"Other", "language", "", 0, "zh"},   {"Config", "Missing", "  dflt  ", 0, "dflt"},
        {"Missing", "Language", "d", 0, "d"}, {"Config", "Language", "", 2, "e"},
        {"Config", "Language", "", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile::getString(ini, c.section, c.key, c.def, c.cap), c.want)
            << c.section << "/" << c.key << " cap " << c.cap;
    }
    EXPECT_EQ(profile::getInt(ini, "config", "number", 5), 42);
    EXPECT_EQ(profile::getInt(ini, "config", "neg", 5), -7);
    EXPECT_EQ(profile::getInt(ini, "config", "nodigits", 5), 0);
    EXPECT_EQ(profile::getInt(ini, "config", "absent", 5), 5);
    EXPECT_EQ(profile::getString(dir.path() / "none.ini", "a", "b", "def"), "def");
}

TEST(Profile, SectionNamesAndEntriesInFileOrder) {
    TestFolder dir;
    auto ini = dir.path() / "c.ini";
    writeIni(ini,
             "top=outside\r\n"
             "[First]\r\n"
             "; note=not an entry\r\n"
             "plain line\r\n"
             " a = 1=2 \r\n"
             "A=again\r\n"
             "[ Second ]\n"
             "b=\"q\"\n");
    EXPECT_EQ(profile::sectionNames(ini), (std::vector<std::string>{"First", "Second"}));
    auto first = profile::sectionEntries(ini, "first");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].key, "a");
    EXPECT_EQ(first[0].value, "1=2");
    EXPECT_EQ(first[1].key, "A");
    EXPECT_EQ(first[1].value, "again");
    auto second = profile::sectionEntries(ini, "Second");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].value, "\"q\"");
    EXPECT_TRUE(profile::sectionEntries(ini, "Third").empty());
    EXPECT_TRUE(profile::sectionNames(dir.path() / "none.ini").empty());
}

// Repeated reads of a section reuse the earlier split of the same text; a
// file edited in place (same name, even the same size), one that returns to
// an earlier text, or one that goes away must still read as it is now.
TEST(Profile, SectionEntriesFollowTheFileAsItIsNow) {
    TestFolder dir;
    auto ini = dir.path() / "d.ini";
    struct Case {
        std::optional<std::string> text;  // nullopt: the file is removed
        std::vector<std::string> values;  // of [S]'s entries
    };
    const Case cases[] = {
        {"[S]\nk=1\n", {"1"}}, {"[S]\nk=2\n", {"2"}},
        {"[S]\nk=1\n", {"1"}}, {"\xEF\xBB\xBF[S]\nk=3\nj=4\n", {"3", "4"}},
        {std::nullopt, {}},    {"[T]\nk=1\n", {}},
    };
    for (const Case& c : cases) {
        if (c.text) {
            writeIni(ini, *c.text);
        } else {
            fs::remove(ini);
        }
        std::vector<std::string> values;
        for (const auto& e : profile::sectionEntries(ini, "S")) values.push_back(e.value);
        EXPECT_EQ(values, c.values) << (c.text ? *c.text : "removed");
    }
}

TEST(Profile, WriteKeepsOtherLinesAndCreatesFile) {
    TestFolder dir;
    auto ini = dir.path() / "b.ini";
    ASSERT_TRUE(profile::writeString(ini, "config", "mode", "1"));
    EXPECT_EQ(readFile(ini).value, "[config]\nmode=1\n");

    writeIni(ini, "; keep me\n[config]\nmode=1\n\n[upgrade]\nfw=A\n");
    ASSERT_TRUE(profile::writeString(ini, "CONFIG", "Mode", "0"));
    ASSERT_TRUE(profile::writeString(ini, "config", "lang", "en"));
    ASSERT_TRUE(profile::writeString(ini, "new", "k", "v"));
    EXPECT_EQ(readFile(ini).value,
              "; keep me\n[config]\nMode=0\nlang=en\n\n[upgrade]\nfw=A\n\n[new]\nk=v\n");

    ASSERT_TRUE(profile::erase(ini, "config", std::string_view("lang")));
    ASSERT_TRUE(profile::erase(ini, "upgrade", std::nullopt));
    EXPECT_EQ(readFile(ini).value, "; keep me\n[config]\nMode=0\n\n[new]\nk=v\n");
    EXPECT_EQ(profile::keys(ini, "config"), std::vector<std::string>{"Mode"});
}

TEST(Keys, DefaultsFileValuesAndMissingEntries) {
    TestFolder dir;
    auto file = dir.path() / "keys.ini";
    ScopedEnv env("OUR_KEYS_FILE", file.string());

    // Built-in values are defaults; firmware-bound values have none.
    EXPECT_EQ(keys::text(keys::kPackageKey), "d41e9c07f3a85b2d");
    EXPECT_FALSE(keys::text(keys::kBridgeTextKey).has_value());
    EXPECT_FALSE(keys::bytes(keys::kSecureChannelMask, 16).has_value());

    ASSERT_TRUE(keys::set(keys::kSecureChannelMask, "00112233445566778899aabbccddeeff"));
    auto mask = keys::bytes(keys::kSecureChannelMask, 16);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ((*mask)[1], 0x11);
    EXPECT_EQ((*mask)[15], 0xff);
    EXPECT_FALSE(keys::bytes(keys::kSecureChannelMask, 8).has_value());

    ASSERT_TRUE(keys::set(keys::kBridgeTextKey, "zz"));
    EXPECT_FALSE(keys::bytes(keys::kBridgeTextKey, 1).has_value());  // not hex

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {
std::vector<std::string> g_keysNotices;  // what the notice sink heard
}  // namespace

// What a keys file is ignored for, said once per file and reason on the
// standard error stream and to the notice sink; never a value.
TEST(Keys, AnIgnoredFileIsIgnoredWithItsReasonSaidOnce) {
    TestFolder dir;
    const std::string entries =
        "[keys]\nBridgeTextKey=Secret-Text-Key0\nPackageKey=0011223344556677\n";
    const fs::path fifo = dir.path() / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir.path() / "huge.ini";
    writeIni(huge, entries + std::string(2 << 20, ';'));
    ASSERT_EQ(chmod(huge.c_str(), 0600), 0);
    const fs::path loose = dir.path() / "loose.ini";
    writeIni(loose, entries);
    const fs::path folder = dir.path() / "folder.ini";
    fs::create_directories(folder);

    keys::setNoticeSink([](const std::string& line) { g_keysNotices.push_back(line); });
    const struct {
        fs::path file;
        mode_t mode;  // 0: as it is
        const char* reason;
    } cases[] = {
        {"/dev/zero", 0, "is a device, not a regular file"},
        {fifo, 0, "is a FIFO, not a regular file"},
        {huge, 0, "more than the 1 MiB"},
        {folder, 0, "is a folder, not a regular file"},
        {loose, 0644, "has mode 0644: group or others may use it"},
        {loose, 0640, "has mode 0640"},
        {loose, 0604, "has mode 0604"},
        {loose, 0620, "has mode 0620"},
        {loose, 0602, "has mode 0602"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + c.reason);
        if (c.mode) {
            ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
        }
        ScopedEnv env("OUR_KEYS_FILE", c.file.string());
        g_keysNotices.clear();
        testing::internal::CaptureStderr();
        // Read in another thread: a FIFO that is opened for reading would
        // wait for a writer, and the test with it.
        auto read = std::async(std::launch::async, [] {
            for (int i = 0; i < 3; ++i) {
                EXPECT_FALSE(keys::text(keys::kBridgeTextKey).has_value());
                EXPECT_EQ(keys::text(keys::kPackageKey), "d41e9c07f3a85b2d");  // as if absent
            }
            EXPECT_FALSE(keys::set(keys::kSecureChannelMask, "00112233445566778899aabbccddeeff"));
        });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const std::string said = testing::internal::GetCapturedStderr();
        // The first mode said it for the file; a second mode is the same reason.
        const bool first = c.mode == 0 || c.mode == 0644;
        ASSERT_EQ(g_keysNotices.size(), first ? 1u : 0u) << said;
        if (!first) continue;
        const std::string line = g_keysNotices[0];
        EXPECT_EQ(said, line + "\n");
        EXPECT_EQ(line.rfind("WARNING: the keys file " + c.file.string() + " ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find("it is ignored"), std::string::npos) << line;
        EXPECT_EQ(line.find("Secret-Text-Key0"), std::string::npos);  // never a value
    }
    EXPECT_EQ(readFile(loose).value.find("SecureChannelMask"), std::string::npos);

    // A private file is read again; a sink set later hears what was said before.
    for (mode_t mode : {0600, 0400}) {
        ASSERT_EQ(chmod(loose.c_str(), mode), 0);
        ScopedEnv env("OUR_KEYS_FILE", loose.string());
        EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Secret-Text-Key0");
        EXPECT_EQ(keys::text(keys::kPackageKey), "0011223344556677");
    }
    g_keysNotices.clear();
    keys::setNoticeSink(nullptr);
    keys::setNoticeSink([](const std::string& line) { g_keysNotices.push_back(line); });
    EXPECT_GE(g_keysNotices.size(), 5u);
    keys::setNoticeSink(nullptr);
}

// A value of the file's own that is no hex of the entry's size is said once,
// by the entry's name, with what follows from it; a missing or empty entry
// (the default serves) and a well-formed one say nothing.
TEST(Keys, AValueNotOfItsFormIsSaidOnceByName) {
    TestFolder dir;
    const struct {
        const char* what;
        const char* text;  // nullptr: no file
        bool said;
    } cases[] = {
        {"no file", nullptr, false},
        {"no entry", "[keys]\nBridgeTextKey=Secret-Text-Key0\n", false},
        {"empty", "[keys]\nPackageKey=\n", false},
        {"well formed", "[keys]\nPackageKey=0011223344556677\n", false},
        {"no hex", "[keys]\nPackageKey=zz11223344556677\n", true},
        {"short", "[keys]\nPackageKey=00112233445566\n", true},
        {"long", "[keys]\npackagekey=001122334455667788\n", true},
    };
    keys::setNoticeSink([](const std::string& line) { g_keysNotices.push_back(line); });
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / ("keys" + std::to_string(++n) + ".ini");
        if (c.text) {
            writeIni(file, c.text);
            ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        }
        ScopedEnv env("OUR_KEYS_FILE", file.string());
        g_keysNotices.clear();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) keys::sayIfNotHex(keys::kPackageKey, 8, "nothing is read");
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_keysNotices.size(), c.said ? 1u : 0u) << said;
        if (!c.said) continue;
        EXPECT_EQ(said, g_keysNotices[0] + "\n");
        EXPECT_EQ(g_keysNotices[0], "WARNING: the keys file " + file.string() +
                                        " has a PackageKey that is not 16 hex digits; nothing "
                                        "is read.");
    }
    keys::setNoticeSink(nullptr);
}

namespace {

// Rewrites the file in place (same file, same size) and gives it the time t.
void rewriteKeepingTime(const fs::path& file, const std::string& text, const timespec& t) {
    writeIni(file, text);
    const timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace

// A login looks a dozen entries up: the file is read again only once it has
// changed, and a change that its time may not show is never missed.
TEST(Keys, TheFileIsReadAgainOnlyWhenItHasChanged) {
    TestFolder dir;
    const fs::path file = dir.path() / "keys.ini";
    ScopedEnv env("OUR_KEYS_FILE", file.string());
    const timespec hourAgo{time(nullptr) - 3600, 0};
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-1\n", hourAgo);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-1");

    // Nothing that a change shows in: what was read stands.
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-2\n", hourAgo);
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-1");
    // Another time, another mode, another file: read again.
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-3\n", {hourAgo.tv_sec + 1, 0});
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-3");
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-4\n", {hourAgo.tv_sec + 1, 0});
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-4");
    ASSERT_TRUE(writeFileAtomic(file, "[keys]\nBridgeTextKey=Text-Key-Number-5\n", 0600, true));
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-5");

    // Changed within the file system's time step: each lookup reads it.
    const timespec now{time(nullptr), 0};
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-6\n", now);
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-6");
    rewriteKeepingTime(file, "[keys]\nBridgeTextKey=Text-Key-Number-7\n", now);
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-7");
    // And what the suite writes itself is read back at once.
    ASSERT_TRUE(keys::set(keys::kBridgeTextKey, "Text-Key-Number-8"));
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-Number-8");
}

TEST(Keys, AByteOrderMarkIsAccepted) {
    TestFolder dir;
    const auto bom = dir.path() / "bom.ini";
    writeIni(bom, "\xEF\xBB\xBF[keys]\r\nBridgeTextKey=Text-Key-With-BOM\r\n");
    ASSERT_EQ(chmod(bom.c_str(), 0600), 0);
    ScopedEnv env("OUR_KEYS_FILE", bom.string());
    EXPECT_EQ(keys::text(keys::kBridgeTextKey), "Text-Key-With-BOM");
}

TEST(Profile, KeyNamesWithSurroundingBlanksReadBackAndAreReplacedInPlace) {
    TestFolder dir;
    auto ini = dir.path() / "c.ini";
    ASSERT_TRUE(profile::writeString(ini, "values", "KRE01   ", "a"));
    EXPECT_EQ(profile::getString(ini, "values", "KRE01   ", ""), "a");
    ASSERT_TRUE(profile::writeString(ini, "values", "KRE01   ", "b"));
    EXPECT_EQ(readFile(ini).value, "[values]\nKRE01=b\n") << "one line, rewritten";
    ASSERT_TRUE(profile::erase(ini, "values", std::string_view(" KRE01 ")));
    EXPECT_EQ(profile::getString(ini, "values", "KRE01", "none"), "none");
}
