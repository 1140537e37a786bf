// The tool's drive session and scan on simulated drives, with the real
// command bytes: which drives are listed and how, the password commands, the
// name, protection removal, the tool image on the CD-ROM area, and commands
// that a drive number given to another drive must not reach.
#include <gtest/gtest.h>

#include <fstream>

#include "command_log.h"
#include "device/tests/bridge_sim_scene.h"
#include "device/tests/device_test_support.h"
#include "device/wire/md5_digest.h"
#include "drivesim/iso_image.h"
#include "platform/named_ipc.h"
#include "vaultora/drive_scan.h"
#include "vaultora/tool_session.h"
#include "vaultora/vendor_transport.h"

using namespace vaultora;
using vaultora_test::Logged;
using Bytes = std::vector<uint8_t>;

namespace {

// The MD5 of the password's bytes, without a terminator, is the 16-byte digest the password
// commands take. A wrong password is then simply another digest.
std::array<uint8_t, 16> DigestOf(const std::string& password) {
    std::array<uint8_t, 16> d{};
    sealcore::Md5Digest::DigestOf(password.data(), password.size(), d.data(), d.size());
    return d;
}

// A spec that differs from the simulator's defaults only in its serial. The tests then change
// single fields to move a drive into or out of the scan.
drivesim::DriveSpec Spec(const std::string& serial) {
    drivesim::DriveSpec s;
    s.serial = serial;
    return s;
}

// Setting a password makes the simulated drive start out encrypted and locked, as the locked drive
// in the scan test shows.
drivesim::DriveSpec Protected(const std::string& serial, const std::string& password) {
    drivesim::DriveSpec s = Spec(serial);
    s.password = password;
    return s;
}

// Drives are created and opened by name through the scene. The helpers scan, read the published
// session value and read the CD-ROM image. Every sleep requested through Counter is recorded in
// waited_ instead of being slept.
class ToolSessionSim : public bridgetest::SimScene {
  protected:
    // The drives a scan lists, their sessions waiting through the counter.
    std::vector<std::shared_ptr<ItemData>> Scan() {
        // Counter is the Sleeper, so each status poll made by a listed drive's session appends its
        // wait to waited_.
        return SessionDriveScan(Counter()).Scan().drives;
    }
    std::shared_ptr<ItemData> ScanOne() {
        auto drives = Scan();
        // Exactly one drive is expected. An empty list gives nullptr, so the caller's ASSERT_TRUE
        // stops the test rather than indexing an empty vector.
        EXPECT_EQ(drives.size(), 1u);
        return drives.empty() ? nullptr : drives[0];
    }
    platform::Sleeper Counter() {
        // The lambda captures this, so the sessions that hold it must not outlive the fixture.
        return [this](std::chrono::milliseconds d) { waited_.push_back(d); };
    }
    Bytes SharedValue(int number) {
        // Opens the 16-byte block published under the drive number's key block name. A missing
        // block gives an empty vector, which never equals a 16-byte value.
        auto block = platform::SharedBlock::open(sealcore::DriveSession::KeyBlockName(number), 16);
        return block ? Bytes(block->data(), block->data() + 16) : Bytes();
    }
    Bytes CdArea(const std::string& name, size_t bytes) {
        // Reads the CD-ROM image file straight from disk, not through the session, so what was
        // written is checked against what was stored. A short file leaves the trailing bytes zero,
        // because the vector starts zeroed.
        std::ifstream in(open(name)->cdromImagePath(), std::ios::binary);
        Bytes data(bytes);
        in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes));
        return data;
    }

    // Holds the waits in the order they were requested. Tests clear it right before the step they
    // measure.
    std::vector<std::chrono::milliseconds> waited_;
};

