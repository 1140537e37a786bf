// The bridge's vendor commands against a simulated drive: information read,
// handshakes, secure channel, password block, protection removal, erase and
// the CD-ROM area sectors.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "drivesim/iso_image.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace sense = drivesim::sense;

TEST_F(SimDrive, InformationSubCodeZeroCarriesIdentityLinkAndDecipherFlag) {
    Bytes i = info(0);
    // The first twelve bytes, then a separate text from byte 13.
    EXPECT_EQ("SM2320-CFWXX", std::string(i.begin(), i.begin() + 12));
    EXPECT_EQ("V2.04.03", std::string(i.begin() + 13, i.begin() + 21));
    EXPECT_EQ('1', i[436]);
    EXPECT_EQ('Z', i[511]);
    // The authorisation word is little-endian at offset 144, zero before any handshake.
    EXPECT_EQ(0u, le32(&i[144]));  // not authorised yet
    // The text the tool searches for "-V" ends inside the first 40 bytes.
    EXPECT_EQ("SM2320-CFWXX-V2.04.03", std::string(reinterpret_cast<char*>(i.data())));
}

TEST_F(SimDrive, InformationSubCodeEightCarriesTheSessionValue) {
    Bytes a = info(8);
    EXPECT_EQ("SM2320", std::string(a.begin(), a.begin() + 6));
    Bytes b = info(8);
    // The session value at bytes 308-323 stays the same within one power-on.
    EXPECT_EQ(Bytes(a.begin() + 308, a.begin() + 324), Bytes(b.begin() + 308, b.begin() + 324));
    EXPECT_NE(Bytes(16, 0), Bytes(a.begin() + 308, a.begin() + 324));
    // A power cycle brings a new session value.
    replug();
    Bytes c = info(8);
    EXPECT_NE(Bytes(a.begin() + 308, a.begin() + 324), Bytes(c.begin() + 308, c.begin() + 324));
}

TEST_F(SimDrive, InformationReadRefusesMalformedCdbs) {
    struct Case {
        const char* what;
        Bytes cdb;
        size_t length;
    } cases[] = {
        {"unknown sub-code", cdb16({{0, 0xA1}, {13, 3}, {15, 0x02}}), 512},
        {"byte 1 set", cdb16({{0, 0xA1}, {1, 1}, {15, 0x02}}), 512},
        {"length field 0x0100", cdb16({{0, 0xA1}, {15, 0x01}}), 512},
        {"reserved byte 5 set", cdb16({{0, 0xA1}, {5, 1}, {15, 0x02}}), 512},
        {"short buffer", cdb16({{0, 0xA1}, {15, 0x02}}), 256},
    };
    for (auto& c : cases) {
        Bytes b(c.length, 0xEE);
        EXPECT_TRUE(isCheck(in(c.cdb, b), sense::kInvalidFieldInCdb)) << c.what;
        // Refusal happens before anything is copied, so the fill pattern survives.
        EXPECT_EQ(Bytes(c.length, 0xEE), b) << c.what << ": buffer touched";
    }
}

TEST_F(SimDrive, HandshakeUnderTheTextKeyAuthorisesTheLibraryVariant) {
    // Handshake 0 sets the word to 1; handshake 1 then brings it to 3.
    ASSERT_TRUE(handshake(0).good());
    EXPECT_EQ(1u, le32(&info(0)[144]));
    ASSERT_TRUE(handshake(1).good());
    EXPECT_EQ(3u, info(8)[144]);  // the tool tests bit 1
    replug();
    // A power cycle clears the authorisation.
    EXPECT_EQ(0u, le32(&info(0)[144]));
}

