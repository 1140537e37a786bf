#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/atomic_file.h"
#include "platform/keys.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(Profile, ReadsWithWindowsSemantics) {
    TestFolder dir;
    auto ini = dir.path() / "a.ini";
    writeText(ini,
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
        {"config", "LANGUAGE", "x", 0, "en"},
        {"Config", "Quoted", "", 0, "  spaced  "},
        {"Other", "language", "", 0, "zh"},
        {"Config", "Missing", "  dflt  ", 0, "dflt"},
        {"Missing", "Language", "d", 0, "d"},
        {"Config", "Language", "", 2, "e"},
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

TEST(Profile, WriteKeepsOtherLinesAndCreatesFile) {
    TestFolder dir;
    auto ini = dir.path() / "b.ini";
    ASSERT_TRUE(profile::writeString(ini, "config", "mode", "1"));
    EXPECT_EQ(*readFile(ini), "[config]\nmode=1\n");

    writeText(ini, "; keep me\n[config]\nmode=1\n\n[upgrade]\nfw=A\n");
    ASSERT_TRUE(profile::writeString(ini, "CONFIG", "Mode", "0"));
    ASSERT_TRUE(profile::writeString(ini, "config", "lang", "en"));
    ASSERT_TRUE(profile::writeString(ini, "new", "k", "v"));
    EXPECT_EQ(*readFile(ini),
              "; keep me\n[config]\nMode=0\nlang=en\n\n[upgrade]\nfw=A\n\n[new]\nk=v\n");

    ASSERT_TRUE(profile::erase(ini, "config", std::string_view("lang")));
    ASSERT_TRUE(profile::erase(ini, "upgrade", std::nullopt));
    EXPECT_EQ(*readFile(ini), "; keep me\n[config]\nMode=0\n\n[new]\nk=v\n");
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
