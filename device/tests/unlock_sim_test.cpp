// loginDisk against simulated protected drives: the digest reaches the drive,
// the volume appears, and wrong passwords are counted per drive.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bytes/hex.h"
#include "counting_storage.h"
#include "device/bridge/refusal_count.h"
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

// Only a password the drive refused counts towards the limit; the right
// password over a drive that does not answer is told as the drive's failure
// (200106 it cannot be opened, 200135 no status came back), never as a wrong
// password that would lead the user to the format. A status read lost after
// the command is asked once more, so the answer and the count follow what
// the drive did: refused and counted as the drive counted it, or unlocked.
// Lost twice, the try is undecided until the drive's next status: the next
// refusal on the same plug-in counts it.
TEST_F(UnlockSim, TheStatusAfterTheCommandDecidesAndOnlyARefusalCounts) {
    const auto fault = [](const char* kind, int failCount, int detachAfter, const char* sense,
                          const char* after) {
        drivesim::Fault f;
        f.kind = kind;
        f.failCount = failCount;
        f.detachAfter = detachAfter;
        f.sense = *drivesim::parseSense(sense);
        f.after = after;
        return f;
    };
    // The status read right after the password command fails n times.
    const auto statusLost = [&](int n) { return fault("status", n, -1, "4/44/0", "password"); };
    const auto pulledAtStatus = fault("status", 0, 0, "4/44/0", "password");
    constexpr int kBefore = kWrongPasswordLimit - 2;  // wrong passwords before each row
    struct Case {
        const char* what;
        const char* password;                  // "pw" is the right one
        std::optional<drivesim::Fault> fault;  // none: the drive is pulled before
        int code;
        bool unlocked;  // the drive's own state afterwards (a pulled one: when it went)
        int counted;    // refusals the suite counts before the next wrong password.s own
        int drives;     // the drive's own count afterwards
    } cases[] = {
        {"a wrong password, its status lost once", "wrong", statusLost(1), kWrongPassword, false,
         kBefore + 1, kBefore + 1},
        {"a wrong password, its status lost twice", "wrong", statusLost(2), kStatusReadFailed,
         false, kBefore + 1, kBefore + 1},
        {"a wrong password, pulled at its status read", "wrong", pulledAtStatus, kStatusReadFailed,
         false, 0, kBefore + 1},
        {"a wrong password, its command failed", "wrong", fault("password", 1, -1, "4/44/0", ""),
         kStatusReadFailed, false, kBefore, kBefore},
        {"the right password, its status lost once", "pw", statusLost(1), 0, true, 0, 0},
        {"the right password, its status lost twice", "pw", statusLost(2), kStatusReadFailed, true,
         0, 0},
        {"the right password, pulled at its status read", "pw", pulledAtStatus, kStatusReadFailed,
         true, 0, 0},
        {"the right password, its command failed", "pw", fault("password", 1, -1, "4/44/0", ""),
         kStatusReadFailed, false, kBefore, kBefore},
        {"the right password, its command not ready", "pw", fault("password", 1, -1, "2/4/1", ""),
         kStatusReadFailed, false, kBefore, kBefore},
        {"pulled during the session's opening", "pw", fault("bridge-info", 0, 0, "4/44/0", ""),
         kStatusReadFailed, false, kBefore, kBefore},
        {"pulled before", "pw", std::nullopt, kOpenDriveFailed, false, kBefore, kBefore},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "p" + std::to_string(++row);
        auto spec = protectedDrive("KRE00000000" + std::to_string(10 + row), "pw");
        spec.deviceName = "Travel";
        const int n = create(name, spec);
        select(n);
        for (int i = 0; i < kBefore; ++i) {
            ASSERT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword));
        }
        if (c.fault) {
            ASSERT_TRUE(open(name)->addFault(*c.fault));
        } else {
            ASSERT_TRUE(open(name)->detach());
        }
        devicetest::TraceCapture trace;
        EXPECT_EQ(magican.loginDisk(c.password), ErrorCodeResult(c.code));
        const bool silent = c.code == kStatusReadFailed || c.code == kOpenDriveFailed;
        EXPECT_EQ(trace.text().find("did not answer the unlock (not counted)") != std::string::npos,
                  silent)
            << trace.text();
        EXPECT_TRUE(open(name)->faults().empty()) << "the fault met its command";
        const auto info = open(name)->info();
        EXPECT_EQ(info.locked, !c.unlocked);
        EXPECT_EQ(int(info.failedUnlocks), c.drives);
        if (c.code == 0) {
            ASSERT_TRUE(info.volume);
            EXPECT_EQ(magican.targetVolumeRoot(), info.volume->mountPoint.string() + "/");
            EXPECT_EQ(info.label, "Travel");
        }

        // Locked, the wrong passwords still to go until the fifth tell the
        // suite's count; a drive that opened or went is plugged in again
        // first (undecided, a lost try then starts the count again).
        if (!info.attached || !info.locked) {
            if (info.attached) {
                ASSERT_TRUE(open(name)->detach());
            }
            ASSERT_TRUE(open(name)->attach());
        }
        ASSERT_TRUE(open(name)->info().locked);
        for (int count = c.counted + 1; count <= kWrongPasswordLimit; ++count) {
            EXPECT_EQ(
                magican.loginDisk("wrong"),
                ErrorCodeResult(count < kWrongPasswordLimit ? kWrongPassword : kUnlockRefused))
                << "wrong password " << count;
        }
        EXPECT_EQ(magican.loginDisk("pw"), ErrorCodeResult(0));
        ASSERT_TRUE(open(name)->detach());
    }
}