Bytes Pattern(size_t bytes) {
    Bytes image(bytes);
    // Adding the sector index makes equal offsets in different sectors differ, so a chunk at the
    // wrong sector shows up. For example, byte 1 is 7, while byte 513 is (3591 + 1) mod 256 = 8.
    for (size_t i = 0; i < bytes; ++i) image[i] = uint8_t(i * 7 + i / 512);
    return image;
}

}  // namespace

// The default bridge, V2.04.03, gives firmware flag 1, and V1.3.20 gives 0. A bridge text unlike
// the default one makes Open refuse the drive.
TEST_F(ToolSessionSim, OpenSharesTheSessionValueAndTakesTheFirmwareRule) {
    drivesim::DriveSpec old = Spec("KRE0000000000001");
    old.bridgeVersion = "V1.3.20";
    const int n = create("new");  // the simulator's bridge reports V2.04.03
    const int m = create("old", old);
    drivesim::DriveSpec foreign = Spec("KRE0000000000002");
    foreign.bridgeText = "SM2321-CFWXX";
    const int f = create("foreign", foreign);

    vaultora::ToolSession fresh;
    ASSERT_TRUE(fresh.Open(n));
    EXPECT_TRUE(fresh.IsOpen());
    EXPECT_EQ(fresh.FirmwareFlag(), 1);
    // After Open, the block for drive number n holds the same value the simulated drive keeps for
    // its session.
    EXPECT_EQ(SharedValue(n), driveSessionValue("new"));
    vaultora::ToolSession older;
    ASSERT_TRUE(older.Open(m));
    EXPECT_EQ(older.FirmwareFlag(), 0);
    vaultora::ToolSession other;
    EXPECT_FALSE(other.Open(f));
}

// Only the first two drives qualify. Each of the others differs in one field: a SATA link, another
// product id, a KRA serial, KRW10B07 firmware, or being unplugged. The records are listed plain
// first, then locked.
TEST_F(ToolSessionSim, ScanListsTheProductsDrivesOnly) {
    create("a-plain", Spec("KRE0000000000011"));
    drivesim::DriveSpec locked = Protected("KRH0000000000012", "secret");
    locked.productId = drivesim::kProductSecondEdition;
    locked.deviceName = "Travel";
    // The sector count is 4000787030016 / 512 = 7814037168.
    locked.capacityBytes = 4000787030016ull;
    create("b-locked", locked);
    drivesim::DriveSpec inside = Spec("KRE0000000000013");
    inside.sata = true;
    create("c-inside", inside);
    drivesim::DriveSpec otherProduct = Spec("KRE0000000000014");
    otherProduct.productId = 0x00C2;
    create("d-other-product", otherProduct);
    create("e-other-serial", Spec("KRA0000000000015"));
    drivesim::DriveSpec otherFirmware = Spec("KRE0000000000016");
    otherFirmware.firmwareVersion = "KRW10B07";
    create("f-other-firmware", otherFirmware);
    drivesim::DriveSpec unplugged = Spec("KRE0000000000017");
    unplugged.attached = false;
    create("g-unplugged", unplugged);
    // The plain drive carries the tool on its CD-ROM area.
    ASSERT_TRUE(
        drivesim::writeCdArea(open("a-plain")->cdromImagePath(),
                              drivesim::makeIsoImage({{"VAULTORA;1", "tool", "Vaultora"}})));

    auto drives = Scan();
    ASSERT_EQ(drives.size(), 2u);
    const ItemData& plain = *drives[0];
    const drivesim::DriveInfo a = open("a-plain")->info(false);
    EXPECT_EQ(plain.driveNumber, a.number);
    EXPECT_EQ(plain.serial, L"KRE0000000000011    ") << "IDENTIFY's blanks stay";
    // The model is 27 characters padded with 13 blanks to IDENTIFY's 40-byte field, just as the
    // 16-character serial keeps 4 blanks of its 20.
    EXPECT_EQ(plain.model, L"Belkara Veltro Portable SSD" + std::wstring(13, L' '));
    EXPECT_EQ(plain.modelType, 0);
    EXPECT_EQ(plain.sectorCount, drivesim::kOneTerabyte / 512);
    EXPECT_EQ(plain.encrypted, 0);
    EXPECT_EQ(plain.locked, 0);
    EXPECT_EQ(plain.name, L"");
    ASSERT_TRUE(a.volume && a.cdVolume);
    // Both roots are the volume mount points with a trailing slash.
    EXPECT_EQ(plain.dataRoot, a.volume->mountPoint.string() + "/");
    EXPECT_EQ(plain.cdromRoot, a.cdVolume->mountPoint.string() + "/");
    // Each listed record keeps its session open, and the tests below send their commands through
    // it.
    EXPECT_TRUE(plain.session.IsOpen());

    const ItemData& travel = *drives[1];
    EXPECT_EQ(travel.driveNumber, open("b-locked")->info(false).number);
    // The second edition's product id gives modelType 1.
    EXPECT_EQ(travel.modelType, 1);
    EXPECT_EQ(travel.sectorCount, 4000787030016ull / 512);
    EXPECT_EQ(travel.encrypted, 1);
    EXPECT_EQ(travel.locked, 1);
    EXPECT_EQ(travel.name, L"Travel");
    EXPECT_TRUE(travel.dataRoot.empty()) << "locked: no volume";
}