TEST_F(SimDrive, HandshakeWithTheWrongAnswerIsRefusedAndUsesUpTheChallenge) {
    Bytes before = info(0);
    Bytes block(4096, 0);
    // The challenge is bytes 128-143 of the information block. The answer is the challenge
    // enciphered under the right key.
    std::memcpy(block.data(), before.data() + 128, 16);
    drivesim::teaEncrypt(block.data(), 16, channelMask());  // the other variant's key
    // A5h handshake; byte 15 at 10h goes with the 4096-byte block.
    EXPECT_TRUE(
        isCheck(out(cdb16({{0, 0xA5}, {15, 0x10}}), block), sense::kInvalidFieldInParameters));
    Bytes after = info(0);
    EXPECT_EQ(0u, le32(&after[144]));
    // A failed attempt replaces the challenge.
    EXPECT_NE(Bytes(before.begin() + 128, before.begin() + 144),
              Bytes(after.begin() + 128, after.begin() + 144));
    // Replaying the right answer to the old challenge no longer works.
    Bytes replay(4096, 0);
    std::memcpy(replay.data(), before.data() + 128, 16);
    drivesim::teaEncrypt(replay.data(), 16, textKey());
    // Right key, stale challenge: still refused.
    EXPECT_FALSE(out(cdb16({{0, 0xA5}, {15, 0x10}}), replay).good());
}

TEST_F(SimDrive, HandshakeNeedsTheKeysOfTheBridge) {
    writeKeysFile(keysFile(), false);
    // Without usable keys, the handshake and secure commands fail with INTERNAL TARGET FAILURE.
    EXPECT_TRUE(isCheck(handshake(0), sense::kInternalTargetFailure));
    EXPECT_TRUE(isCheck(secureOut(1, {}), sense::kInternalTargetFailure));
}

// A keys file that is a device, a FIFO or readable by others counts as no
// keys file: the bridge refuses what needs the keys and answers the rest.
TEST_F(SimDrive, AKeysFileThePlatformRefusesLeavesTheBridgeWithoutKeys) {
    const auto fifo = keysFolder.path() / "fifo.ini";
    // A FIFO, even with owner-only permissions, is refused.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto open = keysFolder.path() / "open.ini";
    writeKeysFile(open);
    // A regular file made readable by others is refused.
    std::filesystem::permissions(open, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    for (const std::filesystem::path& file : {std::filesystem::path("/dev/zero"), fifo, open}) {
        SCOPED_TRACE(file.string());
        ScopedEnv env("OUR_KEYS_FILE", file.string());
        // The information read needs no keys and still answers 512 bytes.
        EXPECT_EQ(info(0).size(), 512u);
        EXPECT_TRUE(isCheck(handshake(0), sense::kInternalTargetFailure));
    }
    EXPECT_TRUE(handshake(0).good());  // the test's own keys file again
}

TEST_F(SimDrive, StatusBlockOfAFreshDrive) {
    Bytes s = status();
    // Status block: 80 bytes. Byte 9 says a password is set, byte 10 bit 0 says locked, byte 11
    // counts failed unlocks, and the name runs from byte 44.
    ASSERT_EQ(80u, s.size());
    EXPECT_EQ(0x2320F400u, le32(s.data()));
    EXPECT_EQ(0, s[9]);
    EXPECT_EQ(0, s[10]);
    EXPECT_EQ(Bytes(36, 0), Bytes(s.begin() + 44, s.end()));
}

TEST_F(SimDrive, SetPasswordThenPowerCycleLocksTheDataArea) {
    // Password operation 1 sets; later tests use 0 to unlock, 2 to rename and 3 to verify.
    ASSERT_TRUE(passwordCommand(1, "hunter2").good());
    Bytes s = status();
    EXPECT_EQ(1, s[9]);
    EXPECT_EQ(0, s[10] & 1);  // stays open until the next power-on
    Bytes sector(512);
    EXPECT_TRUE(read10(0, sector).good());

    replug();
    EXPECT_EQ(1, status()[10] & 1);
    EXPECT_TRUE(isCheck(read10(0, sector), sense::kAccessDenied));
    EXPECT_TRUE(isCheck(write10(0, sector), sense::kAccessDenied));
    // No volume is mounted while the data area is locked.
    EXPECT_FALSE(drive->info().volume);
}

TEST_F(SimDrive, AJustSetPasswordIsReplacedWithoutAVerifyUntilThePowerCycle) {
    ASSERT_TRUE(passwordCommand(1, "first").good());
    // Before the power cycle, a just-set password is replaced without verification.
    ASSERT_TRUE(passwordCommand(1, "second").good());
    replug();
    // After the power cycle, setting needs the current password verified first.
    EXPECT_TRUE(isCheck(passwordCommand(1, "third"), sense::kAccessDenied));
    ASSERT_TRUE(passwordCommand(0, "first").good());
    // "first" was replaced, so the drive stays locked.
    EXPECT_EQ(1, status()[10] & 1);
    ASSERT_TRUE(passwordCommand(0, "second").good());
    EXPECT_EQ(0, status()[10] & 1);
    // Unlocking alone does not permit setting; verification is still needed.
    EXPECT_TRUE(isCheck(passwordCommand(1, "third"), sense::kAccessDenied)) << "open, not verified";
}

class LockedDrive : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.password = "correct horse";
        s.deviceName = "Travel";
        return s;
    }
};

