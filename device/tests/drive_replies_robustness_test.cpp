// Mutated drive replies: the bridge's information and status blocks (the
// drive name among them), SMART data and thresholds, the NVMe health log,
// IDENTIFY texts, Identify Namespace data and sense data. Each reader either
// refuses the reply or gives a result within its field's bounds. Fixed seeds.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

#include "byte_mutator.h"
#include "device/bridge/bridge_commands.h"
#include "device/operations/erase.h"
#include "device/service/drive_report.h"
#include "device/service/smart_report.h"
#include "device/smart/smart_attribute_table.h"
#include "device/wire/ata_commands.h"
#include "device/wire/bridge_blocks.h"
#include "device/wire/nvme_commands.h"
#include "fake_storage_device.h"

namespace sealcore {

namespace {

using mutate::Bytes;
using mutate::Rng;

// A reply of a fixed size: mutations that change the length are undone
// (the transport hands over exactly the buffer), the bytes stay mutated.
Bytes mutateFixed(Rng& rng, const Bytes& base, const std::vector<size_t>& fields = {}) {
    Bytes b = base;
    mutate::mutate(rng, b, fields, base.size());
    // The mutator may grow or shrink the copy. Resizing back to the base size cuts any growth and
    // pads any shrink with a filler that rng.chance(50) picks on each call, so tails of zeros and
    // tails of 0xFF both get exercised.
    b.resize(base.size(), rng.chance(50) ? 0x00 : 0xFF);
    return b;
}

// Well-formed UTF-8 without overlong forms or surrogates.
bool validUtf8(const std::string& s) {
    // The index is the number of continuation bytes, and each entry is the smallest code point
    // that length may encode. Anything lower is an overlong form: C0 80 decodes to 0 with one
    // continuation byte, and 0 < 0x80 refuses it.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte fixes how many continuation bytes follow. A stray continuation byte
        // (10xxxxxx) or a lead of F8 and above lands on 4 and is refused on the next line.
        const size_t extra = c < 0x80         ? 0
                             : (c >> 5) == 6  ? 1
                             : (c >> 4) == 14 ? 2
                             : (c >> 3) == 30 ? 3
                                              : 4;
        // This also refuses a sequence cut off by the end of the string, since its last
        // continuation byte would sit at i + extra, outside s.
        if (extra == 4 || i + extra >= s.size()) return false;
        // The lead keeps 7, 5, 4 or 3 payload bits as extra goes from 0 to 3. For E2 82 AC the
        // mask 0x0F leaves 0x2, and two six-bit steps give 0x82, then 0x20AC.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Besides overlong forms, this refuses code points past U+10FFFF and surrogates D800 to
        // DFFF encoded directly.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += 1 + extra;
    }
    return true;
}

Bytes validInfoBlock() {
    Bytes b(sizeof(BridgeInfoBlock), 0);
    // The text fills bytes 0 to 11, and byte 12 stays zero between it and the version text at 13
    // to 20.
    std::memcpy(b.data(), "SM2320-CFWXX", 12);
    std::memcpy(b.data() + 13, "V2.04.03", 8);
    // Sixteen distinct bytes 0x11, 0x22 and onward; the sixteenth wraps to 0x10 in uint8_t.
    for (size_t i = 0; i < 16; ++i) b[128 + i] = uint8_t(0x11 * (i + 1));
    bytes::putLe32(b.data() + 144, 1);
    b[436] = '1';
    b[511] = 'Z';
    return b;
}

Bytes validStatusBlock() {
    Bytes b(sizeof(DriveStatusBlock), 0);
    bytes::putLe32(b.data(), kStatusMagic);
    b[9] = 1;
    b[10] = 1;
    // Mixes one-, two- and three-byte UTF-8 characters with a character that UTF-16 stores as a
    // surrogate pair, 13 units in all.
    const char16_t name[] = u"Portable \u00e9\u4e2d\U0001F600";
    // Units are written little-endian from offset 44. The literal's terminator ends the loop, and
    // the zeroed buffer leaves a zero unit after the thirteenth.
    for (size_t i = 0; name[i]; ++i) {
        b[44 + 2 * i] = uint8_t(name[i]);
        b[44 + 2 * i + 1] = uint8_t(name[i] >> 8);
    }
    return b;
}

TEST(DriveReplyMutations, BridgeInformationBlock) {
    const Bytes base = validInfoBlock();
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Rng rng(seed);
        const Bytes b = mutateFixed(rng, base, {0, 4, 8, 13, 17, 144, 436, 508});
        BridgeInfoBlock info;
        // The struct is filled exactly as a transport reply would fill it, so each reader sees
        // only the block's own bytes.
        std::memcpy(&info, b.data(), sizeof info);
        const std::string version = BridgeFirmwareVersion(info);
        // Whatever the mutated bytes hold, the version fits in its field and carries no NUL byte.
        EXPECT_LE(version.size(), sizeof info.firmwareVersion);
        EXPECT_EQ(version.find('\0'), std::string::npos);
        const std::string suffix = LinkGenerationSuffix(info);
        EXPECT_TRUE(suffix.empty() || suffix == " Gen1" || suffix == " Gen2x1" ||
                    suffix == " Gen2x2");
        // Firmware info text may only be reported where bridge text is reported too.
        if (HasFirmwareInfoText(info)) {
            EXPECT_TRUE(HasBridgeText(info));
        }
        // These results go unchecked; the calls only show that the readers get through any block.
        AuthorizationState(info);
        BridgeDeciphersPayloads(info);
    }
}

