// NVMe drives in USB enclosures, byte by byte through the platform's storage
// service: each bridge carries an admin command in its three vendor commands
// (command out, the data phase that runs it, the completion in), refuses a
// phase out of turn and the other bridges' commands, and lets nothing else
// reach the drive; the disk shows on USB without a CD-ROM unit.
#include <cerrno>

#include "platform/enumeration.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {

namespace sense = drivesim::sense;

// SCSI commands to the drive's disk.
struct Wire {
    std::function<CommandResult(const Bytes&, Bytes&)> in;
    std::function<CommandResult(const Bytes&, const Bytes&)> out;
    std::function<CommandResult(const Bytes&)> none;
};

// The phases of one bridge, written out as each bridge's commands look.
struct Bridge {
    const char* name;
    std::function<CommandResult(Wire&, const std::array<uint8_t, 64>&)> command;
    // Runs the held command with data in (length > 0) or none.
    std::function<CommandResult(Wire&, Bytes&)> runIn;
    std::function<CommandResult(Wire&, const Bytes&)> runOut;
    // The completion entry (16 bytes).
    std::function<CommandResult(Wire&, Bytes&)> completion;
};

Bytes cdb12(uint8_t byte1) {
    return {0xA1, byte1, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
}

Bytes eaCdb(uint8_t opcode, uint8_t phase, uint8_t direction) {
    return cdb16({{0, opcode}, {1, 0x5A}, {2, phase}, {4, direction}});
}

const Bridge kBridges[] = {
    {"jmicron",
     [](Wire& d, const std::array<uint8_t, 64>& c) {
         Bytes block(512, 0);
         std::memcpy(block.data(), "NVME", 4);
         std::memcpy(block.data() + 8, c.data(), 64);
         return d.out(cdb12(0x80), block);
     },
     [](Wire& d, Bytes& data) {
         return data.empty() ? d.none(cdb12(0x81)) : d.in(cdb12(0x82), data);
     },
     [](Wire& d, const Bytes& data) { return d.out(cdb12(0x83), data); },
     [](Wire& d, Bytes& completion) {
         Bytes reply(512, 0);
         auto r = d.in(cdb12(0x8F), reply);
         if (r.good()) {
             EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "NVME");
             completion.assign(reply.begin() + 8, reply.begin() + 24);
         }
         return r;
     }},
    {"ea",
     [](Wire& d, const std::array<uint8_t, 64>& c) {
         return d.out(eaCdb(0xEA, 0x80, 1), Bytes(c.begin(), c.end()));
     },
     [](Wire& d, Bytes& data) {
         return data.empty() ? d.none(eaCdb(0xEB, 0x81, 0)) : d.in(eaCdb(0xEB, 0x81, 1), data);
     },
     [](Wire& d, const Bytes& data) { return d.out(eaCdb(0xEA, 0x81, 2), data); },
     [](Wire& d, Bytes& completion) {
         completion.assign(16, 0);
         return d.in(eaCdb(0xEB, 0x82, 0), completion);
     }},
    {"realtek",
     [](Wire& d, const std::array<uint8_t, 64>& c) {
         return d.out(cdb16({{0, 0xE5}, {3, 0xF7}}), Bytes(c.begin(), c.end()));
     },
     [](Wire& d, Bytes& data) {
         return data.empty() ? d.none(cdb16({{0, 0xE5}, {3, 0xF8}}))
                             : d.in(cdb16({{0, 0xE4}, {3, 0xF8}}), data);
     },
     [](Wire& d, const Bytes& data) {
         return d.out(cdb16({{0, 0xE5}, {3, 0xF8}}), data);
     },
     [](Wire& d, Bytes& completion) {
         completion.assign(16, 0);
         return d.in(cdb16({{0, 0xE4}, {3, 0xF9}}), completion);
     }},
};

std::array<uint8_t, 64> admin(uint8_t opcode, uint16_t id, uint32_t nsid, uint32_t cdw10,
                              uint32_t cdw11 = 0) {
    std::array<uint8_t, 64> c{};
    c[0] = opcode;
    c[2] = uint8_t(id);
    c[3] = uint8_t(id >> 8);
    putLe32(&c[4], nsid);
    putLe32(&c[40], cdw10);
    putLe32(&c[44], cdw11);
    return c;
}

