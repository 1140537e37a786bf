// The 9343 family against simulated Maxiotek controllers: the controller code
// told from IDENTIFY and the information sector with its authorisation, and
// updates through the standard microcode download of a prepared image.
#include <gtest/gtest.h>

#include <fstream>

#include "bytes/order.h"
#include "controller_scene.h"
#include "families/private_cmd_9343.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "table/device_table.h"

using namespace glimora;
using namespace glimoratest;

namespace {

constexpr uint32_t kConstant = 0x1A2B3C4D;

// The controller's scrambler, forward: the inverse of DescrambleBlock.
void Scramble(uint32_t seed, uint8_t* block) {
    const int32_t s = int32_t(seed);
    const uint32_t mix = kConstant ^ uint32_t(s >> 4) ^ (seed << 13) ^ (seed << 27) ^
                         uint32_t(s >> 19);
    bytes::putLe32(block, bytes::le32(block) ^ seed);
    for (int i = 1; i < 512; ++i) {
        bytes::putLe32(block + 4 * i,
                       bytes::le32(block + 4 * i) ^ bytes::le32(block + 4 * (i - 1)) ^ mix);
    }
}

std::vector<uint8_t> Image9343(size_t size, const std::string& info) {
    auto image = FirmwareImage(size, "V2.00.00");
    std::memset(image.data() + 5392, 0, 64);
    std::memcpy(image.data() + 5392, info.data(), info.size());
    return image;
}

// What the drive must run: the stamp (byte pairs swapped) and the sum byte.
std::vector<uint8_t> Prepared(std::vector<uint8_t> image) {
    std::memcpy(image.data() + 4238, "ER0V0020", 8);  // "REV00002", pairs swapped
    uint8_t sum = 0;
    for (size_t i = 0; i + 2 < image.size(); ++i) sum = uint8_t(sum + image[i]);
    image.back() = uint8_t(-sum);
    image.resize((image.size() + 511) / 512 * 512, 0);
    return image;
}

}  // namespace

class Family9343 : public ControllerScene {
  protected:
    Family9343() {
        platform::keys::set("FamilyTag7", "TMX343");
        platform::keys::set("FamilyTag9", "TMX102");
        platform::keys::set("FamilyTag1202E", "TAGE5");
        platform::keys::set("MaxioInfoKey", "Test-Maxio-Key");
        platform::keys::set("MaxioScramblerConstant", "1a2b3c4d");
    }
    int Create(const std::string& name, const std::string& tag, const std::string& model = {}) {
        auto s = ControllerDrive(false, tag, "SN9343" + name);
        s.controller.family = "f9343";
        if (!model.empty()) s.model = model;
        return create(name, s);
    }
    std::filesystem::path Work() const { return root().parent_path(); }
};

TEST_F(Family9343, TellsTheControllerCode) {
    struct Case {
        const char* tag;
        const char* model;
        uint8_t path;
        bool accepted;
        uint8_t code;
    } cases[] = {
        {"7", "", kPathSat, true, 7},
        {"9", "", kPathAtaDirect, true, 9},
        {"17", "", kPathSat, true, 17},
        {"8", "", kPathSat, true, 8},
        {"7", "Generi Loader SATA Device", kPathSat, false, 0},
        {"7", "", kPathNvmeStorage, false, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const std::string name = "a" + std::to_string(i++);
        auto disk = openDisk(Create(name, c.tag, c.model), c.path);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
        EXPECT_EQ(entry.controllerCode, c.code);
    }
}

TEST_F(Family9343, UpdatesWithThePreparedImage) {
    struct Case {
        const char* tag;
        const char* entryTag;
        const char* info;
        bool scrambled;
    } cases[] = {
        {"9", "TMX102", "TMX102 image SIMFW-01", false},
        {"7", "TMX343", "TMX343 image SIMFW-01", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string name = "u" + std::to_string(i++);
        const int number = Create(name, c.tag);
        auto disk = openDisk(number, kPathSat);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        disk.handle.controllerCode = entry.controllerCode;
        // An odd size: the sum byte is the last, the one before it outside the sum.
        const auto plain = Image9343(c.scrambled ? 0x20801 : 20001, c.info);
        auto sent = plain;
        if (c.scrambled) {
            bytes::putLe32(sent.data() + 0x1FFF0, 0x80000001u);  // a seed with the sign bit
            auto expectedPlain = sent;
            Scramble(0x80000001u, sent.data() + 0x20000);
            EntrySpec e;
            e.tag = c.entryTag;
            e.images = {sent};
            PackageSpec spec;
            spec.entries = {e};
            EXPECT_EQ(family.updateFirmware(disk.handle,
                                            WritePackage(Work() / (name + ".bin"), spec).wstring(),
                                            "", {}, number),
                      255);
            EXPECT_EQ(ReadFile(open(name)->folder() / "firmware.bin"), Prepared(expectedPlain));
        } else {
            EntrySpec e;
            e.tag = c.entryTag;
            e.images = {sent};
            PackageSpec spec;
            spec.entries = {e};
            std::vector<int> progress;
            EXPECT_EQ(family.updateFirmware(disk.handle,
                                            WritePackage(Work() / (name + ".bin"), spec).wstring(),
                                            "", [&](int, int p) { progress.push_back(p); }, number),
                      255);
            EXPECT_EQ(progress.front(), 0);
            EXPECT_EQ(progress.back(), 100);
            EXPECT_EQ(ReadFile(open(name)->folder() / "firmware.bin"), Prepared(plain));
        }
        EXPECT_EQ(open(name)->info().firmwareVersion, "V2.00.00");
    }
}

TEST_F(Family9343, RefusedImagesSendNothing) {
    const int number = Create("r", "9");
    struct Case {
        const char* name;
        uint8_t result;
        std::function<void(EntrySpec&)> change;
    } cases[] = {
        {"image of another family", 1,
         [](EntrySpec& e) { e.images = {Image9343(20000, "TMX343 image SIMFW-01")}; }},
        {"image of another firmware", 1,
         [](EntrySpec& e) { e.images = {Image9343(20000, "TMX102 image OTHERFW1")}; }},
        {"image too short", 1, [](EntrySpec& e) { e.images = {Pattern(3000, 1)}; }},
        {"other version", 8, [](EntrySpec& e) { e.sources = {"V0.01.00"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = openDisk(number, kPathSat);
        CPrivateCMD9343 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        EntrySpec e;
        e.tag = "TMX102";
        e.images = {Image9343(20000, "TMX102 image SIMFW-01")};
        c.change(e);
        PackageSpec spec;
        spec.entries = {e};
        takeLog("r");
        EXPECT_EQ(family.updateFirmware(disk.handle, WritePackage(Work() / "r.bin", spec).wstring(),
                                        "", {}, number),
                  c.result);
        for (const auto& line : takeLog("r")) EXPECT_NE(Field(line, 0), "download") << line;
        EXPECT_EQ(open("r")->info().firmwareVersion, "V1.20.00");
    }
}
