// Fault injection and the command log.
#include <chrono>

#include "sim_fixture.h"

namespace simtest {
namespace {

// Exercises fault injection and the command log of an in-process drive through the SimDrive
// fixture's helpers. addFault accepts a Fault matched either by one command kind or by a group
// kind such as secure, which covers status, and refuses unknown kinds. Each matching command uses
// up part of the fault: failCount failures with a chosen sense, delayMs for delayCount commands
// through the sleeper given to setSleeper, or a detach after detachAfter commands. A spent fault
// drops out of faults(). An after kind keeps a fault asleep until that kind has run afterCount
// times, and the list survives reopening the drive from root().
TEST_F(SimDrive, FailTheNextReadsWithChosenSense) {
    drivesim::Fault f;
    f.kind = "read";
    f.failCount = 2;
    f.sense = Sense{0x03, 0x11, 0x00};
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(512);
    EXPECT_TRUE(isCheck(read10(0, b), f.sense));
    EXPECT_TRUE(write10(0, b).good());  // other kinds pass
    // The write in between matched no fault, so this read is the second and last failure, and the
    // next read passes.
    EXPECT_TRUE(isCheck(read10(0, b), f.sense));
    EXPECT_TRUE(read10(0, b).good());
    EXPECT_TRUE(drive->faults().empty());
}

TEST_F(SimDrive, AFailedWriteIsNotApplied) {
    drivesim::Fault f;
    f.kind = "write";
    f.failCount = 1;
    ASSERT_TRUE(drive->addFault(f));
    EXPECT_FALSE(write10(5, Bytes(512, 0xAB)).good());
    Bytes back(512, 0xEE);
    ASSERT_TRUE(read10(5, back).good());
    // The failed write left block 5 at its initial zeros, which replace the 0xEE fill of the read
    // buffer.
    EXPECT_EQ(Bytes(512, 0), back);
}

TEST_F(SimDrive, GroupKindsCoverTheirMembers) {
    drivesim::Fault f;
    f.kind = "secure";
    f.failCount = 1;
    ASSERT_TRUE(drive->addFault(f));
    EXPECT_TRUE(status().empty());
    // status() comes back empty when the command failed; the fault is spent after one failure, so
    // this status succeeds.
    EXPECT_FALSE(status().empty());
    EXPECT_FALSE(drive->addFault(drivesim::Fault{"no-such-kind"}));
}

// A fault that waits for another kind counts only the commands after it:
// the status read right after a password command, not the one before, and
// it lives through a reopen of the drive (another process sets it up).
TEST_F(SimDrive, AFaultAfterAnotherKindWaitsForIt) {
    drivesim::Fault f;
    f.kind = "status";
    f.failCount = 1;
    f.after = "password";
    ASSERT_TRUE(drive->addFault(f));
    EXPECT_FALSE(status().empty());
    ASSERT_EQ(drive->faults().size(), 1u);
    EXPECT_EQ(drivesim::Drive::open(root(), "d")->faults()[0].after, "password");
    ASSERT_TRUE(passwordCommand(2, "", u"Name").good());  // wakes it, is not failed by it
    // The password command woke the fault by clearing its after field; it was not failed itself.
    EXPECT_EQ(drive->faults()[0].after, "");
    EXPECT_TRUE(status().empty());
    EXPECT_FALSE(status().empty());
    EXPECT_TRUE(drive->faults().empty());

    // Asleep through two commands of the kind: the status after the second.
    f.after = "password";
    f.afterCount = 2;
    ASSERT_TRUE(drive->addFault(f));
    // afterCount also survives the reopen. The first password command only counts it down, so the
    // status after it still succeeds.
    EXPECT_EQ(drivesim::Drive::open(root(), "d")->faults()[0].afterCount, 2);
    ASSERT_TRUE(passwordCommand(2, "", u"Name").good());
    EXPECT_FALSE(status().empty());
    ASSERT_TRUE(passwordCommand(2, "", u"Name").good());
    EXPECT_TRUE(status().empty());
    EXPECT_TRUE(drive->faults().empty());

    f.after = "no-such-kind";
    EXPECT_FALSE(drive->addFault(f));
}

TEST_F(SimDrive, DelayGoesThroughTheInjectedSleeper) {
    viaEngine = true;
    std::vector<std::chrono::milliseconds> slept;
    drive->setSleeper([&](std::chrono::milliseconds d) { slept.push_back(d); });
    drivesim::Fault f;
    f.kind = "inquiry";
    f.delayMs = 1500;
    f.delayCount = 2;
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(36);
    // With delayCount 2 only the first two of the three inquiries are delayed, 1500 ms each, and
    // the sleeper records the delays instead of waiting.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(in({0x12, 0, 0, 0, 36, 0}, b).good());
    EXPECT_EQ((std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500),
                                                      std::chrono::milliseconds(1500)}),
              slept);
}