TEST(DriveReplyMutations, StatusBlockAndTheDriveName) {
    const Bytes base = validStatusBlock();
    for (uint64_t seed = 1; seed <= 4000; ++seed) {
        // Multiplying the seed keeps this test's random stream apart from the other tests' streams
        // at the same loop index.
        Rng rng(seed * 31);
        Bytes b = mutateFixed(rng, base, {0, 8, 44, 60, 74, 76});
        // Names that fill the field, unpaired surrogates and a pair cut at unit 16.
        if (rng.chance(25)) {
            for (size_t i = 44; i < 80; i += 2) {
                const uint16_t u =
                    rng.chance(30) ? uint16_t(0xD800 + rng.below(0x800)) : uint16_t(rng.next());
                b[i] = uint8_t(u);
                // A zero unit gets its high byte set to 1, turning 0x0000 into 0x0100, so these
                // names have no terminator anywhere in the field's 18 units.
                b[i + 1] = uint8_t(u >> 8 | (u == 0 ? 1 : 0));
            }
        }
        DriveStatusBlock status;
        std::memcpy(&status, b.data(), sizeof status);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::u16string raw = StatusDeviceName(status);
        // At two bytes per unit, the raw name never holds more units than the field has, and no
        // terminator is kept in it.
        EXPECT_LE(raw.size(), sizeof status.name / 2);
        EXPECT_EQ(raw.find(u'\0'), std::u16string::npos);
        const DriveStatus s = StatusFromBlock(status);
        // 16 units at most; none takes more than 3 bytes of UTF-8.
        EXPECT_LE(s.deviceName.size(), kDeviceNameUnits * 3);
        // Even with unpaired surrogates in the block, the converted name must pass validUtf8.
        EXPECT_TRUE(validUtf8(s.deviceName));
        EXPECT_EQ(s.deviceName.find('\0'), std::string::npos);
        // What leaves as JSON reads back as the same name.
        const std::string text =
            Json::writeString(Json::StreamWriterBuilder(), DiskStatusObject(s));
        Json::Value back;
        std::string errors;
        std::istringstream in(text);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &errors)) << text;
        // The status object carries the name under the lower-case key.
        EXPECT_EQ(back["userinfo"].asString(), s.deviceName);
    }
}