TEST_F(LockedDrive, WrongUnlocksCountAndTheRightOneOpensTheVolume) {
    // The spec's password locks the drive from the start.
    EXPECT_EQ(1, status()[10] & 1);
    EXPECT_FALSE(drive->info().volume);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(passwordCommand(0, "wrong").good());
        Bytes s = status();
        EXPECT_EQ(1, s[10] & 1);
        // Byte 11 and failedUnlocks count each wrong unlock. A right one resets both to 0.
        EXPECT_EQ(i, s[11]);
        EXPECT_EQ(uint32_t(i), drive->info().failedUnlocks);
    }
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    Bytes s = status();
    EXPECT_EQ(0, s[10] & 1);
    EXPECT_EQ(0, s[11]);
    auto info = drive->info();
    EXPECT_EQ(0u, info.failedUnlocks);
    ASSERT_TRUE(info.volume);
    EXPECT_TRUE(std::filesystem::is_directory(info.volume->mountPoint));
    Bytes sector(512);
    EXPECT_TRUE(read10(0, sector).good());
}

TEST_F(LockedDrive, NameTravelsAsUtf16AtOffset44) {
    Bytes s = status();
    const char16_t expected[] = u"Travel";
    for (size_t i = 0; i < 6; ++i) {
        // UTF-16LE: each ASCII character is followed by a zero high byte.
        EXPECT_EQ(uint8_t(expected[i]), s[44 + 2 * i]);
        EXPECT_EQ(0, s[45 + 2 * i]);
    }
    // Locked: renaming is refused and the name stays.
    EXPECT_TRUE(isCheck(passwordCommand(2, "", u"Other"), sense::kAccessDenied));
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    // The name is cut to 16 characters: "A name of twenty chars" becomes "A name of twenty".
    ASSERT_TRUE(passwordCommand(2, "", u"A name of twenty chars").good());
    EXPECT_EQ("A name of twenty", drive->info().deviceName);
}

TEST_F(LockedDrive, VerifyReportsItsOutcomeInBitOne) {
    ASSERT_TRUE(passwordCommand(3, "nope").good());
    // A wrong verify sets bit 1 of byte 10 and counts as a failed unlock.
    EXPECT_EQ(2, status()[10] & 2);
    EXPECT_EQ(1u, drive->info().failedUnlocks);
    ASSERT_TRUE(passwordCommand(3, "correct horse").good());
    EXPECT_EQ(0, status()[10] & 2);
    EXPECT_EQ(1, status()[10] & 1);  // verifying does not unlock
}

TEST_F(LockedDrive, ChangingThePasswordNeedsTheOldOneVerifiedOnAnOpenDrive) {
    // Refused while locked.
    EXPECT_TRUE(isCheck(passwordCommand(1, "new"), sense::kAccessDenied));
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    // Refused again while open but not verified.
    EXPECT_TRUE(isCheck(passwordCommand(1, "new"), sense::kAccessDenied));
    ASSERT_TRUE(passwordCommand(3, "correct horse").good());
    ASSERT_TRUE(passwordCommand(1, "new").good());
    replug();
    // The old password no longer unlocks after the change.
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    EXPECT_EQ(1, status()[10] & 1);
    ASSERT_TRUE(passwordCommand(0, "new").good());
    EXPECT_EQ(0, status()[10] & 1);
}