TEST_F(SimDrive, APullDuringADelayedCommandIsSeenByIt) {
    viaEngine = true;
    auto other = drivesim::Drive::open(root(), "d");
    // The sleeper detaches the drive through a second handle in the middle of the delay; the
    // delayed write then sees the drive gone and returns NoDevice.
    drive->setSleeper([&](std::chrono::milliseconds) { other->detach(); });
    drivesim::Fault f;
    f.kind = "write";
    f.delayMs = 10;
    ASSERT_TRUE(drive->addFault(f));
    EXPECT_EQ(Status::NoDevice, write10(0, Bytes(512, 1)).status);
}

TEST_F(SimDrive, DetachAfterNCommandsOfAKind) {
    drivesim::Fault f;
    f.kind = "write";
    f.detachAfter = 2;
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(512);
    EXPECT_TRUE(write10(0, b).good());
    EXPECT_TRUE(read10(0, b).good());
    EXPECT_TRUE(write10(1, b).good());  // the second write completes, then the drive is gone
    // Only writes count toward detachAfter: the read in between is ignored, and after the second
    // write completes the next command finds no device.
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    auto info = drive->info();
    EXPECT_FALSE(info.attached);
    EXPECT_FALSE(info.volume);
    EXPECT_TRUE(drive->faults().empty());
    ASSERT_TRUE(drive->attach());
    reopenDisk();
    EXPECT_TRUE(read10(0, b).good());
}

TEST_F(SimDrive, DetachWithCountZeroPullsAtTheNextCommandOfTheKind) {
    drivesim::Fault f;
    f.kind = "firmware";
    f.detachAfter = 0;
    ASSERT_TRUE(drive->addFault(f));
    Bytes b(512);
    EXPECT_TRUE(read10(0, b).good());
    Bytes chunk(16384 + 1024, 0);
    // With detachAfter 0 the first firmware-kind command, this 0xAC/0xB0 download chunk, is itself
    // answered NoDevice, while the read before it passed.
    EXPECT_EQ(Status::NoDevice, out(cdb16({{0, 0xAC}, {1, 0xB0}, {2, 34}}), chunk).status);
    EXPECT_FALSE(drive->info().attached);
}

TEST_F(SimDrive, CommandLogNamesKindCdbDirectionLengthAndResult) {
    drive->clearCommandLog();
    Bytes b(512);
    ASSERT_TRUE(read10(16, b).good());
    // LBA 0xFFFFFFF0 lies past the end of the drive, which the log shows as check 05/21/00.
    EXPECT_FALSE(read10(0xFFFFFFF0, b).good());
    status();
    drive->detach();
    EXPECT_EQ(Status::NoDevice, read10(0, b).status);
    auto log = drive->commandLog();
    ASSERT_EQ(5u, log.size());
    EXPECT_EQ("read data 28000000001000000100 in 512 good", log[0]);
    EXPECT_EQ("read data 2800fffffff000000100 in 512 check 05/21/00", log[1]);
    EXPECT_EQ(
        "bridge-info data a10000000000000000000000000800"
        "02 in 512 good",
        log[2]);
    EXPECT_EQ("status data f4000000000000000000000000000002 in 512 good", log[3]);
    EXPECT_EQ("read data 28000000000000000100 in 512 gone", log[4]);
}

TEST(SenseText, ParsesTheForms) {
    // parseSense takes three slash-separated hex fields, with or without 0x. The key must fit one
    // hex digit and the others one byte, and every field must be present. formatSense writes two
    // upper-case hex digits per field.
    EXPECT_EQ((Sense{3, 0x11, 0}), *drivesim::parseSense("3/11/0"));
    EXPECT_EQ((Sense{0xB, 0x47, 3}), *drivesim::parseSense("0x0B/0x47/0x03"));
    for (const char* bad : {"", "3/11", "3/11/0/1", "10/0/0", "3/1ff/0", "x/1/1", "3//0"}) {
        EXPECT_FALSE(drivesim::parseSense(bad)) << bad;
    }
    EXPECT_EQ("0B/47/03", drivesim::formatSense(Sense{0xB, 0x47, 3}));
}

}  // namespace
}  // namespace simtest