TEST_F(ToolSessionSim, WithoutTheMaskNoDriveIsListedAndTheMissingEntryIsNamed) {
    const int n = create("a");
    // Emptying the SecureChannelMask entry makes the scan list nothing and report that entry's
    // name in missingKeys.
    platform::keys::set(platform::keys::kSecureChannelMask, "");
    // The log is cleared first, so an empty log afterwards proves the scan itself sent nothing.
    open("a")->clearCommandLog();
    ScanResult result = SessionDriveScan(Counter()).Scan();
    EXPECT_TRUE(result.drives.empty());
    EXPECT_EQ(result.missingKeys, "SecureChannelMask");
    EXPECT_TRUE(open("a")->commandLog().empty()) << "nothing sent with a zero key";

    // Calling AuthorizeBridge directly fails in the same way, again without sending a command.
    auto drive = sealcore::OpenPhysicalDrive(n);
    uint8_t value[16];
    EXPECT_FALSE(AuthorizeBridge(drive.get(), value));
    EXPECT_TRUE(open("a")->commandLog().empty());
}

TEST_F(ToolSessionSim, PasswordCommands) {
    create("pw", Protected("KRE0000000000021", "secret"));
    auto record = ScanOne();
    ASSERT_TRUE(record);
    vaultora::ToolSession& session = record->session;
    const auto right = DigestOf("secret");
    const auto wrong = DigestOf("guess");

    // A wrong digest fails and leaves the drive locked; the right one unlocks it.
    EXPECT_FALSE(session.Unlock(wrong.data(), wrong.size()));
    EXPECT_TRUE(open("pw")->info(false).locked);
    EXPECT_TRUE(session.Unlock(right.data(), right.size()));
    EXPECT_FALSE(open("pw")->info(false).locked);

    EXPECT_FALSE(session.VerifyPassword(wrong.data()));
    EXPECT_TRUE(session.VerifyPassword(right.data()));

    // The log size is taken before SetPassword(nullptr), so an unchanged size proves the null
    // digest is rejected with kSessionNoDigest before any command is sent.
    const size_t logged = logSize("pw");
    const platform::Status none = session.SetPassword(nullptr);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error, kSessionNoDigest);
    EXPECT_EQ(logSize("pw"), logged) << "nothing sent";
    const auto next = DigestOf("next");
    EXPECT_TRUE(session.SetPassword(next.data()));

    // Plugged in again the drive is locked and takes the new password only.
    ASSERT_TRUE(open("pw")->detach());
    ASSERT_TRUE(open("pw")->attach());
    // The record from before the detach is replaced by a fresh scan's record before unlocking
    // again.
    record = ScanOne();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->session.Unlock(right.data(), right.size()));
    EXPECT_TRUE(record->session.Unlock(next.data(), next.size()));
}