// The right password after four wrong ones opens the drive, which starts its
// own count again, but both status reads after it are lost: 200135. A later
// status read that finds the drive open (the drive list, the drive's status)
// starts the suite's count again, and so does a re-plug before any read, so
// after it the first typo is one wrong password, not the hint towards the
// format.
TEST_F(UnlockSim, AReadThatFindsTheDriveOpenStartsTheCountAgain) {
    const struct {
        const char* what;
        std::function<int(int drive)> read;  // answers the drive's "IsLock"; none: no read
    } reads[] = {
        {"no read before the re-plug", nullptr},
        {"the drive list",
         [this](int drive) {
             const Json::Value list = devicetest::ParseJson(magican.getLocalDiskInfo());
             for (const Json::Value& d : list)
                 if (d["PhysicalNumber"].asInt() == drive) return d["IsLock"].asInt();
             ADD_FAILURE() << "not listed";
             return -1;
         }},
        {"the drive's status",
         [this](int) { return devicetest::ParseJson(magican.getDiskStatus())["IsLock"].asInt(); }},
    };
    int row = 0;
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        const std::string name = "p" + std::to_string(++row);
        const int n = create(name, protectedDrive("KRE00000000" + std::to_string(20 + row), "pw"));
        select(n);
        for (int i = 1; i < kWrongPasswordLimit; ++i) {
            ASSERT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword)) << i;
        }
        drivesim::Fault lost;
        lost.kind = "status";
        lost.failCount = 2;
        lost.sense = *drivesim::parseSense("4/44/0");
        lost.after = "password";
        ASSERT_TRUE(open(name)->addFault(lost));
        EXPECT_EQ(magican.loginDisk("pw"), ErrorCodeResult(kStatusReadFailed));
        ASSERT_FALSE(open(name)->info().locked);
        ASSERT_EQ(open(name)->info().failedUnlocks, 0u);

        if (r.read) {
            EXPECT_EQ(r.read(n), 0);
        }

        ASSERT_TRUE(open(name)->detach());
        ASSERT_TRUE(open(name)->attach());
        ASSERT_TRUE(open(name)->info().locked);
        for (int count = 1; count <= kWrongPasswordLimit; ++count) {
            EXPECT_EQ(
                magican.loginDisk("wrong"),
                ErrorCodeResult(count < kWrongPasswordLimit ? kWrongPassword : kUnlockRefused))
                << "wrong password " << count;
        }
        EXPECT_EQ(open(name)->info().failedUnlocks, unsigned(kWrongPasswordLimit));
        ASSERT_TRUE(open(name)->detach());
    }
}

