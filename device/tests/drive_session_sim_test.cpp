/*
 * Exercises DriveSession against simulated drives from the SimScene fixture, where create() makes
 * a drive and returns its physical number, open() reaches the simulated drive, driveSessionValue()
 * gives the value the bridge currently holds, and logSize() counts the commands the drive
 * received. Open reads the bridge's 16-byte session value and publishes it in a shared block named
 * after the drive number. Every DriveSession of that drive, in this process or another, then reads
 * and writes those same bytes. Status reads and unlocks succeed only while the shared value
 * matches the drive's current one.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "bridge_sim_scene.h"
#include "device/bridge/bridge_commands.h"
#include "device/bridge/drive_session.h"
#include "device/report/device_errors.h"
#include "device/wire/md5_digest.h"
#include "platform/named_ipc.h"

namespace sealcore {

using bridgetest::SimScene;
using Bytes = std::vector<uint8_t>;

namespace {

// Returns the session's 16 shared bytes, or an empty vector when SessionValue returns false, so a
// failure can be told apart from any 16-byte value.
Bytes sessionOf(const DriveSession& s) {
    Bytes v(16);
    if (!s.SessionValue(v.data())) v.clear();
    return v;
}

// Unlock takes the Md5Digest of the password rather than its text, in a 16-byte array.
std::array<uint8_t, 16> digestOf(const std::string& password) {
    std::array<uint8_t, 16> d{};
    Md5Digest::DigestOf(password.data(), password.size(), d.data(), d.size());
    return d;
}

// Both OpenDrive and ReadStatus must succeed for *ok to be true. On failure the block comes back
// zero-filled, because a failed ReadStatus leaves its output untouched, as the stale-value test
// shows.
DriveStatusBlock readStatus(DriveSession& s, bool* ok) {
    DriveStatusBlock status{};
    auto drive = s.OpenDrive();
    *ok = drive && s.ReadStatus(drive.value.get(), &status);
    return status;
}

}  // namespace

using DriveSessionSim = SimScene;

// The bridge's key comes from the spec, so a later change to the process's key makes both
// authorising and erasing fail on the same handle.
TEST_F(DriveSessionSim, HandshakeAcceptedWithTheRightKeyOnly) {
    drivesim::DriveSpec spec;
    spec.bridgeTextKey = bridgetest::textKey();  // the firmware's own, whatever the file says
    const int n = create("a", spec);
    auto drive = OpenPhysicalDrive(n);
    ASSERT_TRUE(drive);
    EXPECT_TRUE(AuthorizeBridge(drive.get()));

    // Only this process's key changes; the simulated bridge keeps the key it was created with.
    platform::keys::set(platform::keys::kBridgeTextKey, "Wrong-Bridge-Key");
    EXPECT_FALSE(AuthorizeBridge(drive.get()));
    EXPECT_FALSE(EraseBridge(drive.get()));
}

TEST_F(DriveSessionSim, OpenSharesTheSessionValueUnderTheDriveNumber) {
    const int n = create("a");
    DriveSession session;
    ASSERT_TRUE(session.Open(n));
    EXPECT_TRUE(session.BridgeIdentified());
    EXPECT_EQ(session.PhysicalNumber(), n);
    EXPECT_EQ(sessionOf(session), driveSessionValue("a"));

    // The names end in the drive number; anyone opening them sees the value.
    EXPECT_EQ(DriveSession::LockName(n), "device_Mutex" + std::to_string(n));
    EXPECT_EQ(DriveSession::KeyBlockName(n), "device_key" + std::to_string(n));
    // The block is opened by name, apart from the session, to show that the value is published and
    // not only held inside the object.
    auto block = platform::SharedBlock::open(DriveSession::KeyBlockName(n), 16);
    ASSERT_TRUE(block);
    EXPECT_EQ(Bytes(block->data(), block->data() + 16), driveSessionValue("a"));

    // The block's backing file must allow owner read and write only, mode 0600.
    struct stat st {};
    const auto shm = platform::sharedBlockPath(DriveSession::KeyBlockName(n));
    ASSERT_EQ(::stat(shm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Opening again (same or other drive) holds one binding, freshly read.
    const int m = create("b");
    // Reopening on another drive replaces the binding, and reopening on drive n reads its value
    // again instead of keeping b's.
    ASSERT_TRUE(session.Open(m));
    EXPECT_EQ(sessionOf(session), driveSessionValue("b"));
    ASSERT_TRUE(session.Open(n));
    EXPECT_EQ(sessionOf(session), driveSessionValue("a"));
}

// One session, reopened between the two drives, reads both. passwordSet and StatusLocked follow
// the spec's password, and the name comes back as UTF-16.
TEST_F(DriveSessionSim, StatusOfPlainAndProtectedDrives) {
    drivesim::DriveSpec plain;
    plain.deviceName = "Photos";
    drivesim::DriveSpec protectedSpec;
    protectedSpec.password = "s3cret";
    const int p = create("plain", plain);
    const int q = create("locked", protectedSpec);

    DriveSession session;
    ASSERT_TRUE(session.Open(p));
    bool ok = false;
    DriveStatusBlock s = readStatus(session, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.passwordSet, 0);
    EXPECT_FALSE(StatusLocked(s));
    EXPECT_EQ(StatusDeviceName(s), u"Photos");

    ASSERT_TRUE(session.Open(q));
    s = readStatus(session, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.passwordSet, 1);
    EXPECT_TRUE(StatusLocked(s));
}

TEST_F(DriveSessionSim, UnlockWithTheDigestOfThePassword) {
    drivesim::DriveSpec spec;
    spec.password = "s3cret";
    const int n = create("a", spec);
    DriveSession session;
    ASSERT_TRUE(session.Open(n));

    // A wrong digest must leave the drive locked, which is checked on the simulated drive itself
    // rather than through the session.
    auto wrong = digestOf("guess");
    EXPECT_FALSE(session.Unlock(wrong.data(), wrong.size()));
    EXPECT_TRUE(open("a")->info().locked);

    auto right = digestOf("s3cret");
    EXPECT_TRUE(session.Unlock(right.data(), right.size()));
    EXPECT_FALSE(open("a")->info().locked);
}

TEST_F(DriveSessionSim, CommitName) {
    const int n = create("a");
    DriveSession session;
    ASSERT_TRUE(session.Open(n));

    EXPECT_TRUE(session.CommitName(u"Backup"));
    EXPECT_EQ(open("a")->info().deviceName, "Backup");

    EXPECT_TRUE(session.CommitName(u"ABCDEFGHIJKLMNOPQRST"));  // 20 units: the first 16 travel
    bool ok = false;
    EXPECT_EQ(StatusDeviceName(readStatus(session, &ok)), u"ABCDEFGHIJKLMNOP");

    // An empty name is refused before any command is sent, so the drive's command log does not
    // grow.
    const size_t before = logSize("a");
    EXPECT_FALSE(session.CommitName(u""));
    EXPECT_EQ(session.LastError(), kSessionEmptyName);
    EXPECT_EQ(logSize("a"), before);  // nothing sent
}

TEST_F(DriveSessionSim, AFailedRefreshKeepsTheSharedValue) {
    const int n = create("a");
    DriveSession first;
    ASSERT_TRUE(first.Open(n));
    const Bytes value = sessionOf(first);

    // The fault makes one bridge-info read fail, so only the second session's Open fails, during
    // its refresh.
    drivesim::Fault fault;
    fault.kind = "bridge-info";
    fault.failCount = 1;
    ASSERT_TRUE(open("a")->addFault(fault));
    DriveSession second;
    // The failed Open still lets the second session read the value the first one published.
    EXPECT_FALSE(second.Open(n));
    EXPECT_EQ(sessionOf(second), value);  // not 16 zero bytes
    EXPECT_EQ(sessionOf(first), value);

    // ... and the first session's commands still go through.
    bool ok = false;
    readStatus(first, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(DriveSessionSim, AStoredValueReachesEverySessionOfTheDrive) {
    const int n = create("a");
    DriveSession mine;
    DriveSession theirs;
    EXPECT_FALSE(mine.StoreSessionValue(Bytes(16, 7).data())) << "no block before Open";
    ASSERT_TRUE(mine.Open(n));
    ASSERT_TRUE(theirs.Open(n));
    const Bytes fresh(16, 0x5A);
    // A write through one session is seen at once through the other, because both use the block
    // named after drive n.
    ASSERT_TRUE(mine.StoreSessionValue(fresh.data()));
    EXPECT_EQ(sessionOf(theirs), fresh);
}

TEST_F(DriveSessionSim, AStaleValueGivesNoStatusRatherThanAnUnlockedOne) {
    drivesim::DriveSpec spec;
    spec.password = "s3cret";
    const int n = create("a", spec);
    DriveSession session;
    ASSERT_TRUE(session.Open(n));

    // Replugging makes the bridge choose a new session value; ours is stale,
    // so the reply deciphers to noise without the status magic.
    auto drive = open("a");
    ASSERT_TRUE(drive->detach());
    ASSERT_TRUE(drive->attach());
    ASSERT_NE(sessionOf(session), driveSessionValue("a"));

    DriveStatusBlock status;
    // The 0xEE fill shows whether a failed read wrote anything into the block.
    std::memset(&status, 0xEE, sizeof status);
    auto disk = session.OpenDrive();
    ASSERT_TRUE(disk);
    EXPECT_FALSE(session.ReadStatus(disk.value.get(), &status));
    EXPECT_EQ(status.passwordSet, 0xEE);  // left as it was
    auto right = digestOf("s3cret");
    // With the stale value, even the correct password's digest is refused.
    EXPECT_FALSE(session.Unlock(right.data(), right.size()));
}

TEST_F(DriveSessionSim, ASecondProcessSeesTheValueTheFirstRefreshed) {
    const int n = create("a");
    DriveSession mine;
    ASSERT_TRUE(mine.Open(n));
    auto drive = open("a");
    ASSERT_TRUE(drive->detach());
    ASSERT_TRUE(drive->attach());
    const Bytes fresh = driveSessionValue("a");
    ASSERT_NE(sessionOf(mine), fresh);

    // Another program (the encryption tool does this) opens its session on the drive.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only opens its own session. _exit skips the parent's test teardown and reports the
    // result through the exit status.
    if (child == 0) {
        DriveSession theirs;
        ::_exit(theirs.Open(n) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Without reopening, this session now holds the fresh value and its commands work.
    EXPECT_EQ(sessionOf(mine), fresh);
    bool ok = false;
    readStatus(mine, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(DriveSessionSim, NothingIsSentWithoutAnOpenSession) {
    const int n = create("a");
    DriveSession never;
    auto disk = OpenPhysicalDrive(n);
    ASSERT_TRUE(disk);
    DriveStatusBlock status{};
    const size_t before = logSize("a");
    // A session that never opened has no shared value, so ReadStatus fails before anything reaches
    // the drive, as the unchanged log size shows.
    EXPECT_FALSE(never.ReadStatus(disk.get(), &status));
    EXPECT_EQ(logSize("a"), before);

    DriveSession missing;
    // n + 40 names no created drive, and Open reports kSessionOpenFailed.
    EXPECT_FALSE(missing.Open(n + 40));  // no such drive
    EXPECT_EQ(missing.LastError(), kSessionOpenFailed);
}

TEST_F(DriveSessionSim, ForeignBridgeIsNotIdentified) {
    drivesim::DriveSpec spec;
    spec.bridgeText = "AS2362-FWXX";
    const int n = create("a", spec);
    DriveSession session;
    // Open fails because the bridge text does not match, not because the drive could not be
    // reached.
    EXPECT_FALSE(session.Open(n));
    EXPECT_FALSE(session.BridgeIdentified());
    // The read itself worked: its value is shared all the same.
    EXPECT_EQ(sessionOf(session), driveSessionValue("a"));
}

}  // namespace sealcore
