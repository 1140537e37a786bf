#include <gtest/gtest.h>

#include <fstream>

#include "drivesim/keys.h"
#include "testsupport/test_folder.h"

namespace {

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(KeysFile, ReadsBothEntriesWithProfileRules) {
    TestFolder tmp;
    auto file = tmp.path() / "keys.ini";
    write(file,
          "; comment\r\n[other]\r\nBridgeTextKey=wrong-section-xx\r\n"
          "[KEYS]\r\n  bridgetextkey = \"0123456789abcdef\"  \r\n"
          "SecureChannelMask=00112233445566778899AABBCCDDEEFF\r\n");
    auto keys = drivesim::readKeysFile(file);
    ASSERT_TRUE(keys.bridgeTextKey);
    EXPECT_EQ('0', char((*keys.bridgeTextKey)[0]));
    EXPECT_EQ('f', char((*keys.bridgeTextKey)[15]));
    ASSERT_TRUE(keys.secureChannelMask);
    EXPECT_EQ(0x00, (*keys.secureChannelMask)[0]);
    EXPECT_EQ(0x11, (*keys.secureChannelMask)[1]);
    EXPECT_EQ(0xFF, (*keys.secureChannelMask)[15]);
}

TEST(KeysFile, MalformedOrMissingValuesGiveNoKey) {
    TestFolder tmp;
    auto file = tmp.path() / "keys.ini";
    const char* cases[] = {
        "[keys]\nBridgeTextKey=short\nSecureChannelMask=0011\n",
        "[keys]\nBridgeTextKey=seventeen-chars!!\nSecureChannelMask="
        "zz112233445566778899aabbccddeeff\n",
        "[keys]\n",
        "",
    };
    for (const char* text : cases) {
        write(file, text);
        auto keys = drivesim::readKeysFile(file);
        EXPECT_FALSE(keys.bridgeTextKey) << text;
        EXPECT_FALSE(keys.secureChannelMask) << text;
    }
    EXPECT_FALSE(drivesim::readKeysFile(tmp.path() / "absent.ini").bridgeTextKey);
}

TEST(KeysFile, FileComesFromEnvironmentOrProgramFolder) {
    TestFolder tmp;
    {
        ScopedEnv keys("OUR_KEYS_FILE", (tmp.path() / "k.ini").string());
        EXPECT_EQ(tmp.path() / "k.ini", drivesim::defaultKeysFile());
    }
    ScopedEnv none("OUR_KEYS_FILE", "");
    ScopedEnv program("OUR_PROGRAM_DIR", tmp.path().string());
    EXPECT_EQ(tmp.path() / "Config" / "keys.ini", drivesim::defaultKeysFile());
}

}  // namespace