// A password whose status is lost (once: asked again; both reads; the drive
// pulled at the read), then what comes next on the drive: a typo at once,
// the drive list, the drive's status, a re-plug. The try is counted as the
// drive counted it once a status of the same plug-in tells (a refusal's own,
// a read's), so the hint comes with the drive's fifth refusal since it last
// opened; only a re-plug before any such status starts the count again (a
// drive the try opened locks at the re-plug with its count at 0). A pulled
// drive comes back by a re-plug.
TEST_F(UnlockSim, ALostStatusLeavesTheTryToTheNextStatusOfTheSamePlugIn) {
    enum class Loss { kOnce, kTwice, kPulled };
    enum class Next { kTypo, kList, kStatus, kReplug };
    const struct {
        Loss loss;
        const char* what;
    } losses[] = {{Loss::kOnce, "one status read lost"},
                  {Loss::kTwice, "both status reads lost"},
                  {Loss::kPulled, "pulled at the status read"}};
    const struct {
        Next next;
        const char* what;
    } nexts[] = {{Next::kTypo, "then a typo at once"},
                 {Next::kList, "then the drive list"},
                 {Next::kStatus, "then the drive's status"},
                 {Next::kReplug, "then a re-plug"}};
    constexpr int kBefore = kWrongPasswordLimit - 2;  // refused before the try
    int row = 0;
    for (const bool wrong : {true, false}) {
        for (const auto& loss : losses) {
            for (const auto& next : nexts) {
                SCOPED_TRACE(std::string(wrong ? "a wrong password, " : "the right password, ") +
                             loss.what + ", " + next.what);
                const std::string name = "p" + std::to_string(++row);
                const int n =
                    create(name, protectedDrive("KRE0000000" + std::to_string(100 + row), "pw"));
                select(n);
                for (int i = 0; i < kBefore; ++i) {
                    ASSERT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(kWrongPassword));
                }
                drivesim::Fault fault;
                fault.kind = "status";
                fault.sense = *drivesim::parseSense("4/44/0");
                fault.after = "password";
                fault.failCount = loss.loss == Loss::kOnce ? 1 : 2;
                if (loss.loss == Loss::kPulled) {
                    fault.failCount = 0;
                    fault.detachAfter = 0;
                }
                ASSERT_TRUE(open(name)->addFault(fault));
                const int answer = loss.loss != Loss::kOnce ? kStatusReadFailed
                                   : wrong                  ? kWrongPassword
                                                            : 0;
                ASSERT_EQ(magican.loginDisk(wrong ? "wrong" : "pw"), ErrorCodeResult(answer));
                ASSERT_TRUE(open(name)->faults().empty());
                const auto replug = [&] {
                    if (open(name)->info().attached) {
                        ASSERT_TRUE(open(name)->detach());
                    }
                    ASSERT_TRUE(open(name)->attach());
                    // As the plugin selects a drive that came back.
                    ASSERT_EQ(magican.setTargetPhysicalDisk(n), ErrorCodeResult(0));
                };
                if (loss.loss == Loss::kPulled) replug();
                // The drive's refusals since it last opened, and whether a
                // re-plug came before any status told of the try.
                int refused = wrong ? kBefore + 1 : 0;
                const bool startsAgain = loss.loss == Loss::kPulled ||
                                         (loss.loss == Loss::kTwice && next.next == Next::kReplug);
                int typed = 0;  // wrong passwords after the try
                const auto expectTypo = [&] {
                    ++refused;
                    ++typed;
                    const bool hint = (startsAgain ? typed : refused) >= kWrongPasswordLimit;
                    EXPECT_EQ(magican.loginDisk("wrong"),
                              ErrorCodeResult(hint ? kUnlockRefused : kWrongPassword))
                        << "the drive's refusal " << refused << ", typed after the try " << typed;
                    return hint;
                };
                const bool openNow = !open(name)->info().locked;
                switch (next.next) {
                    case Next::kTypo:
                        if (openNow) {
                            EXPECT_EQ(magican.loginDisk("wrong"), ErrorCodeResult(0));
                        } else {
                            expectTypo();
                        }
                        break;
                    case Next::kList: {
                        const Json::Value list = devicetest::ParseJson(magican.getLocalDiskInfo());
                        ASSERT_EQ(list.size(), 1u);
                        EXPECT_EQ(list[0]["IsLock"].asInt(), openNow ? 0 : 1);
                        break;
                    }
                    case Next::kStatus:
                        EXPECT_EQ(devicetest::ParseJson(magican.getDiskStatus())["IsLock"].asInt(),
                                  openNow ? 0 : 1);
                        break;
                    case Next::kReplug:
                        replug();
                        break;
                }
                // Locked again to be typed on, until the hint.
                if (!open(name)->info().locked) replug();
                while (!expectTypo() && refused < 2 * kWrongPasswordLimit) continue;
                if (wrong) {
                    EXPECT_EQ(int(open(name)->info().failedUnlocks), refused);
                }
                ASSERT_TRUE(open(name)->detach());
            }
        }
    }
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

// An unlock the drive told nothing of is counted by the next refusal or
// locked status of its plug-in, forgotten by an open one; a re-plug before
// either starts the count again. Steps: R refused, U undecided, L a status
// that says locked, O one that says open, P pulled and plugged in again.
TEST(RefusalCount, AnUndecidedUnlockWaitsForAStatusOfItsPlugIn) {
    const struct {
        const char* steps;
        int count;
    } cases[] = {
        {"RRUR", 4}, {"RRUL", 3},  {"RRUO", 0},  {"RRUPR", 1},  {"RRUPL", 0}, {"RUUL", 3},
        {"RUUO", 0}, {"RUPUL", 1}, {"RURPR", 4}, {"RRRRRO", 0}, {"RRU", 2},
    };
    for (const auto& c : cases) {
        RefusalCount count;
        auto plug = std::make_shared<bool>(true);
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'R':
                    count.Refused();
                    break;
                case 'U':
                    count.Undecided([plug] { return *plug; });
                    break;
                case 'L':
                case 'O':
                    count.StatusRead(*step == 'L');
                    break;
                case 'P':
                    *plug = false;
                    plug = std::make_shared<bool>(true);
                    break;
            }
        }
        EXPECT_EQ(count.Count(), c.count) << c.steps;
        EXPECT_EQ(count.UndecidedCount(), c.steps[std::strlen(c.steps) - 1] == 'U') << c.steps;
    }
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