TEST_F(LockedDrive, ProtectionRemovalWithoutThePasswordTakesTheDataWithIt) {
    // Put data on the drive while it is open, then lock it again.
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    Bytes pattern(4096, 0x5A);
    ASSERT_TRUE(write10(100, pattern).good());
    std::ofstream(drive->mountPoint() / "keep.txt") << "data";
    replug();

    Bytes block(512, 0);
    // Magic word, then the operation fields the drive checks.
    putLe32(block.data(), 0x2320F402);
    block[4] = 1;
    block[8] = 1;
    ASSERT_TRUE(secureOut(2, block).good());
    Bytes s = status();
    EXPECT_EQ(0, s[9]);
    EXPECT_EQ(0, s[10] & 1);
    Bytes back(4096, 0xEE);
    ASSERT_TRUE(read10(100, back).good());
    // The 0xEE fill is replaced by zeros, so the data area was wiped.
    EXPECT_EQ(Bytes(4096, 0), back);
    auto info = drive->info();
    EXPECT_FALSE(info.fileSystem);  // nothing left to mount until a format
    EXPECT_FALSE(info.volume);
    // The device name survives the removal.
    EXPECT_EQ("Travel", info.deviceName);
}

TEST_F(LockedDrive, ProtectionRemovalOnAnOpenDriveKeepsTheData) {
    ASSERT_TRUE(passwordCommand(0, "correct horse").good());
    Bytes pattern(512, 0xA5);
    ASSERT_TRUE(write10(7, pattern).good());
    std::ofstream(drive->mountPoint() / "keep.txt") << "data";
    Bytes block(512, 0);
    putLe32(block.data(), 0x2320F402);
    block[4] = 1;
    block[8] = 1;
    ASSERT_TRUE(secureOut(2, block).good());
    EXPECT_EQ(0, status()[9]);
    Bytes back(512);
    ASSERT_TRUE(read10(7, back).good());
    // The drive was open, so its sectors and files are kept.
    EXPECT_EQ(pattern, back);
    EXPECT_TRUE(std::filesystem::exists(drive->mountPoint() / "keep.txt"));
    // Stays unprotected across a power cycle.
    replug();
    EXPECT_EQ(0, status()[10] & 1);
}

TEST_F(LockedDrive, MalformedSecureBlocksAreRefusedAndChangeNothing) {
    // A valid unlock block: magic, then the MD5 of the password at bytes 8-23, zeros elsewhere.
    auto unlockBlock = [] {
        Bytes b(512, 0);
        putLe32(b.data(), 0x2320F401);
        auto d = md5("correct horse");
        std::memcpy(b.data() + 8, d.data(), 16);
        return b;
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"bad magic", [](Bytes& b) { b[0] ^= 1; }},
        {"operation 4", [](Bytes& b) { b[4] = 4; }},
        {"reserved byte 5", [](Bytes& b) { b[5] = 1; }},
        {"first text field", [](Bytes& b) { b[24] = 'x'; }},
        {"padding after 88", [](Bytes& b) { b[300] = 1; }},
    };
    for (auto& c : cases) {
        Bytes b = unlockBlock();
        c.spoil(b);
        EXPECT_TRUE(isCheck(secureOut(1, b), sense::kInvalidFieldInParameters)) << c.what;
        EXPECT_EQ(1, status()[10] & 1) << c.what;
    }
    // The right block enciphered under another session's key fails its magic.
    Bytes b = unlockBlock();
    drivesim::TeaKey wrong = channelMask();
    drivesim::teaEncrypt(b.data(), 512, wrong);
    EXPECT_TRUE(
        isCheck(out(cdb16({{0, 0xF4}, {1, 1}, {15, 0x02}}), b), sense::kInvalidFieldInParameters));
    // Rejected blocks do not count as failed unlocks.
    EXPECT_EQ(0u, drive->info().failedUnlocks);
}

