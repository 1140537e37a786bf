// The generic vendor controller of SATA and NVMe drives, byte by byte: what
// it refuses, how its exchange holds to its tag, and the statuses of the
// NVMe firmware commit.
#include <gtest/gtest.h>

#include "drivesim/tea.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {

constexpr char kTag[] = "TSIM02";
constexpr char kAuthKey[] = "Sim-Auth-Key-16!";

drivesim::DriveSpec controllerDrive(bool nvme) {
    drivesim::DriveSpec s;
    s.serial = nvme ? "NVSIM0001" : "SASIM0001";
    s.sata = !nvme;
    s.nvme = nvme;
    s.fileSystem.clear();
    s.controller.family = "generic";
    s.controller.tag = nvme ? "2" : "1";
    s.controller.tagText = kTag;
    s.controller.authKeyText = kAuthKey;
    return s;
}

// An NVMe admin command with its opcode and dwords 10-15.
std::array<uint8_t, 64> nvme(uint8_t opcode, std::initializer_list<uint32_t> cdw = {}) {
    std::array<uint8_t, 64> c{};
    c[0] = opcode;
    size_t at = 40;
    for (uint32_t v : cdw) {
        putLe32(&c[at], v);
        at += 4;
    }
    return c;
}

// ATA PASS-THROUGH(16) of a vendor command: sub-code in LBA 32-39, 48-bit.
Bytes vendorCdb(uint8_t command, uint8_t sub, uint32_t low, uint8_t sectors) {
    const bool in = command == 0xFC;
    return cdb16({{0, 0x85},
                  {1, uint8_t((in ? 4 : 5) << 1 | 1)},
                  {2, uint8_t(in ? 0x0E : 0x06)},
                  {4, 0xD0},
                  {6, sectors},
                  {7, uint8_t(low >> 24)},
                  {8, uint8_t(low)},
                  {9, sub},
                  {10, uint8_t(low >> 8)},
                  {12, uint8_t(low >> 16)},
                  {13, 0xE0},
                  {14, command}});
}

class ControllerPersonality : public ::testing::Test {
  protected:
    std::unique_ptr<drivesim::Drive> make(const std::string& name, drivesim::DriveSpec spec) {
        std::string error;
        EXPECT_TRUE(drivesim::createDrive(root.path(), name, spec, &error)) << error;
        return drivesim::Drive::open(root.path(), name);
    }

    // Authorises an NVMe drive: the key enciphered under itself, with 0xFD/0xA5.
    bool authorise(drivesim::Drive& d) {
        Bytes sector(512, 0);
        std::memcpy(sector.data(), kAuthKey, 16);
        drivesim::TeaKey key;
        std::memcpy(key.data(), kAuthKey, 16);
        drivesim::teaEncrypt(sector.data(), 16, key);
        auto c = nvme(0xFD, {128, 0, 0, 0, 0, 0xA5});
        return d.nvmeAdmin(c.data(), Direction::Out, sector.data(), 512).good();
    }

    TestFolder root;
};

}  // namespace