// The tool's unlock, verify and set are the device library's password
// command: a status read lost after the command is asked once more, so the
// outcome is what the drive did. Only when that read fails as well, or the
// drive is pulled right after the command, is the outcome unknown: the drive
// may have acted on it (a set may be in effect), and it is never a refusal.
TEST_F(ToolSessionSim, AStatusLostAfterAPasswordCommandIsAskedOnceMore) {
    enum class Op { kUnlock, kVerify, kSet };
    enum class Outcome { kDone, kRefused, kStatusLost };
    struct Case {
        const char* what;
        Op op;
        const char* password;
        int lost;  // status reads after the command that fail; < 0: pulled right after it
        Outcome outcome;
        bool locked;  // the drive afterwards, unless pulled
    } cases[] = {
        {"a wrong unlock, lost once", Op::kUnlock, "guess", 1, Outcome::kRefused, true},
        {"the right unlock, lost once", Op::kUnlock, "secret", 1, Outcome::kDone, false},
        {"the right unlock, lost twice", Op::kUnlock, "secret", 2, Outcome::kStatusLost, false},
        {"a wrong verify, lost once", Op::kVerify, "guess", 1, Outcome::kRefused, false},
        {"the right verify, lost once", Op::kVerify, "secret", 1, Outcome::kDone, false},
        {"a wrong verify, lost twice", Op::kVerify, "guess", 2, Outcome::kStatusLost, false},
        {"a set, lost once", Op::kSet, "next", 1, Outcome::kDone, false},
        {"a set, lost twice", Op::kSet, "next", 2, Outcome::kStatusLost, false},
        {"a set, the drive pulled right after it", Op::kSet, "next", -1, Outcome::kStatusLost,
         false},
    };
    // The row number gives each case its own drive name and serial.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "lost" + std::to_string(++row);
        create(name, Protected("KRE00000000008" + std::to_string(row), "secret"));
        auto record = ScanOne();
        ASSERT_TRUE(record);
        vaultora::ToolSession& session = record->session;
        const auto right = DigestOf("secret");
        // The verify and set cases start from an unlocked, verified drive, so the fault meets only
        // the command under test.
        if (c.op != Op::kUnlock) {
            ASSERT_TRUE(session.Unlock(right.data(), right.size()));
            ASSERT_TRUE(session.VerifyPassword(right.data()));
        }
        drivesim::Fault fault;
        // A negative lost pulls the drive right after the password command. Otherwise that many
        // status reads after a password command fail; two fail both the read and the repeat.
        if (c.lost < 0) {
            fault.kind = "password";
            fault.detachAfter = 1;
        } else {
            fault.kind = "status";
            fault.failCount = c.lost;
            fault.after = "password";
        }
        ASSERT_TRUE(open(name)->addFault(fault));

        const auto digest = DigestOf(c.password);
        platform::Status answer;
        switch (c.op) {
            case Op::kUnlock:
                answer = session.Unlock(digest.data(), digest.size());
                break;
            case Op::kVerify:
                answer = session.VerifyPassword(digest.data());
                break;
            case Op::kSet:
                answer = session.SetPassword(digest.data());
                break;
        }
        // For each row exactly one of ok, refused or status lost is expected, and the outcome
        // decides which.
        EXPECT_EQ(answer.ok(), c.outcome == Outcome::kDone) << answer.message;
        EXPECT_EQ(sealcore::IsPasswordRefused(answer), c.outcome == Outcome::kRefused)
            << answer.message;
        EXPECT_EQ(sealcore::IsStatusLost(answer), c.outcome == Outcome::kStatusLost)
            << answer.message;
        if (c.outcome == Outcome::kStatusLost) {
            EXPECT_NE(answer.message.find("no status after the command: "), std::string::npos)
                << answer.message;
        }
        EXPECT_TRUE(open(name)->faults().empty()) << "both reads came after the command";
        // Only the pulled case leaves the drive detached, so the lock state is checked only where
        // it can be read.
        EXPECT_EQ(open(name)->info(false).attached, c.lost >= 0);
        if (c.lost >= 0) {
            EXPECT_EQ(open(name)->info(false).locked, c.locked);
        }
        // Every set row takes effect, even those whose status was lost. The new password then
        // unlocks and the old one does not, showing a lost status is not a refusal.
        if (c.op == Op::kSet) {
            // Plugged in again, the drive takes the new password only.
            ASSERT_TRUE(open(name)->detach());
            ASSERT_TRUE(open(name)->attach());
            record = ScanOne();
            ASSERT_TRUE(record);
            EXPECT_FALSE(record->session.Unlock(right.data(), right.size()));
            EXPECT_TRUE(record->session.Unlock(digest.data(), digest.size()));
        }
        // Each drive is detached so that the next row's ScanOne finds exactly one drive.
        ASSERT_TRUE(open(name)->detach());
    }
}

