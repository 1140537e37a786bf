// A simulated drive in a temporary root, reached the way the libraries reach
// it: through the platform layer's storage service with DRIVESIM_ROOT set.
// The host side of the bridge's commands is written out byte by byte, so each
// test reads like the wire.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivesim/drive.h"
#include "drivesim/tea.h"
#include "platform/storage.h"
#include "testsupport/test_folder.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;
using drivesim::CommandResult;
using drivesim::Direction;
using drivesim::Lun;
using drivesim::Sense;
using drivesim::Status;

// Test values of the two proof constants; never product values.
inline const char* kTextKey = "TestBridgeKey-16";
inline const char* kChannelMaskHex = "5a1c3e7f902b4d6e8a0c1e3f5b7d9f21";

inline drivesim::TeaKey textKey() {
    drivesim::TeaKey k;
    std::memcpy(k.data(), kTextKey, 16);
    return k;
}

inline drivesim::TeaKey channelMask() {
    drivesim::TeaKey k;
    for (size_t i = 0; i < 16; ++i)
        k[i] = uint8_t(std::stoi(std::string(kChannelMaskHex + 2 * i, 2), nullptr, 16));
    return k;
}

inline drivesim::BridgeKeys testKeys() {
    return {textKey(), channelMask()};
}

inline std::array<uint8_t, 16> md5(const std::string& text) {
    std::array<uint8_t, 16> out{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline Bytes cdb16(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    Bytes c(16, 0);
    for (auto [i, v] : bytes) c[size_t(i)] = v;
    return c;
}

inline bool isCheck(const CommandResult& r, const Sense& s) {
    return r.status == Status::CheckCondition && r.sense == s;
}

// The keys settings file of the test process.
inline void writeKeysFile(const std::filesystem::path& file, bool withEntries = true) {
    std::ofstream out(file);
    out << "[keys]\n";
    if (withEntries)
        out << "BridgeTextKey=" << kTextKey << "\nSecureChannelMask=" << kChannelMaskHex << "\n";
    // The suite ignores a keys file that others may read.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The platform's answer in the engine's terms, so one set of checks serves both.
inline CommandResult fromPlatform(const platform::ScsiResult& r) {
    CommandResult c;
    c.transferred = r.transferred;
    if (r.ok) return c;
    if (r.systemError == ENODEV) {
        c.status = Status::NoDevice;
    } else {
        c.status = Status::CheckCondition;
        c.sense = Sense{r.senseKey, r.asc, r.ascq};
    }
    return c;
}

class SimDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        writeKeysFile(keysFile());
        make("d", spec());
    }

    // Override to change the drive the fixture makes.
    virtual drivesim::DriveSpec spec() { return {}; }

    void make(const std::string& name, const drivesim::DriveSpec& s) {
        std::string error;
        ASSERT_TRUE(drivesim::createDrive(root(), name, s, &error)) << error;
        drive = drivesim::Drive::open(root(), name, &error);
        ASSERT_TRUE(drive) << error;
        drive->setKeysProvider(testKeys);
        auto opened = platform::openDisk(drive->info().number);
        ASSERT_TRUE(opened.ok()) << opened.status.message;
        disk = std::move(opened.value);
    }

    const std::filesystem::path& root() const { return tmp.path(); }
    std::filesystem::path keysFile() const { return keysFolder.path() / "keys.ini"; }

    // Commands to the data unit go through the platform storage service; the
    // CD-ROM unit has no drive number there and is reached on the engine.
    CommandResult send(const Bytes& cdb, Direction dir, uint8_t* data, size_t length, Lun lun) {
        if (lun == Lun::CdRom || viaEngine) {
            return drive->scsi(lun, cdb.data(), cdb.size(), dir, data, length);
        }
        platform::ScsiRequest req;
        req.cdb = cdb.data();
        req.cdbLength = cdb.size();
        req.direction = dir == Direction::In    ? platform::Direction::FromDevice
                        : dir == Direction::Out ? platform::Direction::ToDevice
                                                : platform::Direction::None;
        req.data = data;
        req.length = length;
        return fromPlatform(disk->scsi(req));
    }
    CommandResult in(const Bytes& cdb, Bytes& buffer, Lun lun = Lun::Data) {
        return send(cdb, Direction::In, buffer.data(), buffer.size(), lun);
    }
    CommandResult out(const Bytes& cdb, Bytes buffer, Lun lun = Lun::Data) {
        return send(cdb, Direction::Out, buffer.data(), buffer.size(), lun);
    }
    CommandResult none(const Bytes& cdb, Lun lun = Lun::Data) {
        return send(cdb, Direction::None, nullptr, 0, lun);
    }

    // Bridge information read: A1 00 .. byte 13 sub-code, bytes 14-15 = 0x0200.
    Bytes info(uint8_t sub) {
        Bytes b(512);
        EXPECT_TRUE(in(cdb16({{0, 0xA1}, {13, sub}, {15, 0x02}}), b).good());
        return b;
    }

    std::array<uint8_t, 16> sessionValue() {
        Bytes i = info(8);
        std::array<uint8_t, 16> s;
        std::memcpy(s.data(), i.data() + 308, 16);
        return s;
    }

    // The handshake: the challenge enciphered under the variant's key.
    CommandResult handshake(uint8_t variant) {
        Bytes i = info(variant == 0 ? 0 : 8);
        Bytes block(4096, 0);
        std::memcpy(block.data(), i.data() + 128, 16);
        drivesim::teaEncrypt(block.data(), 16, variant == 0 ? textKey() : channelMask());
        return out(cdb16({{0, 0xA5}, {1, variant}, {15, 0x10}}), block);
    }

    drivesim::TeaKey channelKey() {
        auto s = sessionValue();
        drivesim::TeaKey k = channelMask();
        for (size_t i = 0; i < 16; ++i) k[i] ^= s[i];
        return k;
    }

    CommandResult secureOut(uint8_t sub, Bytes payload512) {
        payload512.resize(512);
        drivesim::teaEncrypt(payload512.data(), 512, channelKey());
        return out(cdb16({{0, 0xF4}, {1, sub}, {14, 0x00}, {15, 0x02}}), payload512);
    }

    // The 80-byte status block, deciphered; empty when the read failed.
    Bytes status() {
        drivesim::TeaKey key = channelKey();
        Bytes b(512);
        if (!in(cdb16({{0, 0xF4}, {1, 0}, {15, 0x02}}), b).good()) return {};
        drivesim::teaDecrypt(b.data(), 512, key);
        b.resize(80);
        return b;
    }

    CommandResult passwordCommand(uint8_t op, const std::string& password,
                                  const std::u16string& name = {}) {
        Bytes block(512, 0);
        putLe32(block.data(), 0x2320F401);
        block[4] = op;
        if (!password.empty()) {
            auto d = md5(password);
            std::memcpy(block.data() + 8, d.data(), 16);
        }
        for (size_t i = 0; i < name.size() && i < 16; ++i) {
            block[56 + 2 * i] = uint8_t(name[i]);
            block[57 + 2 * i] = uint8_t(name[i] >> 8);
        }
        return secureOut(1, block);
    }

    // READ(10)/WRITE(10) of count sectors.
    static Bytes rw10(uint8_t op, uint32_t lba, uint16_t count) {
        return {op,           0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
                uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
    }
    CommandResult read10(uint32_t lba, Bytes& buffer) {
        return in(rw10(0x28, lba, uint16_t(buffer.size() / 512)), buffer);
    }
    CommandResult write10(uint32_t lba, const Bytes& buffer) {
        return out(rw10(0x2A, lba, uint16_t(buffer.size() / 512)), buffer);
    }

    TestFolder tmp;
    TestFolder keysFolder;
    ScopedEnv rootEnv{"DRIVESIM_ROOT", tmp.path().string()};
    ScopedEnv keysEnv{"OUR_KEYS_FILE", keysFile().string()};
    std::unique_ptr<drivesim::Drive> drive;         // the engine, for inspection and faults
    std::unique_ptr<platform::StorageDevice> disk;  // the platform's handle on it
    bool viaEngine = false;  // send straight to the engine (its sleeper, its keys)
};

}  // namespace simtest
