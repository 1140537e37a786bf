// A disk backed by a sparse image file, for the formatter's tests: any size and
// sector size, the calls it gets recorded in order, and chosen failures.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage.h"

// State shared by the test and every ImageDisk opened on it, so the test can set failures before
// the device objects run and read back the image, the calls and the open count after they are
// gone.
struct ImageDiskState {
    std::filesystem::path image;
    uint64_t bytes = 0;
    uint32_t sectorSize = 512;
    std::vector<std::string>
        calls;  // "lock", "wipe", "write@offset+length", "flush", "reread", "unlock"
    // Raised once for each ImageDisk constructed on this state.
    int opens = 0;
    // Statuses handed back by lockExclusive, writeAt and rereadPartitions; left
    // default-constructed they are the same success that the other calls return as {}.
    platform::Status lockStatus;
    platform::Status writeStatus;
    platform::Status rereadStatus;

    // Creates or empties the image file, then sets its length to bytes, so every byte reads back
    // as zero until it is written.
    static std::shared_ptr<ImageDiskState> Create(const std::filesystem::path& image,
                                                  uint64_t bytes, uint32_t sectorSize) {
        auto s = std::make_shared<ImageDiskState>();
        s->image = image;
        s->bytes = bytes;
        s->sectorSize = sectorSize;
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(image, bytes);
        return s;
    }

    // Matches a whole entry or an entry that begins with what followed by @, so called("write")
    // finds "write@0+512", while "wipe" matches only itself.
    bool called(const std::string& what) const {
        for (const auto& c : calls) {
            if (c == what || c.rfind(what + "@", 0) == 0) return true;
        }
        return false;
    }

    std::vector<uint8_t> read(uint64_t offset, size_t length) const {
        std::vector<uint8_t> out(length);
        std::ifstream in(image, std::ios::binary);
        in.seekg(std::streamoff(offset));
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(length));
        return out;
    }

    void write(uint64_t offset, const void* data, size_t length) {
        // Opened for reading too, so the file is not truncated and bytes outside the range keep
        // their contents.
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(offset));
        f.write(static_cast<const char*>(data), std::streamsize(length));
    }
};

class ImageDisk final : public platform::StorageDevice {
  public:
    explicit ImageDisk(std::shared_ptr<ImageDiskState> state) : s_(std::move(state)) {
        ++s_->opens;
    }

    platform::DeviceKind kind() const override { return platform::DeviceKind::Disk; }
    int driveNumber() const override { return 7; }
    std::string name() const override { return s_->image.string(); }

    platform::ScsiResult sendScsi(const platform::ScsiRequest&) override { return {}; }
    platform::NvmeResult nvmeAdmin(const platform::NvmeRequest&) override { return {}; }
    platform::MiniportResult miniport(platform::MiniportRoute, uint8_t*, size_t, size_t) override {
        return {};
    }
    platform::Result<platform::ScsiAddress> scsiAddress() override {
        return platform::Result<platform::ScsiAddress>::failure(ENOTSUP);
    }
    platform::Result<uint64_t> capacityBytes() override {
        return platform::Result<uint64_t>::of(s_->bytes);
    }
    platform::Result<uint32_t> logicalSectorSize() override {
        return platform::Result<uint32_t>::of(s_->sectorSize);
    }

    // Reads are checked for alignment only and are not recorded in calls.
    platform::Status readAt(uint64_t offset, void* buffer, size_t length) override {
        if (!aligned(offset, length)) return platform::Status::failure(EINVAL, "unaligned read");
        auto bytes = s_->read(offset, length);
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(buffer));
        return {};
    }
    platform::Status writeAt(uint64_t offset, const void* buffer, size_t length) override {
        // Recorded before any check, so a write refused by writeStatus, by alignment or by the end
        // of the image still appears in calls. For example, with 512-byte sectors on a 1 MiB
        // image, 1048064+1024 is recorded and then fails with ENOSPC.
        s_->calls.push_back("write@" + std::to_string(offset) + "+" + std::to_string(length));
        if (!s_->writeStatus) return s_->writeStatus;
        if (!aligned(offset, length)) return platform::Status::failure(EINVAL, "unaligned write");
        if (offset + length > s_->bytes) return platform::Status::failure(ENOSPC, "past the end");
        s_->write(offset, buffer, length);
        return {};
    }
    platform::Status flush() override {
        s_->calls.push_back("flush");
        return {};
    }
    platform::Status wipePartitionTables() override {
        s_->calls.push_back("wipe");
        // Sectors needed for 128 entries of 128 bytes, rounded up: 16384 bytes are 32 sectors of
        // 512 or 4 of 4096, so with 512-byte sectors the first 2 + 32 and the last 1 + 32 sectors
        // are zeroed.
        const uint64_t entries = (128 * 128 + s_->sectorSize - 1) / s_->sectorSize;
        std::vector<uint8_t> zeros((2 + entries) * s_->sectorSize, 0);
        s_->write(0, zeros.data(), zeros.size());
        s_->write(s_->bytes - (1 + entries) * s_->sectorSize, zeros.data(),
                  (1 + entries) * s_->sectorSize);
        return {};
    }
    platform::Status rereadPartitions() override {
        s_->calls.push_back("reread");
        return s_->rereadStatus;
    }
    platform::Status lockExclusive() override {
        s_->calls.push_back("lock");
        return s_->lockStatus;
    }
    platform::Status unlockExclusive() override {
        s_->calls.push_back("unlock");
        return {};
    }
    platform::Status remount() override { return platform::Status::failure(EINVAL); }
    platform::Status setVolumeLabel(const std::string&) override {
        return platform::Status::failure(EINVAL);
    }

  private:
    // Both offset and length must be whole sectors: with 4096-byte sectors, 8192+4096 passes but
    // 512+4096 fails with EINVAL.
    bool aligned(uint64_t offset, size_t length) const {
        return offset % s_->sectorSize == 0 && length % s_->sectorSize == 0;
    }
    std::shared_ptr<ImageDiskState> s_;
};