TEST_F(ToolSessionSim, NameTravelsAsAtMostSixteenUnitsAndAnEmptyNameClearsIt) {
    create("n", Spec("KRE0000000000031"));
    auto record = ScanOne();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->session.CommitName(u"Photos"));
    EXPECT_EQ(open("n")->info(false).deviceName, "Photos");
    // "twenty characters!!!" is 20 units; only its first 16, "twenty character", are stored.
    EXPECT_TRUE(record->session.CommitName(u"twenty characters!!!"));
    EXPECT_EQ(open("n")->info(false).deviceName, "twenty character");
    EXPECT_TRUE(record->session.CommitName(u""));
    EXPECT_EQ(open("n")->info(false).deviceName, "");
}

// Only the polls tell whether the password went: one that says no password
// is a removal, a last one that says it stays a refusal; a removal the drive
// took and then answered no poll of (lost, or the drive pulled right after)
// may have been made.
TEST_F(ToolSessionSim, ProtectionRemovalIsDecidedByTheStatusPolls) {
    enum class Outcome { kDone, kRefused, kStatusLost };
    struct Case {
        const char* what;
        int failedPolls;
        bool pulled;          // right after the removal
        bool removalRefused;  // the removal command fails (sense 04/44/00)
        Outcome outcome;
        // Waits recorded by Counter, one per status poll. Three is the most any row reaches,
        // refused rows included.
        size_t polls;
    } cases[] = {
        {"answered at once", 0, false, false, Outcome::kDone, 1},
        {"two polls lost", 2, false, false, Outcome::kDone, 3},
        {"every poll lost", 3, false, false, Outcome::kStatusLost, 3},
        {"pulled right after the removal", 0, true, false, Outcome::kStatusLost, 3},
        {"the removal refused", 0, false, true, Outcome::kRefused, 3},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "rm" + std::to_string(++row);
        create(name, Protected("KRE00000000004" + std::to_string(row), "secret"));
        auto record = ScanOne();
        ASSERT_TRUE(record);
        const auto right = DigestOf("secret");
        ASSERT_TRUE(record->session.Unlock(right.data(), right.size()));
        drivesim::Fault fault;
        // The branches exclude each other. Lost polls fail status reads, a pull detaches the drive
        // after the removal, and a refusal fails the removal command once.
        if (c.failedPolls) {
            fault.kind = "status";
            fault.failCount = c.failedPolls;
        } else if (c.pulled) {
            fault.kind = "unprotect";
            fault.detachAfter = 1;
        } else if (c.removalRefused) {
            fault.kind = "unprotect";
            fault.failCount = 1;
        }
        if (!fault.kind.empty()) {
            ASSERT_TRUE(open(name)->addFault(fault));
        }
        // The scan and unlock may have recorded waits, so clearing here leaves only the removal's
        // polls.
        waited_.clear();

        const platform::Status removed = record->session.RemoveProtection();
        EXPECT_EQ(removed.ok(), c.outcome == Outcome::kDone) << removed.message;
        EXPECT_EQ(sealcore::IsStatusLost(removed), c.outcome == Outcome::kStatusLost)
            << removed.message;
        // Only a refused removal leaves the drive encrypted. In the pulled row the protection is
        // gone, although the outcome is status lost.
        EXPECT_EQ(open(name)->info(false).encrypted, c.removalRefused);
        EXPECT_EQ(waited_.size(), c.polls);
        // Each poll waits 500 ms.
        for (auto ms : waited_) EXPECT_EQ(ms.count(), 500);
        ASSERT_TRUE(open(name)->detach());
    }
}

