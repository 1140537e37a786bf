// The drive table: ownership of entries, volumes and family objects, its
// limits, and what the identification writes into an entry.
#include "table/device_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bytes/order.h"
#include "table/entry_identity.h"

using namespace glimora;

namespace {

// A family object that counts its own destruction.
class CountedFamily : public sealcore::CPrivateCmd {
  public:
    // Holds a reference, so the counter must outlive every object made with it.
    explicit CountedFamily(int& destroyed) : destroyed_(destroyed) {}
    ~CountedFamily() override { ++destroyed_; }

  private:
    int& destroyed_;
};

// Writes text as an ATA answer holds it: padded with blanks to bytes, then each pair swapped;
// "V1.2" at word 23 puts '1','V','2','.' in bytes 46 to 49.
void PutAtaText(uint8_t* id, int firstWord, const std::string& text, size_t bytes) {
    std::string s = text;
    s.resize(bytes, ' ');
    for (size_t i = 0; i < bytes; i += 2) {
        id[2 * firstWord + i] = uint8_t(s[i + 1]);
        id[2 * firstWord + i + 1] = uint8_t(s[i]);
    }
}

}  // namespace

// Fills all 16 slots, each entry owning a family and one volume, so every family destruction below
// can be counted.
TEST(DeviceTable, OwnsEntriesVolumesAndFamilies) {
    int destroyed = 0;
    {
        DeviceTable table;
        EXPECT_EQ(table.count(), 0);
        EXPECT_EQ(table.at(0), nullptr);
        for (int i = 0; i < DeviceTable::kSlots; ++i) {
            auto entry = std::make_unique<glimora::DeviceEntry>();
            entry->physicalNumber = 10 + i;
            entry->family = std::make_unique<CountedFamily>(destroyed);
            ASSERT_TRUE(entry->AddVolume(VolumeRecord{}));
            ASSERT_TRUE(table.append(std::move(entry)));
        }
        // A 17th disk finds no room; its family object goes with it.
        auto extra = std::make_unique<glimora::DeviceEntry>();
        extra->family = std::make_unique<CountedFamily>(destroyed);
        EXPECT_FALSE(table.append(std::move(extra)));
        // The refused entry and its family are destroyed as soon as append returns.
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(table.count(), 16);
        // Entry i has physical number 10 + i, so number 12 lies in slot 2.
        EXPECT_EQ(table.findByNumber(12), 2);
        EXPECT_EQ(table.findByNumber(99), -1);
        EXPECT_EQ(table.at(16), nullptr);
        EXPECT_EQ(table.at(-1), nullptr);

        table.Clear();
        // Clearing destroys the 16 held families, 1 + 16 = 17.
        EXPECT_EQ(destroyed, 17);
        EXPECT_EQ(table.count(), 0);
        auto again = std::make_unique<glimora::DeviceEntry>();
        again->family = std::make_unique<CountedFamily>(destroyed);
        ASSERT_TRUE(table.append(std::move(again)));
        EXPECT_NE(table.at(0), nullptr);
    }
    EXPECT_EQ(destroyed, 18);  // the table's destruction clears it
}

TEST(DeviceTable, EntryStartsZeroAndHoldsAtMost32Volumes) {
    glimora::DeviceEntry entry;
    EXPECT_EQ(entry.valid, 0);
    EXPECT_EQ(entry.totalSectors, 0u);
    EXPECT_EQ(entry.family, nullptr);
    EXPECT_TRUE(entry.model.empty());
    // Empty records still take a slot, so the 33rd is refused.
    for (size_t i = 0; i < glimora::DeviceEntry::kMaxVolumes; ++i) ASSERT_TRUE(entry.AddVolume({}));
    EXPECT_FALSE(entry.AddVolume({}));
    EXPECT_EQ(entry.VolumeCount(), 32);

    entry.commandPath = sealcore::kPathNvmeMini;
    entry.controllerCode = 6;
    // A null device is enough here: only the copied route and controller code are checked.
    const sealcore::DriveHandle h = entry.Handle(nullptr);
    EXPECT_EQ(h.commandPath, sealcore::kPathNvmeMini);
    EXPECT_EQ(h.controllerCode, 6);
}

