// The older erase against simulated drives: the ATA security erase on both
// ATA routes (the security commands as the drive receives them, the data
// area afterwards), its refusals, the password taken away again when the
// erase fails, the once-a-second estimate, and the NVMe format erase.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "commands/pass_through_variants.h"
#include "device/report/device_result.h"
#include "device/tests/device_test_support.h"
#include "operation_scene.h"
#include "operations/erase_task.h"

using namespace glimora;
using glimoratest::ControllerDrive;
using glimoratest::Field;

namespace {

constexpr uint64_t kCapacity = 16ull << 20;
const std::string kMarker = "data that must go";

// Each ATA drive is 16 MiB (16 << 20 bytes), so the marker at offset 4096 lies well inside its
// data area; enhanced is false only where a case needs enhanced erase missing.
drivesim::DriveSpec SataDrive(const std::string& serial, bool enhanced = true) {
    auto spec = ControllerDrive(false, "1", serial);
    spec.capacityBytes = kCapacity;
    spec.security.supported = true;
    spec.security.enhancedEraseSupported = enhanced;
    spec.security.normalEraseTime = 0x8001;
    spec.security.enhancedEraseTime = 3;
    return spec;
}

// Every progress report is stored with the thread that sent it, under the mutex, because the
// estimate's ticks arrive on another thread than the caller's own reports.
struct Progress {
    std::mutex mutex;
    std::vector<int> values;
    std::vector<std::thread::id> threads;

