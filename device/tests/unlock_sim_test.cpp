// loginDisk against simulated protected drives: the digest reaches the drive,
// the volume appears, and wrong passwords are counted per drive.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "bytes/hex.h"
#include "counting_storage.h"
#include "device/report/trace_log.h"
#include "device/wire/md5_digest.h"
#include "device_test_support.h"
#include "operation_sim_scene.h"

namespace sealcore {

namespace {

class UnlockSim : public optest::OperationScene {};

using bytes::hexOf;

TEST_F(UnlockSim, WrongPasswordsThenTheRightOne) {
    auto spec = protectedDrive("KRE0000000001", "right horse");
    spec.deviceName = "Travel";
    const int n = create("p", spec);
    select(n);
    ASSERT_TRUE(open("p")->info().locked);

    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword)) << i;
    }
    EXPECT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kUnlockRefused));
    EXPECT_EQ(magican.loginDisk("Right horse"), ErrorCodeResult(kUnlockRefused));
    EXPECT_TRUE(open("p")->info().locked);
    EXPECT_EQ(slept, std::chrono::milliseconds(0));

    EXPECT_EQ(magican.loginDisk("right horse"), ErrorCodeResult(0));
    const auto info = open("p")->info();
    EXPECT_FALSE(info.locked);
    ASSERT_TRUE(info.volume);
    EXPECT_EQ(info.label, "Travel");  // the volume carries the drive's name
    std::string root = info.volume->mountPoint.string() + "/";
    EXPECT_EQ(magican.targetVolumeRoot(), root);
    EXPECT_EQ(slept, std::chrono::milliseconds(500));

    // Plugged in again the drive is locked, and the count has started again.
    ASSERT_TRUE(open("p")->detach());
    ASSERT_TRUE(open("p")->attach());
    EXPECT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword));
}

TEST_F(UnlockSim, ALoginOpensTheDriveOnce) {
    const int n = create("p", protectedDrive("KRE0000000001", "right horse"));
    select(n);
    std::string answer;
    int opened = 0;
    {
        devicetest::CountedDiskOpens counted;
        answer = magican.loginDisk("right horse");
        opened = counted.total();
    }
    EXPECT_EQ(answer, ErrorCodeResult(0));
    EXPECT_EQ(opened, 1);
}

TEST_F(UnlockSim, CountsArePerDrive) {
    const int a = create("a", protectedDrive("KRE0000000001", "alpha"));
    const int b = create("b", protectedDrive("KRE0000000002", "bravo"));
    select(a);
    for (int i = 0; i < 4; ++i) magican.loginDisk("nope");
    ASSERT_EQ(magican.setTargetPhysicalDisk(b), ErrorCodeResult(0));
    EXPECT_EQ(magican.loginDisk("nope"), ErrorCodeResult(kWrongPassword));
    ASSERT_EQ(magican.setTargetPhysicalDisk(a), ErrorCodeResult(0));
    EXPECT_EQ(magican.loginDisk("nope"), ErrorCodeResult(kUnlockRefused));
    // A drive list in between keeps the counts.
    magican.getLocalDiskInfo();
    EXPECT_EQ(magican.loginDisk("nope"), ErrorCodeResult(kUnlockRefused));
    ASSERT_EQ(magican.setTargetPhysicalDisk(b), ErrorCodeResult(0));
    EXPECT_EQ(magican.loginDisk("bravo"), ErrorCodeResult(0));
    EXPECT_FALSE(open("b")->info().locked);
    EXPECT_TRUE(open("a")->info().locked);
}

TEST_F(UnlockSim, ReachesTheSelectedDriveAfterAListLeftTheSessionElsewhere) {
    const int a = create("a", protectedDrive("KRE0000000001", "same"));
    create("b", protectedDrive("KRE0000000002", "same"));
    select(a);
    magican.getLocalDiskInfo();  // the last listed drive is b
    EXPECT_EQ(magican.loginDisk("same"), ErrorCodeResult(0));
    EXPECT_FALSE(open("a")->info().locked);
    EXPECT_TRUE(open("b")->info().locked);
}