TEST_F(ToolSessionSim, ANumberNowHeldByAnotherDriveReachesNothing) {
    const int n = create("first", Spec("KRE0000000000051"));
    auto record = ScanOne();
    ASSERT_TRUE(record);
    ASSERT_TRUE(open("first")->detach());
    std::string error;
    // Removing the first drive frees its number, and the next create is asserted to reuse it.
    ASSERT_TRUE(drivesim::removeDrive(root(), "first", &error)) << error;
    ASSERT_EQ(create("second", Protected("KRE0000000000052", "secret")), n);
    open("second")->clearCommandLog();

    const auto digest = DigestOf("secret");
    // The old record still holds number n, but its session finds another drive there, so the
    // commands fail with kSessionNoDrive.
    const platform::Status unlocked = record->session.Unlock(digest.data(), digest.size());
    EXPECT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error, kSessionNoDrive);
    EXPECT_FALSE(record->session.CommitName(u"Mine"));
    EXPECT_FALSE(record->session.SetPassword(digest.data()));
    EXPECT_FALSE(record->session.RemoveProtection());
    auto drive = open("second");
    EXPECT_TRUE(Logged(*drive, "password").empty());
    EXPECT_TRUE(Logged(*drive, "unprotect").empty());
    // Four IDENTIFY commands, one for each of the four calls above, and no password or removal
    // command reached the second drive.
    EXPECT_EQ(Logged(*drive, "identify").size(), 4u) << "asked who it is, each time";
    EXPECT_TRUE(drive->info(false).locked);
    EXPECT_EQ(drive->info(false).deviceName, "");
}

TEST_F(ToolSessionSim, ToolImageIsWrittenInChunksAndReadBack) {
    struct Case {
        const char* name;
        bool password;
        const char* bridgeVersion;
        const char* mode;  // byte 6 of the sector commands
    } cases[] = {
        {"plain", false, "V2.04.03", "02"},
        {"protected", true, "V2.04.03", "01"},
        {"protected-old-firmware", true, "V1.3.20", "02"},
    };
    // 200 sectors of 512 bytes. They go as 0x80 = 128 sectors at sector 0, then 0x48 = 72 at
    // sector 0x80 = 128.
    const Bytes image = Pattern(200 * 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drivesim::DriveSpec spec =
            c.password ? Protected("KRE0000000000061", "secret") : Spec("KRE0000000000061");
        spec.bridgeVersion = c.bridgeVersion;
        const int n = create(c.name, spec);
        auto record = ScanOne();
        ASSERT_TRUE(record);
        if (c.password) {
            const auto digest = DigestOf("secret");
            ASSERT_TRUE(record->session.Unlock(digest.data(), digest.size()));
        }
        open(c.name)->clearCommandLog();

        ASSERT_TRUE(record->session.WriteToolImage(image.data(), image.size()));
        auto drive = open(c.name);
        const auto writes = Logged(*drive, "cd-write");
        const auto reads = Logged(*drive, "cd-read");
        ASSERT_EQ(writes.size(), 2u);
        ASSERT_EQ(reads.size(), 2u);
        // Each CDB segment is the 4-byte big-endian start sector, the mode byte, then the 2-byte
        // sector count. The protected drive on new firmware uses mode 01; the others use 02.
        const std::string first = std::string("00000000") + c.mode + "0080";
        const std::string second = std::string("00000080") + c.mode + "0048";
        // Writes use opcode fb and reads f9. A write CDB ends with seven zero bytes after the
        // count.
        EXPECT_NE(writes[0].find("fb00" + first + "00000000000000"), std::string::npos)
            << writes[0];
        EXPECT_NE(writes[1].find("fb00" + second + "00000000000000"), std::string::npos)
            << writes[1];
        EXPECT_NE(reads[0].find("f900" + first), std::string::npos) << reads[0];
        EXPECT_NE(reads[1].find("f900" + second), std::string::npos) << reads[1];
        // One handshake serves both chunks and both read-backs.
        EXPECT_EQ(Logged(*drive, "handshake").size(), 1u);
        // The bytes read back from the image file match the pattern.
        EXPECT_EQ(CdArea(c.name, image.size()), image);
        EXPECT_EQ(SharedValue(n), driveSessionValue(c.name));
        ASSERT_TRUE(drive->detach());
    }
}