// SMART READ DATA with a spread of attributes (ids, flags, current, worst, raw).
Bytes validSmartData() {
    // Each entry starts at offset 2 plus its index times kSmartEntrySize. Byte 0 is the id, 1 the
    // flags, 3 the current value, 4 the worst, and 5 to 10 the six raw bytes.
    Bytes d(kSmartDataSize, 0);
    const uint8_t ids[] = {1,   5,   9,   12,  160, 161, 163, 164, 165, 166, 167, 148,
                           149, 150, 169, 177, 194, 197, 198, 231, 232, 233, 241, 242};
    for (size_t i = 0; i < sizeof ids; ++i) {
        uint8_t* e = &d[2 + i * kSmartEntrySize];
        e[0] = ids[i];
        e[1] = 0x32;
        e[3] = 100;
        e[4] = 100;
        // The raw bytes are ids[i] times 3 to 8, cut to a byte; id 9 gives 27, 36, 45, 54, 63, 72.
        for (int k = 0; k < 6; ++k) e[5 + k] = uint8_t(ids[i] * (k + 3));
    }
    return d;
}

Bytes validThresholds() {
    Bytes t = validSmartData();
    for (size_t i = 0; i < kSmartEntryCount; ++i) {
        uint8_t* e = &t[2 + i * kSmartEntrySize];
        // Byte 1 becomes the threshold: 10 in slots 0, 3, 6 and so on, and 0 elsewhere. Slots with
        // no id keep their zero, and bytes 2 onward are cleared.
        if (e[0]) e[1] = uint8_t(i % 3 == 0 ? 10 : 0);
        std::memset(e + 2, 0, kSmartEntrySize - 2);
    }
    return t;
}

std::vector<size_t> smartFields() {
    std::vector<size_t> f;
    // Offset 5 within each entry is where its raw value starts.
    for (size_t i = 0; i < kSmartEntryCount; ++i) f.push_back(2 + i * kSmartEntrySize + 5);
    return f;
}

TEST(DriveReplyMutations, AtaSmartDataAndThresholds) {
    const Bytes data = validSmartData();
    const Bytes thresholds = validThresholds();
    const char* const models[] = {
        "KRE-PSSD 1TB", "ST1000DM003", "SAMSUNG SSD", "OCZ-VECTOR", "WDC WD10", "TOSHIBA SSD", ""};
    const uint8_t controllers[] = {0, 1, 3, 4, 7, 30};
    for (uint64_t seed = 1; seed <= 1500; ++seed) {
        Rng rng(seed * 131);
        const Bytes d = mutateFixed(rng, data, smartFields());
        // Both buffers draw from one generator, so in each round the data and the thresholds are
        // mutated differently.
        const Bytes t = mutateFixed(rng, thresholds, smartFields());
        SCOPED_TRACE("seed " + std::to_string(seed));
        SmartAttributeTable table;
        table.records = ParseAtaSmartData(d.data());
        ApplyAtaThresholds(t.data(), table.records);
        ASSERT_LE(table.records.size(), kSmartEntryCount);
        for (const SmartAttribute& a : table.records) {
            // A slot whose id is zero never becomes a record, however its other bytes were
            // mutated.
            EXPECT_NE(a.id, 0);
            // The raw value has six bytes, so it stays below 2 to the 48th.
            EXPECT_LT(a.raw, uint64_t(1) << 48);
            EXPECT_LE(a.threshold, 0xFFu);
        }
        // Random drive facts, the empty model among them, push ChooseAttributeSet down different
        // branches.
        table.drive.model = models[rng.below(sizeof models / sizeof models[0])];
        table.drive.valid = rng.chance(50);
        table.drive.controllerCode = controllers[rng.below(sizeof controllers)];
        table.drive.secondFamily = uint8_t(rng.below(2));
        table.readOk = true;
        const SmartAttributeSet& set = table.ChooseAttributeSet();
        // The chosen set must be the registry's own entry for its section, checked by address.
        EXPECT_EQ(FindSmartAttributeSet(set.section), &set);
        table.CheckHealth();
        EXPECT_LE(table.health, kHealthBad);
        for (SmartAttribute& a : table.records) a.description = "d";
        const Json::Value all = SmartTableJson(table, 3);
        EXPECT_EQ(all["data"].size(), table.records.size());
    }
}

