// removeUsbDisk against simulated drives: the USB device that holds the drive
// detaches; numbers no device holds answer null.
#include "operation_sim_scene.h"

namespace sealcore {

namespace {

class EjectSim : public optest::OperationScene {};

TEST_F(EjectSim, DetachesTheDeviceOfTheDrive) {
    const int a = create("a", plainDrive("KRE0000000001"));
    const int b = create("b", plainDrive("KRE0000000002"));
    EXPECT_EQ(magican.removeUsbDisk(b), ErrorCodeResult(0));
    EXPECT_FALSE(open("b")->info().attached);
    EXPECT_TRUE(open("a")->info().attached);
    // Needs no selection and takes no part of the table.
    EXPECT_EQ(magican.getTargetSerialNumber(), "");
    EXPECT_EQ(magican.removeUsbDisk(a), ErrorCodeResult(0));
    EXPECT_FALSE(open("a")->info().attached);
}

TEST_F(EjectSim, NumbersNoDeviceHoldsAnswerNull) {
    const int a = create("a", plainDrive("KRE0000000001"));
    EXPECT_EQ(magican.removeUsbDisk(a + 40), "null\n");
    EXPECT_EQ(magican.removeUsbDisk(-1), "null\n");
    ASSERT_TRUE(open("a")->detach());
    EXPECT_EQ(magican.removeUsbDisk(a), "null\n");
}

}  // namespace

}  // namespace sealcore
