// What the drive or the kernel said when a command failed reaches the answer's
// trace line: the sense of a refused command, the errno of a request the
// kernel did not carry, the bridge's own status. The codes stay as they were.
#include <string>

#include "device_errors.h"
#include "device_test_support.h"
#include "operation_sim_scene.h"

namespace {

class FailureReasonSim : public optest::OperationScene {};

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
        {"sense of the refused password command",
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
            drivesim::Fault fault;
            fault.kind = c.faultKind;
            if (c.detachAfter >= 0) {
                fault.detachAfter = c.detachAfter;
            } else {
                fault.failCount = 1;
                fault.sense = c.sense;
            }
            ASSERT_TRUE(open(name)->addFault(fault));
        }
        std::string trace;
        {
            devicetest::TraceCapture capture;
            EXPECT_EQ(magican.loginDisk(c.password), ErrorCodeResult(kWrongPassword));
            trace = capture.text();
        }
        EXPECT_NE(trace.find("not unlocked (1 in a row): "), std::string::npos) << trace;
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

}  // namespace