// Only a password the drive refused counts towards the limit: the right
// password over a drive that does not answer is told as the drive's failure
// (200106 it cannot be opened, 200135 no status came back), never as a wrong
// password that would lead the user to the format.
TEST_F(UnlockSim, ADriveThatDoesNotAnswerIsNotTakenForAWrongPassword) {
    const int n = create("p", protectedDrive("KRE0000000001", "pw"));
    select(n);
    for (int i = 0; i < kWrongPasswordLimit - 1; ++i) {
        ASSERT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword));
    }
    const auto fault = [](const char* kind, int failCount, int detachAfter, const char* sense) {
        drivesim::Fault f;
        f.kind = kind;
        f.failCount = failCount;
        f.detachAfter = detachAfter;
        f.sense = *drivesim::parseSense(sense);
        return f;
    };
    struct Case {
        const char* what;
        std::optional<drivesim::Fault> fault;  // none: the drive is pulled before
        int code;
    } cases[] = {
        {"internal target failure on the password command", fault("password", 1, -1, "4/44/0"),
         kStatusReadFailed},
        {"not ready on the password command", fault("password", 1, -1, "2/4/1"), kStatusReadFailed},
        {"a failed status read after it", fault("status", 1, -1, "4/44/0"), kStatusReadFailed},
        {"pulled after the password command", fault("status", 0, 0, "4/44/0"), kStatusReadFailed},
        {"pulled during the session's opening", fault("bridge-info", 0, 0, "4/44/0"),
         kStatusReadFailed},
        {"pulled before", std::nullopt, kOpenDriveFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            ASSERT_TRUE(open("p")->addFault(*c.fault));
        } else {
            ASSERT_TRUE(open("p")->detach());
        }
        devicetest::TraceCapture trace;
        EXPECT_EQ(magican.loginDisk("pw"), ErrorCodeResult(c.code));
        EXPECT_NE(trace.text().find("did not answer the unlock (not counted)"), std::string::npos)
            << trace.text();
        for (const drivesim::Fault& f : open("p")->faults()) {
            EXPECT_EQ(f.failCount, 0) << f.kind;
        }
        // Plugged in again, locked: where only the status was lost the drive
        // had taken the password.
        if (open("p")->info().attached) {
            ASSERT_TRUE(open("p")->detach());
        }
        ASSERT_TRUE(open("p")->attach());
        ASSERT_TRUE(open("p")->info().locked);
    }
    // None of them counted: the next refusal is the fifth, the right password unlocks.
    EXPECT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kUnlockRefused));
    EXPECT_EQ(magican.loginDisk("pw"), ErrorCodeResult(0));
    EXPECT_FALSE(open("p")->info().locked);
}

TEST_F(UnlockSim, NoSelectionAnswers200111) {
    create("p", protectedDrive("KRE0000000001", "pw"));
    magican.getLocalDiskInfo();
    EXPECT_EQ(magican.loginDisk("pw"), ErrorCodeResult(kNoDriveSelected));
    EXPECT_TRUE(open("p")->info().locked);
}

TEST_F(UnlockSim, NeitherPasswordNorDigestReachesTheTrace) {
    const int n = create("p", protectedDrive("KRE0000000001", "Tr0ub4dor&3"));
    select(n);
    const auto file = scratch() / "trace.txt";
    std::FILE* trace = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(trace);
    const uint32_t previousMask = TraceLogMask();
    SetTraceLogMask(0xFFFFFFFF);
    SetTraceLogStream(trace);
    magican.loginDisk("Tr0ub4dor&2");
    magican.loginDisk("Tr0ub4dor&3");
    SetTraceLogStream(nullptr);
    SetTraceLogMask(previousMask);
    std::fclose(trace);

    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("refused the password"), std::string::npos);
    for (const char* pw : {"Tr0ub4dor&2", "Tr0ub4dor&3"}) {
        uint8_t digest[16];
        Md5Digest::DigestOf(pw, std::strlen(pw), digest, 16);
        EXPECT_EQ(text.find(pw), std::string::npos);
        EXPECT_EQ(text.find(hexOf(digest, 16)), std::string::npos);
    }
}

TEST(WrongPasswordCounts, CountAndResetPerSerial) {
    WrongPasswordCounts counts;
    EXPECT_EQ(counts.addFailure("A"), 1);
    EXPECT_EQ(counts.addFailure("A"), 2);
    EXPECT_EQ(counts.addFailure("B"), 1);
    counts.reset("A");
    EXPECT_EQ(counts.count("A"), 0);
    EXPECT_EQ(counts.count("B"), 1);
    for (int i = 0; i < 10; ++i) counts.addFailure("B");
    EXPECT_GE(counts.count("B"), kWrongPasswordLimit);
}

TEST(WrongPasswordCounts, ConcurrentFailuresAreAllCounted) {
    WrongPasswordCounts counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { counts.addFailure("A"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counts.count("A"), 4);
}

}  // namespace

}  // namespace sealcore