Bytes validHealthLog() {
    Bytes log(kNvmeHealthLogSize, 0);
    log[0] = 0;
    // The value 310 is stored little-endian in bytes 1 and 2.
    log[1] = uint8_t(310 & 0xFF);
    log[2] = uint8_t(310 >> 8);
    log[3] = 100;
    log[4] = 10;
    log[5] = 3;
    // The ten 16-byte fields from 32 to 176 each get their own offset as low byte, so their values
    // differ.
    for (size_t f = 32; f < 192; f += 16) log[f] = uint8_t(f);
    return log;
}

TEST(DriveReplyMutations, NvmeHealthLog) {
    const Bytes base = validHealthLog();
    const std::vector<size_t> fields = {0, 1, 3, 32, 36, 48, 52, 176, 180};
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Rng rng(seed * 257);
        const Bytes log = mutateFixed(rng, base, fields);
        const NvmeHealthRecords parsed = ParseNvmeHealthLog(log.data());
        // There are 15 records whatever the log holds.
        ASSERT_EQ(parsed.records.size(), 15u);
        // The temperature is the 16-bit little-endian value less 273: 310 gives 37 and 0 gives
        // -273.
        EXPECT_EQ(parsed.temperature, int16_t(int(log[1] | log[2] << 8) - 273));
        EXPECT_EQ(parsed.availableSpare, log[3]);
        SmartAttributeTable table;
        table.records = parsed.records;
        table.life = parsed.availableSpare;
        table.drive.commandPath = 2;
        table.readOk = true;
        table.ChooseAttributeSet();
        table.CheckHealth();
        EXPECT_LE(table.health, kHealthBad);
        // Life is set from the available-spare byte and must stay within a byte's range after the
        // health check.
        EXPECT_GE(table.life, 0);
        EXPECT_LE(table.life, 255);
    }
}

TEST(DriveReplyMutations, IdentifyTextsAndNamespaceData) {
    // The buffer is all spaces, then the ATA IDENTIFY text fields are filled in: serial at bytes
    // 20 to 39, firmware at 46 to 53, model at 54 to 93.
    Bytes id(512, ' ');
    // The literal holds 19 characters, so its terminator is the twentieth byte copied and the
    // serial field ends in a zero byte.
    std::memcpy(&id[20], "ERK0123456789      ", 20);
    std::memcpy(&id[46], "VRK10B07", 8);
    std::memcpy(&id[54], "rPtoaelb eSS D                          ", 40);
    Bytes ns(kNvmeIdentifySize, 0);
    ns[26] = 0x12;
    ns[28] = 0x08;
    ns[29] = 0x03;
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Rng rng(seed * 613);
        const Bytes b = mutateFixed(rng, id, {20, 36, 46, 54, 90});
        for (auto [at, len] : {std::pair<size_t, size_t>{20, 20}, {46, 8}, {54, 40}}) {
            // Exact-size copies: the trim must stay inside its field.
            std::unique_ptr<uint8_t[]> field(new uint8_t[len]);
            // A heap block of exactly len bytes lets a memory checker catch any read beyond the
            // field.
            std::memcpy(field.get(), &b[at], len);
            const std::string text = TrimAtaString(field.get(), len, true);
            // Trimming can only shorten the text: no NUL, and no space left at either end.
            EXPECT_LE(text.size(), len);
            EXPECT_EQ(text.find('\0'), std::string::npos);
            if (!text.empty()) {
                EXPECT_NE(text.front(), ' ');
                EXPECT_NE(text.back(), ' ');
            }
        }
        const Bytes n = mutateFixed(rng, ns, {24, 28});
        // Only the format, metadata, protection and erase bits are ever set.
        EXPECT_EQ(FormatNvmCdw10(n.data()) & ~0x3FFu, 0u);
    }
}

Bytes descriptorSense() {
    // An 8-byte header and two 14-byte descriptors; byte 7 is the additional length, 28 = 2 x 14.
    Bytes s(8 + 14 + 14, 0);
    s[0] = 0x72;
    s[1] = 0x01;
    s[7] = 28;
    s[8] = 0x02;  // another descriptor first
    // This length byte plus the descriptor's two leading bytes puts the next descriptor at 22.
    s[9] = 12;
    s[22] = 0x09;  // ATA status return
    s[23] = 12;
    // Byte 13 of the second descriptor holds the status the reader should return.
    s[22 + 13] = 0x50;
    return s;
}