TEST_F(ControllerPersonality, AControllerDriveIsNoUsbBridge) {
    auto d = make("sata", controllerDrive(false));
    // The SM2320's own commands find no bridge to answer them.
    Bytes info(512);
    auto r = d->scsi(Lun::Data, cdb16({{0, 0xA1}, {13, 8}, {15, 0x02}}).data(), 16, Direction::In,
                     info.data(), info.size());
    EXPECT_TRUE(isCheck(r, drivesim::sense::kInvalidOpcode));
    // Its vendor commands want the vendor's key in the features register.
    Bytes cdb = vendorCdb(0xFC, 0xA1, 0, 1);
    cdb[4] = 0x00;
    r = d->scsi(Lun::Data, cdb.data(), 16, Direction::In, info.data(), info.size());
    EXPECT_TRUE(isCheck(r, drivesim::sense::kAtaAborted));
    cdb = vendorCdb(0xFC, 0xA1, 0, 1);
    r = d->scsi(Lun::Data, cdb.data(), 16, Direction::In, info.data(), info.size());
    EXPECT_TRUE(r.good());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.data()), 6), kTag);
    // Nothing but the information and the authorisation before authorising.
    cdb = vendorCdb(0xFC, 0xD2, 1024, 1);
    r = d->scsi(Lun::Data, cdb.data(), 16, Direction::In, info.data(), info.size());
    EXPECT_TRUE(isCheck(r, drivesim::sense::kAtaAborted));

    // Commands of other families' own are not the generic controller's.
    Bytes setFeatures = cdb16({{0, 0x85}, {1, 0x06}, {4, 0xDA}, {6, 0x41}, {13, 0xE0}, {14, 0xEF}});
    r = d->scsi(Lun::Data, setFeatures.data(), 16, Direction::None, nullptr, 0);
    EXPECT_TRUE(isCheck(r, drivesim::sense::kAtaAborted));

    // A drive that lacks its tag text (no keys file entry) answers nothing.
    auto bare = controllerDrive(true);
    bare.controller.tagText.reset();
    auto n = make("bare", bare);
    auto c = nvme(0xFE, {128, 0, 0, 0, 0, 0xA1});
    EXPECT_FALSE(n->nvmeAdmin(c.data(), Direction::In, info.data(), 512).good());
    Bytes page(4096);
    auto log = nvme(0x02, {0xC1 | 1023u << 16});
    EXPECT_EQ(n->nvmeAdmin(log.data(), Direction::In, page.data(), page.size()).status(), 0x0109);
}

TEST_F(ControllerPersonality, TheExchangeReplyHoldsToItsTag) {
    auto d = make("nvme", controllerDrive(true));
    ASSERT_TRUE(authorise(*d));
    Bytes request(512, 0);
    request[0] = 0x05;  // flash parameters
    auto send = nvme(0xFD, {128, 0, 0, 0, 0x1234, 0x50});
    ASSERT_TRUE(d->nvmeAdmin(send.data(), Direction::Out, request.data(), 512).good());
    Bytes reply(1024);
    auto wrong = nvme(0xFE, {256, 0, 0, 0, 0x4321, 0x50});
    EXPECT_FALSE(d->nvmeAdmin(wrong.data(), Direction::In, reply.data(), reply.size()).good());
    // The request is spent: not even its own tag gets a reply now.
    auto right = nvme(0xFE, {256, 0, 0, 0, 0x1234, 0x50});
    EXPECT_FALSE(d->nvmeAdmin(right.data(), Direction::In, reply.data(), reply.size()).good());
    ASSERT_TRUE(d->nvmeAdmin(send.data(), Direction::Out, request.data(), 512).good());
    // A reply of the wrong size is refused as well.
    auto shortReply = nvme(0xFE, {128, 0, 0, 0, 0x1234, 0x50});
    EXPECT_FALSE(d->nvmeAdmin(shortReply.data(), Direction::In, reply.data(), 512).good());
    ASSERT_TRUE(d->nvmeAdmin(send.data(), Direction::Out, request.data(), 512).good());
    ASSERT_TRUE(d->nvmeAdmin(right.data(), Direction::In, reply.data(), reply.size()).good());
    EXPECT_EQ(le32(reply.data() + 512), 0u);  // the status sector comes last
}