TEST(EntryIdentity, AtaIdentifyFillsTheEntry) {
    struct Link {
        uint16_t w77, w76;
        const wchar_t* current;
        const wchar_t* supported;
    } links[] = {
        {0x0006, 0x000E, L"SATA3(600)", L"SATA3(600)"},
        {0x0004, 0x0006, L"SATA2(300)", L"SATA2(300)"},
        {0x0002, 0x0002, L"SATA(150)", L"SATA1(150)"},
        {0x0000, 0x0000, L"Unknown", L"Unknown"},
    };
    for (const auto& l : links) {
        uint8_t id[512] = {};
        // The two leading blanks must be trimmed from the serial.
        PutAtaText(id, 10, "  SN123456789", 20);
        PutAtaText(id, 23, "V1.2", 8);
        PutAtaText(id, 27, "Tamrin SA3 SSD 1TB", 40);
        // 1953525168 sectors written at byte 200, words 100 to 103.
        bytes::putLe64(id + 200, 1953525168);
        bytes::putLe16(id + 2 * 77, l.w77);
        bytes::putLe16(id + 2 * 76, l.w76);
        // Bit 2 (0x04) is clear in 0x002B, so the drive must read as not locked.
        bytes::putLe16(id + 2 * 128, 0x002B);  // supported, enabled, frozen, enhanced
        // The erase times are kept as read, top bit included.
        bytes::putLe16(id + 2 * 89, 0x8005);
        bytes::putLe16(id + 2 * 90, 7);
        // Only bit 0 of word 85 is read; 0x4069 has it set.
        bytes::putLe16(id + 2 * 85, 0x4069);
        glimora::DeviceEntry e;
        FillFromAtaIdentify(e, id);
        EXPECT_EQ(e.serialNumber, "SN123456789");
        EXPECT_EQ(e.firmwareVersion, "V1.2");
        EXPECT_EQ(e.model, "Tamrin SA3 SSD 1TB");
        EXPECT_EQ(e.totalSectors, 1953525168u);
        EXPECT_EQ(e.currentLink, l.current);
        EXPECT_EQ(e.supportedLink, l.supported);
        EXPECT_EQ(e.securitySupported, 1);
        EXPECT_EQ(e.securityEnabled, 1);
        EXPECT_EQ(e.securityLocked, 0);
        EXPECT_EQ(e.securityFrozen, 1);
        EXPECT_EQ(e.enhancedEraseSupported, 1);
        EXPECT_EQ(e.normalEraseTime, 0x8005);
        EXPECT_EQ(e.enhancedEraseTime, 7);
        EXPECT_EQ(e.smartEnabled, 1);
    }
}

TEST(EntryIdentity, NvmeIdentifyFillsTheTexts) {
    uint8_t id[4096] = {};
    // The serial's six trailing blanks must be trimmed, and the model's 40 bytes are filled with
    // blanks after its 18 characters.
    std::memcpy(id + 4, "S3EVNX0M123456      ", 20);
    std::memcpy(id + 24, "Tamrin NV3 SSD 1TB", 18);
    std::memset(id + 42, ' ', 22);
    std::memcpy(id + 64, "3.7.J.CO", 8);
    glimora::DeviceEntry e;
    FillFromNvmeIdentify(e, id);
    EXPECT_EQ(e.serialNumber, "S3EVNX0M123456");
    EXPECT_EQ(e.model, "Tamrin NV3 SSD 1TB");
    EXPECT_EQ(e.firmwareVersion, "3.7.J.CO");
}

// The file-system name is cut to 8 characters while the sizes divide exactly: 4,096,000 / 4096 =
// 1000 sectors and 1,024,000 / 4096 = 250 free.
TEST(EntryIdentity, VolumeRecordKeepsItsSizesWhenTheNameIsLong) {
    platform::VolumeInfo v;
    v.mountPoint = "/media/user/DATA";
    v.fsType = "verylongfsname";
    v.bytesPerSector = 4096;
    v.sizeBytes = 4096ull * 1000;
    v.freeBytes = 4096ull * 250;
    v.holdsSystem = true;
    const VolumeRecord r = VolumeFromSystem(v);
    // The mount point without a slash gets one appended.
    EXPECT_EQ(r.root, "/media/user/DATA/");
    EXPECT_EQ(r.fileSystem, "verylong");
    EXPECT_EQ(r.bytesPerSector, 4096);
    EXPECT_EQ(r.totalSectors, 1000u);
    EXPECT_EQ(r.freeSectors, 250u);
    EXPECT_EQ(r.systemVolume, 1);
}
