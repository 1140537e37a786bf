// NVMe admin commands for the NVMe routes: Identify, Get Log Page 2 and
// Format NVM.
#include <cstring>

#include "sim_fixture.h"

namespace simtest {
namespace {

Bytes command(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw11 = 0) {
    Bytes c(64, 0);
    c[0] = opcode;
    c[2] = 0x34;  // command identifier, echoed in the completion
    c[3] = 0x12;
    putLe32(&c[4], nsid);
    putLe32(&c[40], cdw10);
    putLe32(&c[44], cdw11);
    return c;
}

class Nvme : public SimDrive {
  protected:
    // Through the platform's NVMe admin command, as the NVMe routes send it.
    drivesim::NvmeResult admin(const Bytes& cmd, Bytes& data, Direction dir = Direction::In) {
        platform::NvmeRequest req;
        std::copy(cmd.begin(), cmd.end(), req.command.begin());
        req.direction = dir == Direction::In    ? platform::Direction::FromDevice
                        : dir == Direction::Out ? platform::Direction::ToDevice
                                                : platform::Direction::None;
        req.data = data.empty() ? nullptr : data.data();
        req.length = uint32_t(data.size());
        auto r = disk->nvmeAdmin(req);
        drivesim::NvmeResult out;
        out.delivered = r.systemError != ENODEV;
        out.completion = r.completion;
        EXPECT_EQ(r.ok, out.good());
        return out;
    }
};

uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

TEST_F(Nvme, IdentifyControllerNamespaceAndList) {
    Bytes ctrl(4096);
    auto r = admin(command(0x06, 0, 1), ctrl);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(0x1234u, le32(&r.completion[12]) & 0xFFFF);
    EXPECT_EQ("KRV10B07", std::string(ctrl.begin() + 64, ctrl.begin() + 72));
    EXPECT_EQ(1u, le32(&ctrl[516]));

    Bytes ns(4096);
    ASSERT_TRUE(admin(command(0x06, 1, 0), ns).good());
    EXPECT_EQ(1953525168u, le64(&ns[0]));
    EXPECT_EQ(0x80, ns[32]);
    EXPECT_EQ(9, ns[130]);

    Bytes list(4096);
    ASSERT_TRUE(admin(command(0x06, 0, 2), list).good());
    EXPECT_EQ(1u, le32(&list[0]));
    EXPECT_EQ(0u, le32(&list[4]));

    EXPECT_EQ(0x000B, admin(command(0x06, 2, 0), ns).status());  // no namespace 2
    Bytes shortBuffer(512);
    EXPECT_EQ(0x0002, admin(command(0x06, 0, 1), shortBuffer).status());
}

TEST_F(Nvme, HealthLogFollowsTheDrivesSmartValues) {
    Bytes log(512);
    // Log id 2, (512 / 4 - 1) dwords in bits 16-27.
    auto r = admin(command(0x02, 0xFFFFFFFF, 2 | (127u << 16)), log);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(311, log[1] | log[2] << 8);  // 38 degrees in kelvin
    EXPECT_EQ(100, log[3]);
    EXPECT_EQ(10, log[4]);
    EXPECT_EQ(2, log[5]);               // 98 % life left
    EXPECT_EQ(318u, le64(&log[112]));   // power cycles
    EXPECT_EQ(1312u, le64(&log[128]));  // power-on hours

    auto attrs = drivesim::defaultSmartAttributes();
    for (auto& a : attrs) {
        if (a.id == 232) a.raw = 9;
    }
    ASSERT_TRUE(drive->setSmartAttributes(attrs));
    ASSERT_TRUE(admin(command(0x02, 0xFFFFFFFF, 2 | (127u << 16)), log).good());
    EXPECT_EQ(9, log[3]);
    EXPECT_EQ(1, log[0] & 1);  // spare below threshold

    EXPECT_EQ(0x0109, admin(command(0x02, 0xFFFFFFFF, 0x7F | (127u << 16)), log).status());
    EXPECT_EQ(0x0002, admin(command(0x02, 0xFFFFFFFF, 2 | (63u << 16)), log).status());
}

TEST_F(Nvme, FormatWithUserDataEraseWipesTheDataArea) {
    Bytes pattern(512, 0x77);
    ASSERT_TRUE(write10(10, pattern).good());
    Bytes none;
    EXPECT_EQ(0x010A, admin(command(0x80, 1, 1 | 1u << 9), none, Direction::None).status());
    EXPECT_EQ(0x000B, admin(command(0x80, 3, 1u << 9), none, Direction::None).status());
    Bytes back(512);
    ASSERT_TRUE(read10(10, back).good());
    EXPECT_EQ(pattern, back);

    ASSERT_TRUE(admin(command(0x80, 1, 1u << 9), none, Direction::None).good());
    ASSERT_TRUE(read10(10, back).good());
    EXPECT_EQ(Bytes(512, 0), back);
    EXPECT_FALSE(drive->info().volume);
}

class LockedNvme : public Nvme {
  protected:
    drivesim::DriveSpec spec() override {
        drivesim::DriveSpec s;
        s.password = "pw";
        return s;
    }
};

TEST_F(LockedNvme, FormatOfALockedDriveIsDenied) {
    Bytes none;
    EXPECT_EQ(0x0286, admin(command(0x80, 1, 1u << 9), none, Direction::None).status());
    EXPECT_TRUE(drive->info().fileSystem);
}

// A handle keeps why its last SCSI or NVMe command failed, for the messages
// that name it: the errno when the request did not go through, else the
// sense (SCSI) or the completion's status field (NVMe); 0 after a success.
TEST_F(Nvme, TheHandleKeepsWhyItsLastCommandFailed) {
    platform::NvmeRequest req;
    Bytes id(4096);
    std::copy_n(command(0x06, 0, 0x55).begin(), 64, req.command.begin());  // no such CNS
    req.direction = platform::Direction::FromDevice;
    req.data = id.data();
    req.length = uint32_t(id.size());
    EXPECT_FALSE(disk->nvme(req).ok);
    EXPECT_EQ(disk->lastCommandError(), 0x0002);  // invalid field
    putLe32(&req.command[40], 1);
    EXPECT_TRUE(disk->nvme(req).ok);
    EXPECT_EQ(disk->lastCommandError(), 0);
    Bytes sector(512);
    EXPECT_FALSE(read10(uint32_t(drive->info().capacityBytes / 512), sector).good());
    EXPECT_EQ(disk->lastCommandError(), 0x052100);  // LBA out of range
    ASSERT_TRUE(drive->detach());
    EXPECT_FALSE(disk->nvme(req).ok);
    EXPECT_EQ(disk->lastCommandError(), ENODEV);
}

}  // namespace
}  // namespace simtest