TEST_F(ToolSessionSim, ToolImageFailuresLeaveTheirError) {
    struct Case {
        const char* kind;
        bool password;
        int error;
        size_t writesSent;  // tries included
    } cases[] = {
        {"cd-write", false, kImageWriteFailed, 4},  // the first chunk, four tries, no more
        {"cd-read", false, kImageReadBackFailed, 2},
        {"status", true, kImageDiffers, 0},  // the status that picks the mode
    };
    const Bytes image = Pattern(200 * 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = std::string("fail-") + c.kind;
        create(name,
               c.password ? Protected("KRE0000000000071", "secret") : Spec("KRE0000000000071"));
        auto record = ScanOne();
        ASSERT_TRUE(record);
        if (c.password) {
            const auto digest = DigestOf("secret");
            ASSERT_TRUE(record->session.Unlock(digest.data(), digest.size()));
        }
        drivesim::Fault fault;
        fault.kind = c.kind;
        fault.failCount = 4;  // every try of one command
        ASSERT_TRUE(open(name)->addFault(fault));
        open(name)->clearCommandLog();

        const platform::Status written = record->session.WriteToolImage(image.data(), image.size());
        EXPECT_FALSE(written);
        EXPECT_EQ(written.error, c.error);
        auto drive = open(name);
        // A failed write is tried four times and nothing more is sent. A failed read comes after
        // both chunks were written. A failed status read on the protected drive stops before any
        // write.
        EXPECT_EQ(Logged(*drive, "cd-write").size(), c.writesSent);
        ASSERT_TRUE(drive->detach());
    }
}

namespace {

// What refused a command, in its own words: the drive's sense, the errno of
// a drive that went, the bridge's status.
struct Refusal {
    // Shown by SCOPED_TRACE.
    const char* name;
    const char* faultKind;  // null: no fault
    drivesim::Sense sense;
    int detachAfter;  // < 0: the fault fails commands with the sense
    // Text expected inside the answer's message or the scan trace.
    const char* reason;
    int failures = 1;  // how many commands of the kind it fails
};

// A null kind leaves the drive without a fault. A detachAfter of zero or more pulls the drive
// after that many commands of the kind, 0 meaning at the command; otherwise failures commands fail
// with the sense. The ASSERT only returns from Inject, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void Inject(drivesim::Drive& drive, const Refusal& r) {
    if (!r.faultKind) return;
    drivesim::Fault fault;
    fault.kind = r.faultKind;
    if (r.detachAfter >= 0) {
        fault.detachAfter = r.detachAfter;
    } else {
        fault.failCount = r.failures;
        fault.sense = r.sense;
    }
    ASSERT_TRUE(drive.addFault(fault));
}

}  // namespace

