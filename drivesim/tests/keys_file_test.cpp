/*
 * Tests how the simulator finds and reads its keys file. The file is INI text whose keys section,
 * matched regardless of case, holds BridgeTextKey, 16 characters long, and SecureChannelMask, 32
 * hex digits giving 16 bytes. A malformed value, a missing file, a FIFO or device, a file others
 * can read, or one of over two MiB yields no key rather than an error, for readKeysFile and for
 * keysFromFile alike. defaultKeysFile picks the path from OUR_KEYS_FILE, or else from
 * Config/keys.ini under OUR_PROGRAM_DIR.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "drivesim/keys.h"
#include "testsupport/test_folder.h"

namespace {

// A keys file as the suite wants it: for its owner only.
void write(const std::filesystem::path& p, const std::string& text) {
    // The file gets mode 0600, because a file that group or others can read is refused, as the
    // open.ini case shows.
    std::ofstream(p, std::ios::binary) << text;
    std::filesystem::permissions(
        p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(KeysFile, ReadsBothEntriesWithProfileRules) {
    TestFolder tmp;
    auto file = tmp.path() / "keys.ini";
    // The key in another section is ignored. Key names match regardless of case, spaces and double
    // quotes around a value are stripped, CRLF endings are accepted, and mask digits may be of
    // either case.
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
    // A 5- or 17-character text key, a 4-digit mask, a mask with non-hex digits, an empty section
    // and an empty file each leave both keys unset.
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

// What anyone may have put where the keys file belongs is refused at once:
// read as it stood, a device or a FIFO hung or exhausted the simulator.
TEST(KeysFile, FilesThePlatformRefusesGiveNoKeyAndNoWait) {
    TestFolder tmp;
    const std::string entries =
        "[keys]\nBridgeTextKey=0123456789abcdef\n"
        "SecureChannelMask=00112233445566778899aabbccddeeff\n";
    const auto fifo = tmp.path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto open = tmp.path() / "open.ini";
    write(open, entries);
    std::filesystem::permissions(
        open, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    const auto huge = tmp.path() / "huge.ini";
    // 2 << 20 adds 2 MiB of comment characters after valid entries, so only the size can cause the
    // refusal.
    write(huge, entries + std::string(2 << 20, ';'));
    const auto good = tmp.path() / "good.ini";
    write(good, entries);

    for (const std::filesystem::path& file :
         {std::filesystem::path("/dev/zero"), fifo, open, huge}) {
        auto keys = drivesim::readKeysFile(file);
        EXPECT_FALSE(keys.bridgeTextKey) << file;
        EXPECT_FALSE(keys.secureChannelMask) << file;
        ScopedEnv env("OUR_KEYS_FILE", file.string());
        // keysFromFile returns a callable that reads the file named by OUR_KEYS_FILE and applies
        // the same refusals.
        EXPECT_FALSE(drivesim::keysFromFile()().bridgeTextKey) << file;
    }
    EXPECT_TRUE(drivesim::readKeysFile(good).bridgeTextKey);
}

TEST(KeysFile, FileComesFromEnvironmentOrProgramFolder) {
    TestFolder tmp;
    {
        ScopedEnv keys("OUR_KEYS_FILE", (tmp.path() / "k.ini").string());
        EXPECT_EQ(tmp.path() / "k.ini", drivesim::defaultKeysFile());
    }
    // An empty OUR_KEYS_FILE counts as unset, so the path falls back to Config/keys.ini under
    // OUR_PROGRAM_DIR.
    ScopedEnv none("OUR_KEYS_FILE", "");
    ScopedEnv program("OUR_PROGRAM_DIR", tmp.path().string());
    EXPECT_EQ(tmp.path() / "Config" / "keys.ini", drivesim::defaultKeysFile());
}

}  // namespace