TEST(DriveReplyMutations, SenseDataOfAnyLength) {
    // Fixed format: 18 bytes, with additional length 10 (18 - 8) at byte 7.
    Bytes fixed(18, 0);
    fixed[0] = 0x70;
    fixed[4] = 0x50;
    fixed[7] = 10;
    fixed[12] = 0x00;
    fixed[13] = 0x1D;
    const Bytes bases[] = {descriptorSense(), fixed};
    const std::vector<size_t> fields = {0, 4, 7, 8, 9, 20, 22, 23};
    for (uint64_t seed = 1; seed <= 4000; ++seed) {
        Rng rng(seed * 409);
        // Even seeds start from the descriptor base, odd seeds from the fixed one.
        Bytes s = bases[seed % 2];
        mutate::mutate(rng, s, fields, 260);
        // Exactly the bytes the transport returned: nothing after them.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size() + 1]);
        std::copy(s.begin(), s.end(), exact.get());
        // Empty sense is passed as a null pointer with length 0.
        const auto status = AtaStatusFromSense(s.empty() ? nullptr : exact.get(), s.size());
        // Only replies with a response code of 0x72 or above, bit 7 ignored, are checked; for any
        // other reply any result passes.
        if (status && s.size() >= 8 && (s[0] & 0x7F) >= 0x72) {
            // Taken from an ATA status return descriptor inside the sense.
            bool found = false;
            // Every offset where 14 bytes fit is tried, so a status is accepted if any 0x09 byte
            // has it 13 bytes later.
            for (size_t d = 8; d + 13 < s.size(); ++d) {
                found = found || (s[d] == 0x09 && s[d + 13] == *status);
            }
            EXPECT_TRUE(found) << "seed " << seed;
        }
    }
}

TEST(DriveReplyMutations, NvmeBridgeResponseBlocks) {
    Bytes base(jmicron::kBlockSize, 0);
    std::memcpy(base.data(), "NVME", 4);
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        Rng rng(seed * 97);
        const Bytes r = mutateFixed(rng, base, {0, 8, 20, 24});
        // A block the reader calls good must still start with the signature, whatever else was
        // mutated.
        const bool ok = jmicron::ResponseOk(r.data());
        if (ok) {
            EXPECT_EQ(std::memcmp(r.data(), "NVME", 4), 0);
        }
        // The completion at offset 8 is read only to show it gets through mutated bytes.
        NvmeCompletionOk(r.data() + 8);
    }
}

// A bridge whose reply moves fewer bytes than asked leaves the rest of the
// buffer as it was; only the verdict read must not take that for an answer.
TEST(DriveReplyRegressions, AVerdictThatMovedNoBytesIsNoVerdict) {
    struct Case {
        const char* what;
        size_t transferred;
        bool answered;
    };
    const Case cases[] = {
        {"all sixteen bytes", 16, true},
        {"nothing moved: the zeroed buffer would read as success", 0, false},
        {"the verdict word alone", 4, false},
        {"one byte short", 15, false},
    };
    for (const Case& c : cases) {
        FakeStorageDevice dev;
        // The fake reports success with the chosen count and zeroes exactly that many bytes,
        // leaving the rest of the caller's buffer as it was.
        dev.onScsi = [&c](const platform::ScsiRequest& r, size_t) {
            platform::ScsiResult ok;
            ok.ok = true;
            ok.transferred = c.transferred;
            std::memset(r.data, 0, c.transferred);
            return ok;
        };
        // Zero-filled, so bytes never written look just like a zero answer; only the transferred
        // count tells them apart.
        uint8_t out[16] = {};
        // Only a transfer of all 16 bytes counts as an answer; 15 bytes is already refused.
        EXPECT_EQ(ReadUpdateResult(&dev, out).ok(), c.answered) << c.what;
    }
}

}  // namespace

}  // namespace sealcore