// A 64 MiB NVMe drive with the generic controller behind the bridge.
drivesim::DriveSpec bridgedNvme(const std::string& bridge) {
    drivesim::DriveSpec s;
    s.serial = "NVB" + bridge;
    s.model = "Sim NVMe in a box";
    s.nvme = true;
    s.nvmeBridge = bridge;
    s.fileSystem.clear();
    s.capacityBytes = 64ull << 20;
    s.controller.family = "generic";
    return s;
}

}  // namespace

class NvmeBridge : public SimDrive {
  protected:
    drivesim::DriveSpec spec() override { return bridgedNvme("jmicron"); }
    void remake(const char* bridge) { make(bridge, bridgedNvme(bridge)); }
    Wire wire() {
        return {[this](const Bytes& c, Bytes& b) { return in(c, b); },
                [this](const Bytes& c, const Bytes& b) { return out(c, b); },
                [this](const Bytes& c) { return none(c); }};
    }
};

TEST_F(NvmeBridge, EachBridgeCarriesAdminCommandsInItsThreePhases) {
    for (const Bridge& b : kBridges) {
        SCOPED_TRACE(b.name);
        remake(b.name);
        Wire w = wire();
        // Identify Controller: the data in, the completion with its identifier.
        ASSERT_TRUE(b.command(w, admin(0x06, 0x1234, 0, 1)).good());
        Bytes id(4096, 0);
        ASSERT_TRUE(b.runIn(w, id).good());
        std::string serial = std::string("NVB") + b.name;
        serial.resize(20, ' ');
        EXPECT_EQ(std::string(id.begin() + 4, id.begin() + 24), serial);
        Bytes completion;
        ASSERT_TRUE(b.completion(w, completion).good());
        ASSERT_EQ(completion.size(), 16u);
        EXPECT_EQ(le32(completion.data() + 12), 0x1234u);  // good: no status bits

        // A command the drive refuses shows in the completion's status field.
        ASSERT_TRUE(b.command(w, admin(0x06, 7, 0, 0x55)).good());
        ASSERT_TRUE(b.runIn(w, id).good());
        ASSERT_TRUE(b.completion(w, completion).good());
        EXPECT_EQ(le32(completion.data() + 12) >> 17, 0x0002u);  // invalid field

        // Format NVM without data: the data area is erased.
        Bytes marker(512, 0xC3);
        ASSERT_TRUE(write10(2048, marker).good());
        ASSERT_TRUE(b.command(w, admin(0x80, 9, 1, 0x200)).good());
        Bytes nothing;
        ASSERT_TRUE(b.runIn(w, nothing).good());
        ASSERT_TRUE(b.completion(w, completion).good());
        EXPECT_EQ(le32(completion.data() + 12), 9u);
        Bytes back(512, 0xFF);
        ASSERT_TRUE(read10(2048, back).good());
        EXPECT_EQ(back, Bytes(512, 0));

        // Firmware Image Download with data out, then Commit: the drive runs it.
        Bytes image(4096, 0x11);
        std::memcpy(image.data(), "DRVSIMFWBRIDGE01", 16);
        ASSERT_TRUE(b.command(w, admin(0x11, 1, 0, 1023)).good());
        ASSERT_TRUE(b.runOut(w, image).good());
        ASSERT_TRUE(b.completion(w, completion).good());
        EXPECT_EQ(le32(completion.data() + 12) >> 17, 0u);
        ASSERT_TRUE(b.command(w, admin(0x10, 2, 0, 0x19)).good());
        ASSERT_TRUE(b.runIn(w, nothing).good());
        ASSERT_TRUE(b.completion(w, completion).good());
        EXPECT_EQ(le32(completion.data() + 12) >> 17, 0u);
        EXPECT_EQ(drive->info().firmwareVersion, "BRIDGE01");
    }
}

