// The storage service on simulated drives: commands go to the drive engine
// as the bytes the caller built; raw sectors travel as READ(16)/WRITE(16),
// so a locked data area, injected faults and the command log apply to them
// as to any command.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "bytes/order.h"
#include "drivesim/plug_watch.h"
#include "platform/process.h"
#include "sim_backend.h"
#include "sim_scene.h"

namespace platform {
namespace {

using bytes::le32;
using bytes::le64;
using bytes::putLe32;

namespace fs = std::filesystem;
using drivesim::Drive;

// Raw transfers are split into commands of at most this many bytes. With 512-byte sectors, one
// chunk is 2048 sectors, well inside the 32-bit transfer length of READ(16) and WRITE(16).
constexpr size_t kChunkBytes = 1u << 20;

// Any direction other than the two data directions becomes a command with no data phase.
drivesim::Direction toEngine(Direction d) {
    switch (d) {
        case Direction::ToDevice:
            return drivesim::Direction::Out;
        case Direction::FromDevice:
            return drivesim::Direction::In;
        default:
            return drivesim::Direction::None;
    }
}

// errno for a refused raw transfer.
int errnoFor(const drivesim::CommandResult& r) {
    // A gone drive gives ENODEV, the same code capacityBytes and flush return for a pulled handle.
    // An access-denied sense gives EACCES. Everything else, including a read past the end, is a
    // plain I/O error.
    if (r.status == drivesim::Status::NoDevice) return ENODEV;
    if (r.sense == drivesim::sense::kAccessDenied) return EACCES;
    if (r.sense == drivesim::sense::kLbaOutOfRange) return EIO;  // as a block device past its end
    return EIO;
}

// Byte offset of the data partition that the image's table describes: the
// first MBR entry in use, or under a protective MBR the first GPT entry of a
// basic data partition. nullopt without a table.
std::optional<uint64_t> dataPartitionStart(const fs::path& image) {
    // These 16 bytes are compared byte for byte with the type field at the start of each GPT
    // entry.
    static const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                           0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    // This reads the image file itself, not drive commands, so locks and injected faults do not
    // touch the probe.
    std::ifstream in(image, std::ios::binary);
    auto readAt = [&in](uint64_t offset, uint8_t* out, size_t n) {
        in.seekg(std::streamoff(offset));
        return bool(in.read(reinterpret_cast<char*>(out), std::streamsize(n)));
    };
    uint8_t mbr[512];
    // Without the 0x55 0xAA boot signature at bytes 510-511, the image counts as having no table.
    if (!readAt(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return std::nullopt;
    // The four 16-byte MBR entries start at byte 446. Type 0xEE in the first entry marks a
    // protective MBR, which sends the search to the GPT instead.
    if (mbr[446 + 4] != 0xEE) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = mbr + 446 + 16 * i;
            // An entry is in use when its type byte at offset 4 and its starting LBA at offset 8
            // are both nonzero. For example, a start LBA of 2048 gives byte 2048 * 512 = 1048576,
            // which equals kPartitionOffset.
            if (e[4] != 0 && le32(e + 8) != 0) return uint64_t(le32(e + 8)) * 512;
        }
        return std::nullopt;
    }
    // The GPT header sits at LBA 1, byte 512, and must begin with the "EFI PART" signature.
    uint8_t header[512];
    if (!readAt(512, header, sizeof header) || std::memcmp(header, "EFI PART", 8) != 0)
        return std::nullopt;
    // Header fields: the starting LBA of the entry array at 72, the entry count at 80 and the
    // entry size at 84. The count is capped at 128 entries.
    const uint64_t entries = le64(header + 72);
    const uint32_t count = std::min<uint32_t>(le32(header + 80), 128);
    const uint32_t size = le32(header + 84);
    // Entry sizes outside 128..4096 count as no table, which also bounds the buffer below.
    if (size < 128 || size > 4096) return std::nullopt;
    std::vector<uint8_t> entry(size);
    for (uint32_t i = 0; i < count; ++i) {
        // Entry i lies at entries*512 + i*size. For example, entry 3 of a 128-byte array at LBA 2
        // lies at 1024 + 384 = 1408. A short read ends the scan with nullopt.
        if (!readAt(entries * 512 + uint64_t(i) * size, entry.data(), size)) break;
        // The type is in the first 16 bytes of the entry and the starting LBA is at byte 32.
        if (std::memcmp(entry.data(), kBasicData, 16) == 0) return le64(entry.data() + 32) * 512;
    }
    return std::nullopt;
}

// One value blkid finds at offset in the image; empty when none.
std::string probeTag(const fs::path& image, uint64_t offset, const char* tag) {
    // Runs blkid in low-level probe mode (-p) at this byte offset (-O), printing only the value of
    // the one tag asked for, with a 30-second limit.
    auto r = process::capture(
        {"blkid", "-p", "-O", std::to_string(offset), "-o", "value", "-s", tag, image.string()},
        std::chrono::seconds(30), {}, false);
    // A nonzero exit, such as no file system at that offset, gives an empty string. Only one
    // trailing newline is removed.
    std::string value = r.exitCode == 0 ? r.output : std::string();
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// One open disk or data volume of a simulated drive, served through the engine. The object owns
// its Drive handle and any exclusive lock descriptor. The volume kind shifts every byte offset by
// kPartitionOffset.
class SimDevice final : public StorageDevice {
  public:
    // The name comes from diskDevice or volumeDevice depending on kind. bridged_ is set when the
    // info names an NVMe bridge. plug_ ties the handle to the current plug-in, which attached()
    // checks.
    SimDevice(std::unique_ptr<Drive> drive, const drivesim::DriveInfo& info, DeviceKind kind,
              Access access)
        : drive_(std::move(drive)),
          kind_(kind),
          access_(access),
          number_(info.number),
          name_(kind == DeviceKind::Disk ? sim::diskDevice(info) : sim::volumeDevice(info)),
          capacity_(info.capacityBytes),
          bridged_(!info.nvmeBridge.empty()),
          plug_(drive_->bindToThisPlugIn()) {}

    // Releases an exclusive hold still open, so the drive's volume is not left held unmounted once
    // the handle is gone.
    ~SimDevice() override {
        if (exclusiveFd_ >= 0) unlockExclusive();
    }

    DeviceKind kind() const override { return kind_; }
    int driveNumber() const override { return number_; }
    std::string name() const override { return name_; }

    // Hands the request to sendScsiWithRules, which issues single commands through sendOnce.
    ScsiResult sendScsi(const ScsiRequest& request) override {
        return sendScsiWithRules(request,
                                 [this](const ScsiRequest& once) { return sendOnce(once); });
    }

    // Sends one CDB to the data LUN. With a zero time-out, timeoutOf's default of 60 seconds
    // applies.
    ScsiResult sendOnce(const ScsiRequest& req) {
        ScsiResult result;
        auto r = drive_->scsi(drivesim::Lun::Data, req.cdb, req.cdbLength, toEngine(req.direction),
                              static_cast<uint8_t*>(req.data), req.length,
                              timeoutOf(req.timeoutSeconds));
        // The transferred count is copied before the status is checked, so a partial transfer
        // stays visible on failure.
        result.transferred = r.transferred;
        if (r.status == drivesim::Status::NoDevice) {
            result.systemError = ENODEV;
        } else if (r.status == drivesim::Status::TimedOut) {
            // As SG_IO reports a command the host aborted at its time-out.
            result.systemError = ETIMEDOUT;
        } else if (r.status == drivesim::Status::CheckCondition) {
            const auto s = r.sense.data();
            // 0x02 is the SCSI CHECK CONDITION status byte. The full sense bytes are passed up
            // together with their key, ASC and ASCQ.
            result.status = 0x02;
            result.sense.assign(s.begin(), s.end());
            result.senseKey = r.sense.key;
            result.asc = r.sense.asc;
            result.ascq = r.sense.ascq;
        } else {
            result.ok = true;
        }
        return result;
    }

    NvmeResult nvmeAdmin(const NvmeRequest& req) override {
        NvmeResult result;
        // A USB disk takes no NVMe admin command: only its bridge's SCSI ones.
        if (bridged_) {
            result.systemError = ENOTTY;
            return result;
        }
        // A nonzero length without a buffer is refused before reaching the engine. A zero length
        // with a null buffer passes.
        if (req.length && !req.data) {
            result.systemError = EINVAL;
            return result;
        }
        auto r = drive_->nvmeAdmin(req.command.data(), toEngine(req.direction),
                                   static_cast<uint8_t*>(req.data), req.length,
                                   timeoutOf(req.timeoutSeconds));
        // The time-out is checked before delivery, so a timed-out command never reports ENODEV.
        if (r.timedOut) {
            // Linux cancels an admin command at its time-out and the ioctl
            // fails with EINTR.
            result.systemError = EINTR;
            return result;
        }
        if (!r.delivered) {
            result.systemError = ENODEV;
            return result;
        }
        result.completion = r.completion;
        // The completion is returned even when the status is nonzero, so the caller can read the
        // status code. ok is true only for status 0.
        result.ok = r.status() == 0;
        return result;
    }

    // The two Windows miniport control blocks, served from the NVMe admin
    // command inside them; the RAID driver's firmware control by the NVMe
    // firmware commands that driver sends.
    MiniportResult miniport(MiniportRoute route, uint8_t* buffer, size_t inLength,
                            size_t outLength) override {
        MiniportResult result;
        if (bridged_) {
            result.systemError = ENOTSUP;
            return result;
        }
        if (route == MiniportRoute::IntelFw) return intelFirmware(buffer, inLength, outLength);
        // The header check uses the larger of the two lengths. The data check below uses the
        // length for its direction.
        size_t room = std::max(inLength, outLength);
        bool nvmeMini = route == MiniportRoute::NvmeMini;
        // Per-route layout: the header is 152 or 164 bytes, the command is at 52 or 32, the queue
        // at 136 or 112, the data length at 140 or 120 and the completion at 116 or 96. The
        // signature at 4, the control code at 16 and the return code at 20 are shared.
        size_t header = nvmeMini ? 152 : 164;
        const char* signature = nvmeMini ? "NvmeMini" : "IntelNvm";
        uint32_t code = nvmeMini ? 0xE0002000u : 0xF0002808u;
        // A null or short buffer, a wrong signature or a wrong control code gives EINVAL before
        // anything is sent.
        if (!buffer || room < header || std::memcmp(buffer + 4, signature, 8) != 0 ||
            le32(buffer + 16) != code) {
            result.systemError = EINVAL;
            return result;
        }
        const uint8_t* command = buffer + (nvmeMini ? 52 : 32);
        uint32_t queue = le32(buffer + (nvmeMini ? 136 : 112));
        uint32_t length = le32(buffer + (nvmeMini ? 140 : 120));
        drivesim::Direction dir;
        if (nvmeMini) {
            // This route names the direction in a field at 132: 1 means to the drive, 2 means from
            // it, and anything else means no data.
            uint32_t d = le32(buffer + 132);
            dir = d == 1   ? drivesim::Direction::Out
                  : d == 2 ? drivesim::Direction::In
                           : drivesim::Direction::None;
        } else {  // the opcode's low bits name the data direction
            // For example, 0x06 & 3 = 2 gives In and 0x11 & 3 = 1 gives Out.
            uint8_t d = command[0] & 3;
            dir = d == 1   ? drivesim::Direction::Out
                  : d == 2 ? drivesim::Direction::In
                           : drivesim::Direction::None;
        }
        // The data must fit after the header within its direction's length. For example, 512 bytes
        // in behind a 152-byte header need an outLength of at least 664. Data with no direction is
        // refused.
        size_t limit = dir == drivesim::Direction::Out ? inLength : outLength;
        if (length > 0 && (dir == drivesim::Direction::None || header + length > limit)) {
            result.systemError = EINVAL;
            return result;
        }
        uint8_t* completion = buffer + (nvmeMini ? 116 : 96);
        // The call still succeeds here. The failure shows only as return code 1 in the buffer, and
        // the engine is not called.
        if (queue != 0) {  // only the admin queue reaches this drive
            putLe32(buffer + 20, 1);
            result.ok = true;
            return result;
        }
        // The data sits right after the header. A zero length sends no buffer.
        auto r = drive_->nvmeAdmin(command, dir, length ? buffer + header : nullptr, length);
        if (!r.delivered) {
            result.systemError = ENODEV;
            return result;
        }
        // The 16-byte completion is copied back whatever its status. Return code 0 or 1 at 20
        // carries the command's outcome, while ok only means the drive received it.
        std::memcpy(completion, r.completion.data(), 16);
        putLe32(buffer + 20, r.status() == 0 ? 0 : 1);
        result.ok = true;
        return result;
    }

    Result<ScsiAddress> scsiAddress() override {
        // The drive number, truncated to uint8_t, fills the first address field. The other fields
        // are zero.
        return Result<ScsiAddress>::of(ScsiAddress{uint8_t(number_), 0, 0, 0});
    }

    Result<uint64_t> capacityBytes() override {
        if (!attached()) return Result<uint64_t>::failure(ENODEV, name_ + " is gone");
        // A volume runs from kPartitionOffset to the end of the disk. For example, an 8 GiB disk
        // (8589934592 bytes) gives a volume of 8588886016 bytes.
        uint64_t bytes = kind_ == DeviceKind::Disk ? capacity_ : capacity_ - sim::kPartitionOffset;
        return Result<uint64_t>::of(bytes);
    }

    Result<uint32_t> logicalSectorSize() override {
        if (!attached()) return Result<uint32_t>::failure(ENODEV, name_ + " is gone");
        // The size is fixed at 512 bytes, which matches transfer's whole-sector rule.
        return Result<uint32_t>::of(512);
    }

    Status readAt(uint64_t offset, void* buffer, size_t length) override {
        return transfer(false, offset, static_cast<uint8_t*>(buffer), length);
    }

    Status writeAt(uint64_t offset, const void* buffer, size_t length) override {
        // A read-only handle refuses writes with EBADF, as write(2) does on a descriptor opened
        // read-only.
        if (access_ != Access::ReadWrite)
            return Status::failure(EBADF, name_ + " is open read-only");
        // The engine takes a writable pointer for both directions; it only reads here.
        return transfer(true, offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
    }

    // Nothing is buffered on this side, so flush only reports whether the handle is still
    // attached.
    Status flush() override {
        return attached() ? Status::success() : Status::failure(ENODEV, name_ + " is gone");
    }

    Status wipePartitionTables() override {
        if (kind_ != DeviceKind::Disk) return Status::failure(EINVAL, "not a disk: " + name_);
        if (access_ != Access::ReadWrite)
            return Status::failure(EBADF, name_ + " is open read-only");
        // MBR and primary GPT (LBA 0-33), backup GPT (the last 33 sectors).
        std::vector<uint8_t> zeros(34 * 512, 0);
        // Both writes go through writeAt, so the read-only check and drive faults apply. A failed
        // first write skips the backup area. For example, on a 1 GiB disk the second write starts
        // at 1073741824 - 16896 = 1073724928.
        Status s = writeAt(0, zeros.data(), zeros.size());
        if (!s) return s;
        return writeAt(capacity_ - 33 * 512, zeros.data(), 33 * 512);
    }

    // As the system would after reading the table again (udev probing the
    // partition): a file system a formatter made on the data partition
    // becomes the drive's volume, with the type and label found there.
    Status rereadPartitions() override {
        if (kind_ != DeviceKind::Disk) return Status::failure(EINVAL, "not a disk: " + name_);
        // Flushing first makes a pulled handle fail with ENODEV before any probing.
        if (Status s = flush(); !s) return s;
        const fs::path image = drive_->dataImagePath();
        // Only exFAT, NTFS and FAT types become a volume. A missing table or another type leaves
        // the drive unchanged and still returns success.
        if (auto start = dataPartitionStart(image)) {
            const std::string type = probeTag(image, *start, "TYPE");
            if (type == "exfat" || type == "ntfs" || type == "vfat")
                drive_->makeFileSystem(type, probeTag(image, *start, "LABEL"));
        }
        return Status::success();
    }

    // The flock is non-blocking and belongs to this open of exclusive.lock. Any other open of the
    // file, in another process or in this one, gets EBUSY. A second call on the same handle is a
    // no-op. Each failure closes the new descriptor.
    Status lockExclusive() override {
        if (exclusiveFd_ >= 0) return Status::success();
        fs::path lockFile = drive_->folder() / "exclusive.lock";
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return Status::failure(errno, "cannot hold " + name_);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return Status::failure(EBUSY, name_ + " is held by another process");
        }
        if (!drive_->holdVolumeUnmounted(true)) {
            close(fd);
            return Status::failure(ENODEV, name_ + " is gone");
        }
        exclusiveFd_ = fd;
        return Status::success();
    }

    Status unlockExclusive() override {
        if (exclusiveFd_ < 0) return Status::success();
        // Lets the volume mount again, then drops the lock.
        drive_->holdVolumeUnmounted(false);
        close(exclusiveFd_);
        exclusiveFd_ = -1;
        return Status::success();
    }

    Status remount() override {
        if (kind_ != DeviceKind::Volume) return Status::failure(EINVAL, "not a volume: " + name_);
        // Nothing is mounted here. The call succeeds when a volume is present or when this handle
        // itself keeps it unmounted.
        return drive_->info().volume || exclusiveFd_ >= 0
                   ? Status::success()
                   : Status::failure(ENODEV, name_ + " is not mounted");
    }

    Status setVolumeLabel(const std::string& label) override {
        if (kind_ != DeviceKind::Volume) return Status::failure(EINVAL, "not a volume: " + name_);
        if (access_ != Access::ReadWrite)
            return Status::failure(EBADF, name_ + " is open read-only");
        return drive_->setVolumeLabel(label) ? Status::success()
                                             : Status::failure(ENODEV, name_ + " is not mounted");
    }

  private:
    // The handle dies with a pull, as a pulled disk's does, and stays dead
    // when the drive is plugged in again.
    bool attached() const { return plug_ && plug_->present(); }

    // The "IntelFw " control (the older device library's layout): header of
    // 28 bytes, function at 28 (1 information, 2 download, 3 activate), slot
    // at 36, data length at 40, offset at 48, total at 56, data from 64; the
    // driver's return code goes to 20.
    MiniportResult intelFirmware(uint8_t* buffer, size_t inLength, size_t outLength) {
        // The data area starts at byte 64.
        constexpr size_t kData = 64;
        MiniportResult result;
        const size_t room = std::max(inLength, outLength);
        if (!buffer || room < kData || std::memcmp(buffer + 4, "IntelFw ", 8) != 0 ||
            le32(buffer + 16) != 0xF0000040u) {
            result.systemError = EINVAL;
            return result;
        }
        const uint32_t function = le32(buffer + 28);
        const uint32_t length = le32(buffer + 40);
        // The header plus the data must fit in the larger length. For example, a room of 4160
        // bytes allows up to 4096 bytes of data.
        if (kData + length > room) {
            result.systemError = EINVAL;
            return result;
        }
        auto admin = [this](std::array<uint8_t, 64> command, drivesim::Direction dir, uint8_t* data,
                            size_t n) { return drive_->nvmeAdmin(command.data(), dir, data, n); };
        std::array<uint8_t, 64> command{};
        // The code starts at 1, so any path that does not succeed reports failure. An unknown
        // function gives 2.
        uint32_t returnCode = 1;
        drivesim::NvmeResult r;
        r.delivered = true;   // until a command finds the drive gone
        if (function == 1) {  // slots and capabilities, from Identify Controller
            std::vector<uint8_t> id(4096, 0);
            command[0] = 0x06;
            // Opcode 0x06 with CNS 1 in command dword 10, which sits at byte 40 of the 64-byte
            // command.
            putLe32(&command[40], 1);
            r = admin(command, drivesim::Direction::In, id.data(), id.size());
            // The reply needs 128 bytes: a 16-byte head and seven 16-byte slot records, the most a
            // 3-bit slot count can name. With a shorter length the code stays 1.
            if (r.good() && length >= 16 + 7 * 16) {
                uint8_t* info = buffer + kData;
                std::memset(info, 0, length);
                // Identify byte 260 is FRMW, byte 256 is OACS and bytes 64-71 hold the firmware
                // revision. For example, FRMW 0x07 gives three slots, and slot 1 is marked
                // read-only.
                const uint8_t frmw = id[260];
                const uint8_t slots = (frmw >> 1) & 7;
                info[0] = (id[256] & 0x04) ? 1 : 0;
                info[1] = slots;
                info[2] = 1;
                putLe32(info + 4, 4);
                for (uint8_t i = 0; i < slots; ++i) {
                    uint8_t* slot = info + 16 + 16 * i;
                    slot[0] = uint8_t(i + 1);
                    slot[1] = i == 0 && (frmw & 1) ? 1 : 0;
                    if (i == 0) std::memcpy(slot + 8, &id[64], 8);
                }
                returnCode = 0;
            }
        } else if (function == 2) {  // a piece at its offset: Firmware Image Download
            const uint64_t offset = le64(buffer + 48);
            command[0] = 0x11;
            // NUMD is the dword count minus 1 and OFST is a dword offset. For example, 4096 bytes
            // at byte 8192 give 1023 and 2048. A piece with a zero length or an unaligned length
            // or offset is not sent, and the code stays 1.
            putLe32(&command[40], length / 4 - 1);
            putLe32(&command[44], uint32_t(offset / 4));
            if (length > 0 && length % 4 == 0 && offset % 4 == 0) {
                r = admin(command, drivesim::Direction::Out, buffer + kData, length);
                returnCode = r.good() ? 0 : 1;
            }
        } else if (function == 3) {  // activate the slot at once: Firmware Commit
            command[0] = 0x10;
            // The slot goes in bits 2-0 and commit action 3 in bits 5-3. For example, slot 2 gives
            // 0x1A.
            putLe32(&command[40], (le32(buffer + 36) & 7) | 3 << 3);
            r = admin(command, drivesim::Direction::None, nullptr, 0);
            const uint16_t status = r.status();
            // Each listed status maps to its own driver code. Any other nonzero status gives 1.
            returnCode = status == 0        ? 0
                         : status == 0x010B ? 32  // runs after the next restart
                         : status == 0x0106 ? 6
                         : status == 0x0107 ? 7
                                            : 1;
        } else {
            returnCode = 2;
        }
        // A command that found the drive gone fails the whole call with ENODEV. Functions that
        // sent no command keep delivered true.
        if (!r.delivered) {
            result.systemError = ENODEV;
            return result;
        }
        putLe32(buffer + 20, returnCode);
        result.ok = true;
        return result;
    }

    // 0 is the default of the Linux backend.
    static std::chrono::milliseconds timeoutOf(uint32_t seconds) {
        // For example, 0 gives 60000 ms and 30 gives 30000 ms. The uint64_t product keeps large
        // values from overflowing 32 bits.
        return std::chrono::milliseconds(uint64_t(seconds ? seconds : 60) * 1000);
    }

    Status transfer(bool write, uint64_t offset, uint8_t* buffer, size_t length) {
        // A zero length passes these checks and sends no command.
        if (offset % 512 || length % 512 || (length && !buffer)) {
            return Status::failure(EINVAL, "offset and length must be whole sectors");
        }
        if (kind_ == DeviceKind::Volume) offset += sim::kPartitionOffset;
        for (size_t done = 0; done < length;) {
            size_t n = std::min(kChunkBytes, length - done);
            // For example, a 3 MiB volume read at offset 4096 becomes disk offset 1052672 and
            // three chunks of 2048 sectors, at LBAs 2056, 4104 and 6152.
            uint64_t lba = (offset + done) / 512;
            uint32_t count = uint32_t(n / 512);
            // The opcode is 0x88 for READ(16) or 0x8A for WRITE(16). The LBA goes big-endian in
            // bytes 2-9 and the sector count in bytes 10-13.
            uint8_t cdb[16] = {uint8_t(write ? 0x8A : 0x88)};
            for (int i = 0; i < 8; ++i) cdb[2 + i] = uint8_t(lba >> (56 - 8 * i));
            for (int i = 0; i < 4; ++i) cdb[10 + i] = uint8_t(count >> (24 - 8 * i));
            auto r = drive_->scsi(drivesim::Lun::Data, cdb, 16,
                                  write ? drivesim::Direction::Out : drivesim::Direction::In,
                                  buffer + done, n);
            // The first refused chunk stops the transfer. Chunks already done stay done.
            if (!r.good()) {
                return Status::failure(errnoFor(r), std::string(write ? "write" : "read") + " of " +
                                                        name_ + " refused");
            }
            done += n;
        }
        return Status::success();
    }

    std::unique_ptr<Drive> drive_;
    DeviceKind kind_;
    Access access_;
    int number_;
    std::string name_;
    // The whole disk's size taken at open, kept for both kinds.
    uint64_t capacity_;
    bool bridged_;  // an NVMe drive behind a USB bridge
    std::shared_ptr<const drivesim::PlugWatch> plug_;
    // -1 while no exclusive hold is taken.
    int exclusiveFd_ = -1;
};

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // equivalent only answers for paths that exist. Otherwise the normalised texts are compared
    // with trailing slashes removed, so "/r/a/" matches "/r/a".
    if (fs::equivalent(a, b, ec)) return true;
    auto trim = [](fs::path p) {
        std::string s = p.lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return trim(a) == trim(b);
}

// A backend that finds drives under root_ and opens them as disk or volume devices.
class SimStorage final : public StorageBackend {
  public:
    explicit SimStorage(fs::path root) : root_(std::move(root)) {}

    Result<std::unique_ptr<StorageDevice>> openDisk(int driveNumber, Access access) override {
        drivesim::DriveInfo info;
        // The fast path uses the drive remembered under this number, and only an attached drive
        // counts.
        if (auto drive = sim::openRememberedDrive(root_, driveNumber, info);
            drive && info.attached) {
            return Result<std::unique_ptr<StorageDevice>>::of(
                std::make_unique<SimDevice>(std::move(drive), info, DeviceKind::Disk, access));
        }
        // Not seen yet, or renumbered: a look at the whole scene (which keeps
        // every drive open for the next time).
        for (const drivesim::DriveInfo& seen : sim::sceneInfo(root_)) {
            if (seen.number != driveNumber || !seen.attached) continue;
            // The number is checked again after opening, since the drive may have been renumbered
            // since the scene was read.
            if (auto drive = sim::openKeptDrive(root_, seen.name, info);
                drive && info.number == driveNumber && info.attached) {
                return Result<std::unique_ptr<StorageDevice>>::of(
                    std::make_unique<SimDevice>(std::move(drive), info, DeviceKind::Disk, access));
            }
        }
        return noDisk(driveNumber);
    }

    Result<std::unique_ptr<StorageDevice>> openVolume(const fs::path& mountPoint,
                                                      Access access) override {
        // A data volume is mounted in its drive's folder: that drive first. The
        // libraries name mount points with a trailing '/'.
        fs::path volume = mountPoint.lexically_normal();
        // A trailing '/' leaves no filename after normalising. For example, "r/d3/data/" steps
        // back to "r/d3/data", which makes folder "r/d3" and name "d3".
        if (!volume.has_filename()) volume = volume.parent_path();
        const fs::path folder = volume.parent_path();
        const std::string name = folder.filename().string();
        if (!name.empty() && sameFolder(folder.parent_path(), root_)) {
            if (auto drive = sim::openDrive(root_, name)) {
                drivesim::DriveInfo info = drive->info(false);
                // Even the drive named by the path must have its mount point match the one asked
                // for.
                if (info.volume && sameFolder(info.volume->mountPoint, mountPoint))
                    return Result<std::unique_ptr<StorageDevice>>::of(std::make_unique<SimDevice>(
                        std::move(drive), info, DeviceKind::Volume, access));
            }
        }
        // The fallback reads every drive and returns the first whose mount point matches. The
        // drives not chosen close with the loop.
        for (auto& d : sim::loadScene(root_)) {
            if (!d.info.volume || !sameFolder(d.info.volume->mountPoint, mountPoint)) continue;
            return Result<std::unique_ptr<StorageDevice>>::of(std::make_unique<SimDevice>(
                std::move(d.drive), d.info, DeviceKind::Volume, access));
        }
        return Result<std::unique_ptr<StorageDevice>>::failure(
            ENOENT, "no simulated volume at " + mountPoint.string());
    }

  private:
    static Result<std::unique_ptr<StorageDevice>> noDisk(int driveNumber) {
        return Result<std::unique_ptr<StorageDevice>>::failure(
            ENOENT, "no simulated disk " + std::to_string(driveNumber));
    }

    fs::path root_;
};

}  // namespace

Result<std::unique_ptr<StorageBackend>> makeSimStorage(const std::filesystem::path& root) {
    std::error_code ec;
    // The error code is ignored, so a root that cannot be examined is also reported as ENOENT.
    if (!fs::is_directory(root, ec)) {
        return Result<std::unique_ptr<StorageBackend>>::failure(
            ENOENT, "simulator root " + root.string() + " is not a folder");
    }
    return Result<std::unique_ptr<StorageBackend>>::of(std::make_unique<SimStorage>(root));
}

}  // namespace platform
