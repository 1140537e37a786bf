// Which route a USB bridge's INQUIRY answer points to, and which model texts
// name the brand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/tests/fake_storage_device.h"
#include "identify/disk_information.h"
#include "identify/drive_identify.h"

using namespace glimora;

namespace {

// A 64-byte standard INQUIRY answer: vendor (8) and product (16) from byte 8,
// the vendor-specific bytes 36 and 37.
std::vector<uint8_t> Inquiry(const std::string& vendorAndProduct, uint8_t b36 = 0,
                             uint8_t b37 = 0) {
    std::vector<uint8_t> q(64, 0);
    std::memset(q.data() + 8, ' ', 28);
    std::memcpy(q.data() + 8, vendorAndProduct.data(),
                std::min<size_t>(28, vendorAndProduct.size()));
    q[36] = b36;
    q[37] = b37;
    return q;
}

}  // namespace

TEST(BridgeType, FromTheInquiryAnswer) {
    struct Case {
        const char* text;
        uint8_t b36, b37;
        uint8_t route;
    } cases[] = {
        {"JMicron Generic", 0, 0, 4},
        {"jmicron generic", 0, 0, 4},  // without regard to case
        {"General USB3.0", 0, 0, 4},
        {"Realtek RTL9210B-CG", 0, 0, 8},
        {"Tamrin  Portable SSD", 0, 0, 8},
        {"TAMRIN  pocket ssd", 0, 0, 8},
        {"Tamrin  Travel SSD", 0, 0, 8},
        {"Tamrin  Other Drive", 0, 0, 0},  // the brand's vendor alone is not enough
        {"Acme    Tamrin Box", 0, 0, 8},   // the product begins with the brand
        {"Acme    Box", 0x60, 0x23, 7},
        {"Acme    Box", '0', '5', 4},
        {"Acme    Box", 0x60, 0x24, 0},
        {"Belkara Veltro", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto q = Inquiry(c.text, c.b36, c.b37);
        EXPECT_EQ(BridgeTypeFromInquiry(q.data(), q.size()), c.route) << c.text;
    }
    // A short answer has no vendor-specific bytes to look at.
    auto q = Inquiry("Acme    Box", 0x60, 0x23);
    EXPECT_EQ(BridgeTypeFromInquiry(q.data(), 36), 0);
    EXPECT_EQ(BridgeTypeFromInquiry(q.data(), 10), 0);
}

TEST(IdentifyByRoute, TheBridgesInquiryChoosesBetweenNvmeAndAtaIdentify) {
    // Behind a USB bridge (route 0) INQUIRY asks which bridge: for the NVMe
    // bridges it names (4, 8) the drive is looked for with NVMe Identify,
    // through the 0xA1 CDBs first; for the 0xEA/0xEB bridge's answer and any
    // other with ATA IDENTIFY. A drive attached directly (1) gets no INQUIRY.
    struct Case {
        const char* what;
        uint8_t path;
        std::vector<uint8_t> inquiry;
        std::vector<uint8_t> opcodes;  // the first CDBs sent
    } cases[] = {
        {"0xA1 bridge", sealcore::kPathSat, Inquiry("JMicron Generic"), {0x12, 0xA1}},
        {"Realtek-type bridge", sealcore::kPathSat, Inquiry("Realtek RTL9210B-CG"), {0x12, 0xA1}},
        {"0xEA/0xEB bridge", sealcore::kPathSat, Inquiry("Acme    Box", 0x60, 0x23), {0x12, 0x85}},
        {"other bridge", sealcore::kPathSat, Inquiry("Belkara Veltro"), {0x12, 0x85}},
        {"attached directly", sealcore::kPathAtaDirect, Inquiry("JMicron Generic"), {0x85, 0x85}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> opcodes;
        auto fake = std::make_unique<FakeStorageDevice>();
        fake->onScsi = [&](const platform::ScsiRequest& r, size_t) {
            opcodes.push_back(r.cdb[0]);
            if (r.cdb[0] != 0x12) return transportFailure();
            std::memcpy(r.data, c.inquiry.data(), std::min(r.length, c.inquiry.size()));
            platform::ScsiResult ok;
            ok.ok = true;
            ok.transferred = r.length;
            return ok;
        };
        DriveAccess drive;
        drive.Reopen(std::move(fake));
        drive.handle.commandPath = c.path;
        DeviceEntry entry;
        entry.commandPath = c.path;
        EXPECT_FALSE(IdentifyDisk(drive, entry, "")) << c.what;
        ASSERT_GE(opcodes.size(), 2u) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(opcodes.begin(), opcodes.begin() + 2), c.opcodes) << c.what;
    }
}

TEST(BrandModel, OnlyTheWholeWordCounts) {
    struct Case {
        const char* model;
        bool brand;
    } cases[] = {
        {"Tamrin SA3 SSD 1TB", true},
        {"TAMRIN NV3", true},
        {"SSD Tamrin", true},
        {"  Tamrin  ", true},
        {"tamrin SA3", false},   // neither as written nor in capitals
        {"TamrinX SA3", false},  // inside another word
        {"SuperTamrin", false},
        {"Belkara Veltro Portable SSD", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelNamesBrand(c.model), c.brand) << c.model;
}