TEST_F(LockedDrive, ReadingTheStatusUnderAnotherKeyGivesNoMagic) {
    Bytes b(512);
    // F4h sub-code 0 is the status read; the block comes back enciphered.
    ASSERT_TRUE(in(cdb16({{0, 0xF4}, {15, 0x02}}), b).good());
    drivesim::teaDecrypt(b.data(), 512, channelMask());  // session value left out
    EXPECT_NE(0x2320F400u, le32(b.data()));
}

class OwnKeysDrive : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        // This mask differs from the one the host side uses.
        s.secureChannelMask = drivesim::TeaKey{1, 2, 3};  // this drive's firmware differs
        return s;
    }
};

TEST_F(OwnKeysDrive, AHostWithTheWrongMaskIsRefused) {
    // The password block fails under the wrong mask, so nothing gets encrypted.
    EXPECT_TRUE(isCheck(passwordCommand(1, "pw"), sense::kInvalidFieldInParameters));
    EXPECT_FALSE(handshake(1).good());
    EXPECT_FALSE(drive->info().encrypted);
}

TEST_F(SimDrive, EraseNeedsTheHandshakeAndWipesTheDataArea) {
    Bytes pattern(1024, 0x33);
    ASSERT_TRUE(write10(2000, pattern).good());
    std::ofstream(drive->mountPoint() / "f") << "x";
    Bytes reply(512, 0xEE);
    Bytes eraseCdb = cdb16({{0, 0xAC}, {1, 0xD9}, {15, 0x02}});
    // Before a handshake, erase is a sequence error and the data stays.
    EXPECT_TRUE(isCheck(in(eraseCdb, reply), sense::kCommandSequenceError));
    Bytes back(1024);
    ASSERT_TRUE(read10(2000, back).good());
    EXPECT_EQ(pattern, back);

    ASSERT_TRUE(handshake(0).good());
    ASSERT_TRUE(in(eraseCdb, reply).good());
    // The erase reply is all zeros.
    EXPECT_EQ(Bytes(512, 0), reply);
    ASSERT_TRUE(read10(2000, back).good());
    EXPECT_EQ(Bytes(1024, 0), back);
    EXPECT_FALSE(drive->info().volume);
    // The volume is unmounted and its mount point removed.
    EXPECT_FALSE(std::filesystem::exists(drive->mountPoint()));
    // A formatter then makes a new file system, and the volume mounts empty.
    ASSERT_TRUE(drive->makeFileSystem("exfat", "Fresh"));
    auto info = drive->info();
    ASSERT_TRUE(info.volume);
    EXPECT_EQ("Fresh", info.volume->label);
    EXPECT_TRUE(std::filesystem::is_empty(info.volume->mountPoint));
}

TEST_F(LockedDrive, EraseOfALockedDriveIsRefused) {
    // A handshake alone does not allow erasing a locked drive, and its file system stays.
    ASSERT_TRUE(handshake(0).good());
    Bytes reply(512);
    EXPECT_TRUE(
        isCheck(in(cdb16({{0, 0xAC}, {1, 0xD9}, {15, 0x02}}), reply), sense::kAccessDenied));
    EXPECT_TRUE(drive->info().fileSystem);
}

// Vendor sector commands: F9/FB, LBA big-endian in 2-5, mode in 6, count in 7-8.
Bytes cdSectorCdb(uint8_t op, uint32_t lba, uint8_t mode, uint16_t count) {
    // count is in 512-byte sectors.
    return cdb16({{0, op},
                  {2, uint8_t(lba >> 24)},
                  {3, uint8_t(lba >> 16)},
                  {4, uint8_t(lba >> 8)},
                  {5, uint8_t(lba)},
                  {6, mode},
                  {7, uint8_t(count >> 8)},
                  {8, uint8_t(count)}});
}