    // The callback captures this, so the Progress must outlive the erase; it checks that each
    // report uses a total of 100 and records done values in the order they arrive.
    ProgressCallback Callback() {
        return [this](int total, int done) {
            EXPECT_EQ(total, 100);
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(done);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

// The security commands in the log lines, as ATA opcodes (byte 14 of the CDB).
std::vector<std::string> SecurityOpcodes(const std::vector<std::string>& log) {
    std::vector<std::string> opcodes;
    for (const auto& line : log) {
        const std::string kind = Field(line, 0);
        // Only the two security kinds are kept; identify and other traffic in the same log is
        // skipped. Each CDB byte is two hex characters, so byte 14 starts at character 14 x 2 =
        // 28.
        if (kind == "ata-security" || kind == "ata-erase")
            opcodes.push_back(Field(line, 2).substr(28, 2));
    }
    return opcodes;
}

}  // namespace

// Each test creates its own named drives. A test calls takeLog once before the erase, so the later
// call returns only the commands the erase sent.
class EraseScene : public glimoratest::OperationScene {
  protected:
    void PutMarker(const std::string& name) { PutBytes(name, 4096, kMarker); }
    // True only if the bytes at offset 4096 still equal kMarker; an erase that wiped the data area
    // makes this false.
    bool MarkerThere(const std::string& name) {
        return Bytes(name, 4096, kMarker.size()) == kMarker;
    }
    // IDENTIFY word 128 as the drive reports it now.
    uint16_t SecurityWord(int number) {
        // A fresh handle is opened each time, so the word reflects the drive's state now,
        // including after a power cycle; IDENTIFY always goes over SAT here, whatever route the
        // erase used.
        auto device = sealcore::OpenPhysicalDrive(number);
        std::vector<uint8_t> id(512);
        EXPECT_TRUE(sealcore::IdentifyDevice(
            sealcore::DriveHandle{device.get(), device.get(), sealcore::kPathSat, 0}, id.data(), 0,
            0));
        // Word 128 is at bytes 256 and 257 of the 512-byte IDENTIFY block, low byte first.
        return uint16_t(id[256] | id[257] << 8);
    }
};

TEST_F(EraseScene, SecurityEraseOnBothAtaRoutesSendsTheCommandsAndWipesTheData) {
    struct Case {
        uint8_t path;
        int mode;
        const char* eraseBlockWord0;  // the control word's low byte, as hex
    };
    // Normal (mode 0) and enhanced (mode 1) erases on SAT, enhanced on ATA direct, and mode 7 on
    // ATA direct, which expects the same control byte 00 as mode 0.
    const Case cases[] = {{sealcore::kPathSat, 0, "00"},
                          {sealcore::kPathSat, 1, "02"},
                          {sealcore::kPathAtaDirect, 1, "02"},
                          {sealcore::kPathAtaDirect, 7, "00"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << int(c.path) << " mode " << c.mode);
        const std::string name = "sata" + std::to_string(n++);
        // n was already incremented by the name line, so the first drive is sata0 with serial
        // SE001, the second sata1 with SE002.
        const int number = create(name, SataDrive("SE00" + std::to_string(n)));
        PutMarker(name);
        auto entry = Entry(number, c.path);
        takeLog(name);

        Progress progress;
        EraseTask task;
        // Ticks come every millisecond, so the estimate thread reports many times during the
        // erase.
        task.SetTickInterval(std::chrono::milliseconds(1));
        EXPECT_EQ(task.SecureEraseAta(c.mode, *entry, progress.Callback()),
                  sealcore::ErrorCodeResult(0));
        EXPECT_EQ(task.Code(), 0);

        const auto log = takeLog(name);
        // Per the ATA security feature set: SET PASSWORD, ERASE PREPARE, ERASE UNIT, in that order
        // and nothing else.
        EXPECT_EQ(SecurityOpcodes(log), (std::vector<std::string>{"f1", "f3", "f4"}));
        for (const auto& line : log) {
            const std::string cdb = Field(line, 2);
            if (Field(line, 0) == "ata-erase") {
                // Byte 1 of the CDB (characters 2-3) holds the protocol in bits 1-4; for example
                // 0x0A >> 1 = 5.
                EXPECT_EQ((std::stoi(cdb.substr(2, 2), nullptr, 16) >> 1) & 0x0F, 5)
                    << "PIO data-out";
                // Byte 13 of the CDB (characters 26-27) is the device register.
                EXPECT_EQ(cdb.substr(26, 2), "a0") << "device";
                EXPECT_EQ(Field(line, 4), "512");
            }
        }
        EXPECT_FALSE(MarkerThere(name));
        // Mask 0x0006 takes bits 1 and 2 of word 128, the enabled and locked bits.
        EXPECT_EQ(SecurityWord(number) & 0x0006, 0) << "no password left, not locked";
        powerCycle(name);
        // A drive that still had a password would come up locked, so bit 2 is checked again after
        // the power cycle.
        EXPECT_EQ(SecurityWord(number) & 0x0004, 0) << "does not lock at power-up";
        // The first report is 0, and 99 then 100 close the run; at least three values are needed
        // to index the one before last.
        ASSERT_GE(progress.values.size(), 3u);
        EXPECT_EQ(progress.values.front(), 0);
        EXPECT_EQ(progress.values[progress.values.size() - 2], 99);
        EXPECT_EQ(progress.values.back(), 100);
    }
}

TEST_F(EraseScene, RefusalsSendNothingAndKeepTheData) {
    struct Case {
        const char* name;
        int mode;
        int code;
        std::function<void(drivesim::DriveSpec&)> shape;
    };
    // Each case changes one thing on a drive that would otherwise erase, and expects its own
    // refusal code.
    const Case cases[] = {
        {"enhanced", 1, 200101,
         [](drivesim::DriveSpec& s) { s.security.enhancedEraseSupported = false; }},
        {"unsupported", 0, 200102, [](drivesim::DriveSpec& s) { s.security = {}; }},
        {"frozen", 0, 200104, [](drivesim::DriveSpec& s) { s.security.frozen = true; }},
        {"system", 0, 200105, [](drivesim::DriveSpec& s) { s.systemDisk = true; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("ref-") + c.name;
        auto spec = SataDrive("RF00" + std::to_string(n++));
        // The spec is changed before create, so the drive exists with the refused feature from the
        // start.
        c.shape(spec);
        const int number = create(name, spec);
        PutMarker(name);
        auto entry = Entry(number, sealcore::kPathSat);
        takeLog(name);
        Progress progress;
        EraseTask task;
        EXPECT_EQ(task.SecureEraseAta(c.mode, *entry, progress.Callback()),
                  sealcore::ErrorCodeResult(c.code));
        // A refusal sends no command at all and makes no progress report, not even the starting 0.
        EXPECT_TRUE(takeLog(name).empty());
        EXPECT_TRUE(MarkerThere(name));
        EXPECT_TRUE(progress.values.empty());
    }

    // A password already set: refused before anything is sent.
    const int number = create("enabled", SataDrive("RF0099"));
    {
        // The password is set outside EraseTask; the braces release this handle before Entry opens
        // the drive again.
        auto device = sealcore::OpenPhysicalDrive(number);
        std::array<uint8_t, 512> block{};
        // Byte 2 is where the password starts in the 512-byte SET PASSWORD block; one character is
        // enough to enable security.
        block[2] = 'p';
        ASSERT_TRUE(SecuritySetPassword(
            sealcore::DriveHandle{device.get(), device.get(), sealcore::kPathSat, 0},
            block.data()));
    }
    auto entry = Entry(number, sealcore::kPathSat);
    // Entry reads the enabled state from the drive, and EraseTask refuses on it with 200103.
    EXPECT_EQ(entry->securityEnabled, 1);
    takeLog("enabled");
    EraseTask task;
    EXPECT_EQ(task.SecureEraseAta(0, *entry, {}), sealcore::ErrorCodeResult(200103));
    EXPECT_TRUE(takeLog("enabled").empty());
}

TEST_F(EraseScene, FailedSecurityStepsLeaveNoPasswordBehind) {
    struct Case {
        const char* kind;
        int code;
        std::vector<std::string> sent;  // opcodes the drive received
    };
    const Case cases[] = {
        {"ata-security", 200107, {"f1"}},                 // SET PASSWORD refused: nothing set
        {"ata-erase", 200109, {"f1", "f3", "f4", "f6"}},  // ERASE UNIT failed: password disabled
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = "fail" + std::to_string(n);
        const int number = create(name, SataDrive("FL00" + std::to_string(n++)));
        PutMarker(name);
        auto entry = Entry(number, sealcore::kPathSat);
        // failCount 1 fails only the first command of the given kind, with an ATA aborted sense;
        // later commands of that kind pass.
        drivesim::Fault fault;
        fault.kind = c.kind;
        fault.failCount = 1;
        fault.sense = drivesim::sense::kAtaAborted;
        ASSERT_TRUE(open(name)->addFault(fault));
        takeLog(name);

        Progress progress;
        EraseTask task;
        task.SetTickInterval(std::chrono::milliseconds(1));
        EXPECT_EQ(task.SecureEraseAta(0, *entry, progress.Callback()),
                  sealcore::ErrorCodeResult(c.code));
        // The refused command is still logged. After a failed ERASE UNIT the task sends DISABLE
        // PASSWORD (f6); after a failed SET PASSWORD it sends nothing more.
        EXPECT_EQ(SecurityOpcodes(takeLog(name)), c.sent);
        // Mask 0x0002 is bit 1 of word 128, security enabled.
        EXPECT_EQ(SecurityWord(number) & 0x0002, 0) << "security not enabled";
        powerCycle(name);
        EXPECT_EQ(SecurityWord(number) & 0x0004, 0) << "not locked after power-up";
        EXPECT_TRUE(MarkerThere(name));
        // The caller's own 99 comes only after an erase that succeeded; the
        // estimate's ticks (on their thread) may pass it on a slow machine.
        const auto caller = std::this_thread::get_id();
        // Reports from the calling thread are the erase's own; tick-thread reports are not checked
        // against 99.
        for (size_t i = 0; i < progress.values.size(); ++i) {
            if (progress.threads[i] == caller) {
                EXPECT_NE(progress.values[i], 99);
            }
        }
    }
}

// Under the codes they answered before, the erases trace what the drive or
// the kernel said: the sense of a refused security command, the errno of a
// drive that is gone, the NVMe status of a refused format.
TEST_F(EraseScene, TheTraceSaysWhyTheDriveRefusedTheErase) {
    struct Case {
        const char* name;
        bool nvme;
        drivesim::Fault fault;  // kind, commands failed, their sense; last: pulled after
        int code;
        const char* reason;
    };
    // The codes match those of the refusal and failure tests; only the trace text differs per
    // cause.
    const Case cases[] = {
        {"SET PASSWORD refused",
         false,
         {"ata-security", 1, {0x05, 0x24, 0x00}},
         200107,
         "sense 05/24/00"},
        {"pulled at SET PASSWORD",
         false,
         {"ata-security", 0, {}, 0, -1, 0},
         200107,
         "No such device (errno 19)"},
        {"ERASE UNIT refused",
         false,
         {"ata-erase", 1, {0x03, 0x0C, 0x00}},
         200109,
         "sense 03/0C/00"},
        {"format refused", true, {"nvme-format", 1}, 200113, "status 0/06"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "why" + std::to_string(n);
        auto spec = SataDrive("WY00" + std::to_string(n++));
        // The NVMe case swaps in a tag-2 NVMe drive. n has already been incremented, so drive why3
        // gets serial WN004.
        if (c.nvme) {
            spec = ControllerDrive(true, "2", "WN00" + std::to_string(n));
            spec.capacityBytes = kCapacity;
        }
        const int number = create(name, spec);
        auto entry = c.nvme ? Entry(number, sealcore::kPathNvmeStorage, true)
                            : Entry(number, sealcore::kPathSat);
        ASSERT_TRUE(open(name)->addFault(c.fault));
        std::string trace;
        {
            // The capture is scoped to the erase, and its text is copied before the block ends.
            devicetest::TraceCapture capture;
            EraseTask task;
            task.SetTickInterval(std::chrono::milliseconds(1));
            EXPECT_EQ(c.nvme ? task.EraseViaPassThrough(0, *entry, {})
                             : task.SecureEraseAta(0, *entry, {}),
                      sealcore::ErrorCodeResult(c.code));
            trace = capture.text();
        }
        // Each route prefixes its trace line differently; the reason may appear anywhere in the
        // captured text.
        EXPECT_NE(trace.find(c.nvme ? "Erase: " : "Secure Erase: "), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
    }
}

TEST_F(EraseScene, EstimateTicksOnItsOwnThreadAndStopsAtOneHundred) {
    // Erase time word 0x8001: 1 x 2 minutes = 120 ticks; ERASE UNIT takes
    // far longer than 120 ticks of 1 ms, so the estimate runs out. The
    // delay leaves room for ticks that a busy machine stretches many times.
    const int number = create("slow", SataDrive("SL0001"));
    auto entry = Entry(number, sealcore::kPathSat);
    drivesim::Fault delay;
    delay.kind = "ata-erase";
    delay.delayMs = 2000;
    // delayCount 1 delays only the first ERASE UNIT.
    delay.delayCount = 1;
    ASSERT_TRUE(open("slow")->addFault(delay));

    Progress progress;
    EraseTask task;
    task.SetTickInterval(std::chrono::milliseconds(1));
    EXPECT_EQ(task.SecureEraseAta(0, *entry, progress.Callback()), sealcore::ErrorCodeResult(0));

    const auto caller = std::this_thread::get_id();
    std::vector<int> ticks;
    for (size_t i = 0; i < progress.values.size(); ++i) {
        EXPECT_LE(progress.values[i], 100);
        EXPECT_GE(progress.values[i], 0);
        // Values not sent from the calling thread are the estimate's ticks.
        if (progress.threads[i] != caller) ticks.push_back(progress.values[i]);
    }
    // More than 120 ticks means the estimate ran through all its steps while ERASE UNIT was still
    // delayed.
    ASSERT_GT(ticks.size(), 120u);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    EXPECT_EQ(ticks.front(), 0);  // (120 - 120 + 1) x 100 / 120
    EXPECT_EQ(ticks.back(), 100);
    EXPECT_EQ(progress.values.back(), 100);
    // The final 100 comes from the calling thread, after ERASE UNIT returned, so no tick arrives
    // after it.
    EXPECT_EQ(progress.threads.back(), caller);
}

TEST_F(EraseScene, NvmeFormatEraseOnTheNvmeRoutes) {
    const int number = create("nvme", [] {
        auto s = ControllerDrive(true, "2", "NV0001");
        s.capacityBytes = kCapacity;
        return s;
    }());
    PutMarker("nvme");
    // The last argument builds an NVMe entry.
    auto entry = Entry(number, sealcore::kPathNvmeStorage, true);
    takeLog("nvme");

    Progress progress;
    EraseTask task;
    EXPECT_EQ(task.EraseViaPassThrough(0, *entry, progress.Callback()),
              sealcore::ErrorCodeResult(0));
    EXPECT_FALSE(MarkerThere("nvme"));
    std::vector<std::string> kinds;
    for (const auto& line : takeLog("nvme")) {
        // rfind with position 0 tests only for the nvme- prefix.
        if (Field(line, 0).rfind("nvme-", 0) == 0) kinds.push_back(Field(line, 0));
    }
    // The drive's identity, the namespace list, the namespace, its format, its progress.
    EXPECT_EQ(kinds, (std::vector<std::string>{"nvme-identify", "nvme-identify", "nvme-identify",
                                               "nvme-format", "nvme-identify"}));
    EXPECT_EQ(progress.values.front(), 0);
    EXPECT_EQ(progress.values.back(), 100);

    // A format the drive refuses; a route without a device to open; the system's disk.
    PutMarker("nvme");
    // No sense is set, so the NVMe status from this failure is the one the trace test expects.
    drivesim::Fault fault;
    fault.kind = "nvme-format";
    fault.failCount = 1;
    ASSERT_TRUE(open("nvme")->addFault(fault));
    // Each EraseTask() is a fresh temporary, so no state carries over between these calls.
    EXPECT_EQ(EraseTask().EraseViaPassThrough(0, *entry, {}), sealcore::ErrorCodeResult(200113));
    EXPECT_TRUE(MarkerThere("nvme"));

    takeLog("nvme");
    // The entry is changed in place; the code 200106 matches a listed number that now holds
    // another drive.
    entry->commandPath = sealcore::kPathBridgeEa;
    EXPECT_EQ(EraseTask().EraseViaPassThrough(0, *entry, {}), sealcore::ErrorCodeResult(200106));
    entry->commandPath = sealcore::kPathNvmeStorage;
    // The system-volume refusal has the same code, 200105, as the ATA system-disk case.
    entry->holdsSystemVolume = 1;
    EXPECT_EQ(EraseTask().EraseViaPassThrough(0, *entry, {}), sealcore::ErrorCodeResult(200105));
    // These refusals send no NVMe command at all, not even identify.
    EXPECT_TRUE(takeLog("nvme").empty());
    EXPECT_TRUE(MarkerThere("nvme"));
}

// A drive pulled and another plugged in takes the listed number while the
// table still names the old one: the newcomer gets no erase command.
TEST_F(EraseScene, AnotherDriveUnderAListedNumberIsNotErased) {
    struct Case {
        const char* name;
        bool nvme;
        uint8_t path;
    } cases[] = {{"sata", false, sealcore::kPathAtaDirect},
                 {"nvme", true, sealcore::kPathNvmeStorage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listed = ControllerDrive(c.nvme, c.nvme ? "2" : "1", std::string("LS-") + c.name);
        // SATA drives are rebuilt with the security fields, so an erase of the wrong drive would
        // actually be possible.
        if (!c.nvme) listed = SataDrive(std::string("LS-") + c.name);
        listed.capacityBytes = kCapacity;
        const int number = create(c.name, listed);
        auto entry = Entry(number, c.path, c.nvme);
        // Removing the drive frees its number, and the next create is asserted to take the same
        // number.
        ASSERT_TRUE(drivesim::removeDrive(root(), c.name));

        auto other = listed;
        other.serial = std::string("NEW-") + c.name;
        const std::string name = std::string("new-") + c.name;
        ASSERT_EQ(create(name, other), number);
        PutMarker(name);
        takeLog(name);
        EraseTask task;
        const std::string answer =
            c.nvme ? task.EraseViaPassThrough(0, *entry, {}) : task.SecureEraseAta(0, *entry, {});
        EXPECT_EQ(answer, sealcore::ErrorCodeResult(200106));
        for (const auto& line : takeLog(name)) {
            const std::string kind = Field(line, 0);
            // Identify traffic may appear; only the commands that change data are forbidden.
            EXPECT_TRUE(kind != "ata-security" && kind != "ata-erase" && kind != "nvme-format")
                << line;
        }
        EXPECT_TRUE(MarkerThere(name));
        if (!c.nvme) {
            EXPECT_EQ(SecurityWord(number) & 0x0002, 0) << "no password set";
        }
    }
}

// An erase time that counts as none - also a word with only bit 15 or a bit
// above 7 set - is taken as 2 x 2 minutes: the estimate never divides by 0.
TEST_F(EraseScene, EraseTimeWithoutAValueCountsAsFourMinutes) {
    for (uint16_t word : {uint16_t(0), uint16_t(0x8000), uint16_t(0x0100)}) {
        SCOPED_TRACE(word);
        const std::string name = "time" + std::to_string(word);
        auto spec = SataDrive("TM" + std::to_string(word));
        spec.security.normalEraseTime = word;
        const int number = create(name, spec);
        auto entry = Entry(number, sealcore::kPathSat);
        drivesim::Fault delay;
        delay.kind = "ata-erase";
        delay.delayMs = 50;
        delay.delayCount = 1;
        ASSERT_TRUE(open(name)->addFault(delay));

        Progress progress;
        // The erase lasts until a few ticks have come, however slowly a busy
        // machine runs the tick thread; other waits pass as they would.
        drivesim::setDefaultSleeper([&](std::chrono::milliseconds d) {
            // The sixty-second cap makes the erase go on in the end if no ticks come, so the test
            // fails instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Only the erase's 50 ms delay is stretched; any other duration goes straight to a
            // plain sleep.
            while (d == std::chrono::milliseconds(delay.delayMs) &&
                   std::chrono::steady_clock::now() < deadline) {
                {
                    std::lock_guard<std::mutex> lock(progress.mutex);
                    // Returning early ends the erase's delay once more than three reports are in.
                    if (progress.values.size() > 3) return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(d);
        });
        // The default sleeper is restored on every exit from the iteration, including a failed
        // ASSERT, so later tests do not see this one.
        struct Restore {
            ~Restore() { drivesim::setDefaultSleeper({}); }
        } restore;
        EraseTask task;
        task.SetTickInterval(std::chrono::milliseconds(1));
        EXPECT_EQ(task.SecureEraseAta(0, *entry, progress.Callback()),
                  sealcore::ErrorCodeResult(0));
        ASSERT_GT(progress.values.size(), 3u);
        // 240 ticks: the first tick reads (240 - 240 + 1) x 100 / 240 = 0.
        EXPECT_EQ(progress.values[1], 0);
        // Every value stays within 0 to 100; with a zero divisor the estimate could not produce
        // one.
        for (int v : progress.values) EXPECT_TRUE(v >= 0 && v <= 100) << v;
    }
}