TEST_F(NvmeBridge, PhasesOutOfTurnAndOtherBridgesCommandsAreRefused) {
    for (const Bridge& b : kBridges) {
        SCOPED_TRACE(b.name);
        remake(b.name);
        Wire w = wire();
        Bytes id(4096, 0), completion;
        // No command held: neither a run nor a completion.
        EXPECT_TRUE(isCheck(b.runIn(w, id), sense::kCommandSequenceError));
        EXPECT_TRUE(isCheck(b.completion(w, completion), sense::kCommandSequenceError));
        // A completion before the run, a second run after it.
        ASSERT_TRUE(b.command(w, admin(0x06, 1, 0, 1)).good());
        EXPECT_TRUE(isCheck(b.completion(w, completion), sense::kCommandSequenceError));
        ASSERT_TRUE(b.runIn(w, id).good());
        EXPECT_TRUE(isCheck(b.runIn(w, id), sense::kCommandSequenceError));
        EXPECT_TRUE(b.completion(w, completion).good());
        // The other bridges' commands find no one to answer them.
        for (const Bridge& other : kBridges) {
            if (&other == &b) continue;
            EXPECT_TRUE(isCheck(other.command(w, admin(0x06, 1, 0, 1)), sense::kInvalidOpcode))
                << other.name;
        }
        // Nor does ATA PASS-THROUGH reach the NVMe drive behind the bridge.
        Bytes identify(512, 0);
        EXPECT_TRUE(
            isCheck(in(cdb16({{0, 0x85}, {1, 4 << 1}, {2, 0x0E}, {6, 1}, {14, 0xEC}}), identify),
                    sense::kInvalidOpcode));
    }
}

TEST_F(NvmeBridge, TheDiskIsAUsbDiskThatTakesNoNvmeCommandsOfItsOwn) {
    platform::NvmeRequest request;
    request.command[0] = 0x06;
    putLe32(&request.command[40], 1);
    Bytes id(4096, 0);
    request.direction = platform::Direction::FromDevice;
    request.data = id.data();
    request.length = uint32_t(id.size());
    EXPECT_EQ(disk->nvmeAdmin(request).systemError, ENOTTY);
    EXPECT_EQ(disk->miniport(platform::MiniportRoute::NvmeMini, id.data(), id.size(), id.size())
                  .systemError,
              ENOTSUP);

    auto disks = platform::listDisks();
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks.value.size(), 1u);  // no CD-ROM unit
    EXPECT_EQ(disks.value[0].bus, platform::DiskBus::Usb);
    EXPECT_FALSE(disks.value[0].usbDevice.empty());
    // The bridge names itself in INQUIRY.
    Bytes inquiry(36, 0);
    ASSERT_TRUE(in(cdb16({{0, 0x12}, {4, 36}}), inquiry).good());
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 23), "JMicron Generic");
}

// In an enclosure the USB device is the bridge's, with its maker's ids and
// texts: nothing of it is the product's, whose ids the suite looks for.
TEST_F(NvmeBridge, EachEnclosureShowsItsBridgesUsbDevice) {
    const struct {
        const char* bridge;
        uint16_t vendorId, productId;
        const char* manufacturer;
        const char* product;
    } cases[] = {
        {"jmicron", 0x152D, 0x0583, "JMicron", "USB to PCIE Bridge"},
        {"ea", 0x1209, 0x0001, "General", "USB NVMe Bridge"},
        {"realtek", 0x0BDA, 0x9210, "Realtek", "RTL9210"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bridge);
        ASSERT_TRUE(drive->detach());
        remake(c.bridge);
        auto topology = platform::usbTopology();
        ASSERT_TRUE(topology);
        ASSERT_EQ(topology.value.devices.size(), 1u);
        const platform::UsbDevice& u = topology.value.devices[0];
        EXPECT_EQ(u.vendorId, c.vendorId);
        EXPECT_EQ(u.productId, c.productId);
        EXPECT_EQ(u.manufacturer, c.manufacturer);
        EXPECT_EQ(u.product, c.product);
        EXPECT_EQ(u.serial, std::string("NVB") + c.bridge);
        ASSERT_EQ(u.disks.size(), 1u);
        EXPECT_FALSE(u.disks[0].cdrom);
    }
}