// Two writes of the area within one tick of the file clock leave the file's
// size and time as they were; the volume shows the second all the same.
TEST_F(SimDrive, TheCdVolumeFollowsEachWriteEvenWhenTheFileTimeStaysTheSame) {
    // Pads the image up to whole 512-byte sectors (1000 bytes becomes 1024, count 2), then writes
    // from LBA 0.
    auto put = [&](const std::vector<uint8_t>& iso) {
        Bytes sectors(iso.begin(), iso.end());
        sectors.resize((sectors.size() + 511) / 512 * 512);
        return out(cdSectorCdb(0xFB, 0, 2, uint16_t(sectors.size() / 512)), sectors).good();
    };
    // The names in the mounted CD volume; empty when there is none.
    auto shown = [&] {
        auto cd = drive->info().cdVolume;
        std::vector<std::string> names;
        if (cd) {
            for (const auto& e : std::filesystem::directory_iterator(cd->mountPoint))
                names.push_back(e.path().filename());
        }
        return names;
    };
    const std::string area = drive->cdromImagePath().string();
    // The CD-area sector commands need the tool's handshake.
    ASSERT_TRUE(handshake(1).good());
    ASSERT_TRUE(put(drivesim::makeIsoImage({{"A;1", "first", ""}})));
    EXPECT_EQ(std::vector<std::string>{"a"}, shown());
    struct stat then {};
    ASSERT_EQ(0, stat(area.c_str(), &then));

    ASSERT_TRUE(put(drivesim::makeIsoImage({{"B;1", "second", ""}})));
    const timespec times[2] = {then.st_atim, then.st_mtim};
    // Puts the access and modify times back to before the second write.
    ASSERT_EQ(0, utimensat(AT_FDCWD, area.c_str(), times, 0));
    EXPECT_EQ(std::vector<std::string>{"b"}, shown());

    // The same through the scenes' own writer, outside any command.
    ASSERT_TRUE(drivesim::writeCdArea(area, drivesim::makeIsoImage({{"C;1", "third", ""}})));
    ASSERT_EQ(0, utimensat(AT_FDCWD, area.c_str(), times, 0));
    EXPECT_EQ(std::vector<std::string>{"c"}, shown());
}

TEST_F(SimDrive, CdAreaSectorsNeedTheToolHandshakeAndReadBack) {
    Bytes image(200 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    Bytes first(image.begin(), image.begin() + 128 * 512);
    EXPECT_TRUE(isCheck(out(cdSectorCdb(0xFB, 0, 2, 128), first), sense::kCommandSequenceError));
    ASSERT_TRUE(handshake(0).good());  // the library's handshake is not the tool's
    EXPECT_TRUE(isCheck(out(cdSectorCdb(0xFB, 0, 2, 128), first), sense::kCommandSequenceError));

    ASSERT_TRUE(handshake(1).good());
    ASSERT_TRUE(out(cdSectorCdb(0xFB, 0, 2, 128), first).good());
    // Mode 1 is accepted as well as mode 2; mode 3 is refused below.
    ASSERT_TRUE(
        out(cdSectorCdb(0xFB, 128, 1, 72), Bytes(image.begin() + 128 * 512, image.end())).good());
    Bytes back(128 * 512);
    ASSERT_TRUE(in(cdSectorCdb(0xF9, 0, 2, 128), back).good());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin()));
    Bytes tail(72 * 512);
    ASSERT_TRUE(in(cdSectorCdb(0xF9, 128, 1, 72), tail).good());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), image.begin() + 128 * 512));

    // The CD-ROM unit shows the same bytes in 2048-byte blocks.
    Bytes cd(2048);
    ASSERT_TRUE(in({0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, cd, Lun::CdRom).good());
    // CD LBA 1 is area bytes 2048-4095, the 512-byte sectors 4-7.
    EXPECT_TRUE(std::equal(cd.begin(), cd.end(), image.begin() + 2048));

    Bytes one(512);
    EXPECT_TRUE(isCheck(in(cdSectorCdb(0xF9, 0, 3, 1), one), sense::kInvalidFieldInCdb));
    // A 256 MiB area has 524288 sectors, so LBA 524288 is the first one past the end.
    uint32_t end = uint32_t((256u << 20) / 512);
    EXPECT_TRUE(isCheck(in(cdSectorCdb(0xF9, end, 2, 1), one), sense::kLbaOutOfRange));
}

}  // namespace
}  // namespace simtest