TEST_F(ToolSessionSim, TheUnlocksAnswerSaysWhyTheDriveStayedLocked) {
    const Refusal cases[] = {
        {"sense of the refused password command",
         "password",
         {0x03, 0x11, 0x00},
         -1,
         "sense 03/11/00"},
        {"a drive pulled at the password command", "password", {}, 0, "No such device (errno 19)"},
        {"sense of the status read after it, asked again",
         "status",
         {0x04, 0x44, 0x00},
         -1,
         "no status after the command: ",
         2},
        {"the bridge's status says locked", nullptr, {}, -1, "its status says locked"},
    };
    int i = 0;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "u" + std::to_string(++i);
        create(name, Protected("KRE00000000009" + std::to_string(i), "secret"));
        auto record = ScanOne();
        ASSERT_TRUE(record);
        ASSERT_NO_FATAL_FAILURE(Inject(*open(name), c));
        // With a fault, the right password is sent so that only the fault explains the refusal.
        // Without one, "guess" leaves the bridge's status saying locked.
        const auto digest = DigestOf(c.faultKind ? "secret" : "guess");

        const platform::Status unlocked = record->session.Unlock(digest.data(), digest.size());
        EXPECT_FALSE(unlocked);
        EXPECT_NE(unlocked.message.find(c.reason), std::string::npos) << unlocked.message;
        auto drive = open(name);
        // A drive pulled by its fault is already detached.
        if (drive->info(false).attached) {
            ASSERT_TRUE(drive->detach());
        }
    }
}

TEST_F(ToolSessionSim, TheScanTracesWhyItPassesADriveOver) {
    const Refusal cases[] = {
        {"sense of the status read", "status", {0x04, 0x44, 0x00}, -1, "sense 04/44/00"},
        {"sense of IDENTIFY", "identify", {0x05, 0x20, 0x00}, -1, "sense 05/20/00"},
        {"a drive pulled at READ CAPACITY", "read-capacity", {}, 0, "No such device (errno 19)"},
    };
    int i = 0;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "s" + std::to_string(++i);
        const int n = create(name, Spec("KRE00000000010" + std::to_string(i)));
        ASSERT_NO_FATAL_FAILURE(Inject(*open(name), c));
        std::string trace;
        {
            devicetest::TraceCapture capture;
            EXPECT_TRUE(Scan().empty());
            trace = capture.text();
        }
        // The trace names the drive number that was passed over, followed by the reason.
        EXPECT_NE(trace.find("the scan passes over: drive " + std::to_string(n) + ": "),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
        auto drive = open(name);
        if (drive->info(false).attached) {
            ASSERT_TRUE(drive->detach());
        }
    }
}

TEST_F(ToolSessionSim, ToolVolumeIsTheDrivesOwn) {
    const int plain = create("a-without", Spec("KRE0000000000081"));
    const int carrier = create("b-with", Spec("KRE0000000000082"));
    ASSERT_TRUE(
        drivesim::writeCdArea(open("b-with")->cdromImagePath(),
                              drivesim::makeIsoImage({{"VAULTORA;1", "tool", "Vaultora"}})));
    const auto b = open("b-with")->info(false);
    ASSERT_TRUE(b.cdVolume);
    // The plain drive gets no tool volume, even though another attached drive carries the tool.
    EXPECT_EQ(FindToolVolume(plain), "") << "another drive's copy is not this drive's";
    EXPECT_EQ(FindToolVolume(carrier), b.cdVolume->mountPoint.string() + "/");
    // GetDriveLetterOfDisk gives the carrier's data volume mount point.
    EXPECT_EQ(GetDriveLetterOfDisk(carrier), b.volume->mountPoint.string() + "/")
        << "the data volume, not the CD-ROM";
}
