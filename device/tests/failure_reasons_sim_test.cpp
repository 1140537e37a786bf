// What the drive or the kernel said when a command failed reaches the answer's
// trace line: the sense of a refused command, the errno of a request the
// kernel did not carry, the bridge's own status. The codes stay as they were
// (an unlock the drive did not answer is its failure, not a wrong password).
#include <optional>
#include <string>
#include <vector>

#include "device/report/device_errors.h"
#include "device/transport/command_route.h"
#include "device/transport/scsi_pass_through.h"
#include "device_test_support.h"
#include "operation_sim_scene.h"

namespace sealcore {

namespace {

class FailureReasonSim : public optest::OperationScene {};

// Commands of the kind refused once with the sense, or the drive pulled at
// the first of them (detachAfter 0).
drivesim::Fault faultOf(const char* kind, drivesim::Sense sense, int detachAfter) {
    drivesim::Fault fault;
    fault.kind = kind;
    if (detachAfter >= 0) {
        fault.detachAfter = detachAfter;
    } else {
        fault.failCount = 1;
        fault.sense = sense;
    }
    return fault;
}

struct ReasonCase {
    const char* name;
    const char* faultKind;  // null: no fault
    drivesim::Sense sense;
    int detachAfter;
    const char* password;
    const char* reason;  // in the trace
};

TEST_F(FailureReasonSim, TheLoginsTraceLineSaysWhyTheDriveStayedLocked) {
    const ReasonCase cases[] = {
        {"sense of the failed password command",
         "password",
         {0x03, 0x11, 0x00},
         -1,
         "right",
         "sense 03/11/00"},
        {"errno of a drive pulled at the password command",
         "password",
         {},
         0,
         "right",
         "No such device (errno 19)"},
        {"the bridge's status says locked", nullptr, {}, -1, "wrong", "its status says locked"},
    };
    int i = 0;
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A drive of its own each: the wrong passwords are counted per drive.
        const std::string name = "p" + std::to_string(++i);
        const int n = create(name, protectedDrive("KRE000000000" + std::to_string(i), "right"));
        select(n);
        if (c.faultKind) {
            ASSERT_TRUE(open(name)->addFault(faultOf(c.faultKind, c.sense, c.detachAfter)));
        }
        // Only the drive's own refusal is a wrong password; a command it did
        // not answer is its failure, not counted.
        const bool refused = c.faultKind == nullptr;
        std::string trace;
        {
            devicetest::TraceCapture capture;
            EXPECT_EQ(magican.loginDisk(c.password),
                      ErrorCodeResult(refused ? kWrongPassword : kStatusReadFailed));
            trace = capture.text();
        }
        EXPECT_NE(trace.find(refused ? "not unlocked (1 in a row): "
                                     : "did not answer the unlock (not counted): "),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
    }
}

TEST_F(FailureReasonSim, TheStatusAnswersTraceLineCarriesTheSense) {
    const int n = create("p", protectedDrive("KRE0000000001", "right"));
    select(n);
    drivesim::Fault fault;
    fault.kind = "status";
    fault.failCount = 1;
    fault.sense = {0x04, 0x44, 0x00};
    ASSERT_TRUE(open("p")->addFault(fault));
    devicetest::TraceCapture capture;
    EXPECT_EQ(magican.getDiskStatus(), ErrorCodeResult(kStatusReadFailed));
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("getDiskStatus: drive " + std::to_string(n)), std::string::npos) << trace;
    EXPECT_NE(trace.find("sense 04/44/00"), std::string::npos) << trace;
}

TEST_F(FailureReasonSim, TheRenamesTraceLineCarriesTheSense) {
    const int n = create("p", plainDrive("KRE0000000001"));
    select(n);
    drivesim::Fault fault;
    fault.kind = "password";
    fault.failCount = 1;
    fault.sense = {0x05, 0x24, 0x00};
    ASSERT_TRUE(open("p")->addFault(fault));
    devicetest::TraceCapture capture;
    EXPECT_EQ(magican.modifyDevName("Holiday"), ErrorCodeResult(kRenameFailed));
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("did not take the name: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("sense 05/24/00"), std::string::npos) << trace;
}

// A drive that refuses the firmware download on an ATA route or behind an
// NVMe bridge: the failure names what refused it, where it gave the code of
// whatever command the handle had sent last (none on a bridge: 0).
TEST_F(FailureReasonSim, ARefusedFirmwareDownloadSaysWhy) {
    struct Case {
        const char* what;
        uint8_t path;
        const char* bridge;  // of an NVMe drive in a USB enclosure; null: a SATA drive
        std::optional<drivesim::Fault> fault;
        const char* message;
    };
    const Case cases[] = {
        {"refused through SAT", kPathSat, nullptr, faultOf("download", {0x05, 0x24, 0x00}, -1),
         "send download code cmd error, errcode:5: SCSI 0x85 on f1: sense 05/24/00"},
        {"refused directly", kPathAtaDirect, nullptr, faultOf("download", {0x04, 0x44, 0x00}, -1),
         "send download code cmd error, errcode:5: SCSI 0x85 on f2: sense 04/44/00"},
        {"pulled", kPathSat, nullptr, faultOf("download", {}, 0),
         "send download code cmd error, errcode:19: SCSI 0x85 on f3: No such device (errno 19)"},
        {"a slot the drive will not commit to", kPathJMicron, "jmicron", std::nullopt,
         "DownloadScanCode-->Send active cmd error, errcode=5: NVMe 0x10 on f4: status 1/06"},
    };
    const std::vector<uint8_t> image(4096, 0x5A);
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(++i);
        drivesim::DriveSpec spec = plainDrive("KRE000000000" + std::to_string(i));
        spec.controller.family = "generic";
        if (c.bridge) {
            spec.nvme = true;
            spec.nvmeBridge = c.bridge;
            spec.controller.firstSlotReadOnly = true;  // the commit to slot 1 is refused
        } else {
            spec.sata = true;
        }
        const int n = create(name, spec);
        auto disk = OpenPhysicalDrive(n);
        ASSERT_TRUE(disk);
        if (c.fault) {
            ASSERT_TRUE(open(name)->addFault(*c.fault));
        }
        const DriveHandle h{disk.get(), disk.get(), c.path, 30};
        const platform::Status s =
            RouteFor(c.path).downloadFirmware(h, image.data(), image.size(), true, 0);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.message, c.message);
    }
}

}  // namespace

}  // namespace sealcore