TEST_F(ControllerPersonality, FirmwareCommitStatuses) {
    auto spec = controllerDrive(true);
    spec.controller.activateWithoutReset = false;
    spec.controller.firmwareSlots = 2;
    auto d = make("nvme", spec);
    const std::string before = d->info().firmwareVersion;
    auto commitStatus = [&d](uint32_t cdw10) {
        auto c = nvme(0x10, {cdw10});
        return d->nvmeAdmin(c.data(), Direction::None, nullptr, 0).status();
    };
    EXPECT_EQ(commitStatus(0x09), 0x0107);           // nothing downloaded
    EXPECT_EQ(commitStatus(0x03 | 1 << 3), 0x0106);  // slot 3 of 2
    Bytes image(4096, 0x11);
    std::memcpy(image.data(), "DRVSIMFWV7.00.00", 16);
    auto download = nvme(0x11, {1023, 0});
    ASSERT_TRUE(d->nvmeAdmin(download.data(), Direction::Out, image.data(), image.size()).good());
    // Out of order: refused, and the image is dropped.
    auto gap = nvme(0x11, {1023, 2048});
    EXPECT_EQ(d->nvmeAdmin(gap.data(), Direction::Out, image.data(), image.size()).status(),
              0x0114);
    ASSERT_TRUE(d->nvmeAdmin(download.data(), Direction::Out, image.data(), image.size()).good());
    // Activation at once needs a reset on this controller.
    EXPECT_EQ(commitStatus(0x19), 0x010B);
    EXPECT_EQ(d->info().firmwareVersion, before);
    ASSERT_TRUE(d->detach());
    ASSERT_TRUE(d->attach());
    EXPECT_EQ(d->info().firmwareVersion, "V7.00.00");
    EXPECT_EQ(d->info().firmwareImageBytes, 4096u);
}

TEST_F(ControllerPersonality, SpecsThatMakeNoDrive) {
    auto usb = controllerDrive(false);
    usb.sata = false;
    std::string error;
    EXPECT_FALSE(drivesim::createDrive(root.path(), "a", usb, &error));
    auto both = controllerDrive(true);
    both.sata = true;
    EXPECT_FALSE(drivesim::createDrive(root.path(), "b", both, &error));
    auto longKey = controllerDrive(true);
    longKey.controller.authKeyText = "seventeen-chars!!";
    EXPECT_FALSE(drivesim::createDrive(root.path(), "c", longKey, &error));
    auto badId = controllerDrive(true);
    badId.controller.flashId = "2CC3";
    EXPECT_FALSE(drivesim::createDrive(root.path(), "d", badId, &error));
}

// DOWNLOAD MICROCODE with offsets (ATA PASS-THROUGH(12)): count = the sectors
// and LBA = their offset in sectors, in the fields the ATA standard has for
// them (block count in the count register, high byte in LBA 7:0; buffer
// offset in LBA 23:8). The offset written where the count's high byte goes is
// a count the data phase does not match: refused.
TEST_F(ControllerPersonality, MicrocodePiecesAreReadFromTheStandardFields) {
    auto d = make("sata", controllerDrive(false));
    auto piece = [&](uint8_t count, uint32_t lba, Bytes& data) {
        const uint8_t c[12] = {
            0xA1, 5 << 1, 0x06, 0x03, count, uint8_t(lba), uint8_t(lba >> 8), uint8_t(lba >> 16),
            0xE0, 0x92,   0,    0};
        return d->scsi(Lun::Data, c, sizeof c, Direction::Out, data.data(), data.size());
    };
    Bytes first(8 * 512, 0x11), second(8 * 512, 0x22), last(4 * 512, 0x33);
    ASSERT_TRUE(piece(8, 0, first).good());
    EXPECT_TRUE(isCheck(piece(8, 8, second), drivesim::sense::kAtaAborted));
    ASSERT_TRUE(piece(8, 0, first).good());  // a refused piece drops the image: again from 0
    ASSERT_TRUE(piece(8, 8 << 8, second).good());
    ASSERT_TRUE(piece(4, 16 << 8, last).good());
    const uint8_t activate[12] = {0xA1, 3 << 1, 0x00, 0x0F, 0, 0, 0, 0, 0xE0, 0x92, 0, 0};
    ASSERT_TRUE(d->scsi(Lun::Data, activate, sizeof activate, Direction::None, nullptr, 0).good());
    Bytes expected(20 * 512, 0x11);
    std::fill(expected.begin() + 8 * 512, expected.begin() + 16 * 512, 0x22);
    std::fill(expected.begin() + 16 * 512, expected.end(), 0x33);
    std::ifstream in(d->folder() / "firmware.bin", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              expected);
}
