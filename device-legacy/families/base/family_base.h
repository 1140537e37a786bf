// The base of the controller families: the vendor command set, the status
// text of the last recovery, the recovering flag, and the typed form of the
// recovery call (the drive-table entries and the sink, never raw words).
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/vendor_commands.h"
#include "device/table/private_cmd.h"
#include "families/recovery/recovery_sink.h"
#include "platform/status.h"

namespace glimora {

struct DeviceEntry;
struct UpdatePackage;

// A firmware file open for reading; closed with the object.
class FirmwareFile {
  public:
    FirmwareFile() = default;
    FirmwareFile(FirmwareFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FirmwareFile& operator=(FirmwareFile&& other) noexcept;
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;
    ~FirmwareFile();

    // Opens a regular file; fails with the errno (EISDIR for anything else).
    static platform::Result<FirmwareFile> Open(const std::filesystem::path& path);
    // The whole file; fails with ENODATA when it is empty or ends early,
    // EFBIG when it is larger than any firmware (kMostFirmwareBytes), else
    // with the errno of the read.
    platform::Result<std::vector<uint8_t>> ReadAll();

  private:
    int fd_ = -1;
};
inline constexpr uint64_t kMostFirmwareBytes = 256ull << 20;

// Reads and deciphers an update package file and checks it as a family's:
// 0 read; 1 bad magic, check, size or entry table; 2 cannot open; 3 read
// failed. out is touched only on 0.
uint8_t ReadUpdatePackage(const std::filesystem::path& path, UpdatePackage& out);

// Whether a file's bytes are an update package of the families that read
// them: its first sector, deciphered as ReadUpdatePackage does, begins with
// the package magic (the other checks aside). False without a package key.
bool IsUpdatePackage(const std::vector<uint8_t>& file);

struct RecoveryRequest {
    std::filesystem::path firmwareFile;  // recovery firmware or loader folder
    std::string loaderName;              // the 9343 family's loader name
    const DeviceEntry* source = nullptr;
    const DeviceEntry* target = nullptr;  // written only when its serial still matches
    bool verify = false;
    RecoveryStatusSink* sink = nullptr;  // may be null
};

class FamilyCmd : public sealcore::CPrivateCmd {
  public:
    explicit FamilyCmd(ControllerTexts texts = ControllerTextsFromKeysFile())
        : vc_(std::move(texts)) {}

    // A family without a firmware update of its own sends nothing and
    // answers 8, as when no package entry fits the drive: a drive whose
    // firmware was not written is never told it was.
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;

    // The recovery slot: the recovery firmware's path (const wchar_t*, a
    // NUL-terminated text), a word not read, the source and the target
    // (const DeviceEntry*), the verify flag (non-zero: read back) and the
    // status sink (RecoveryStatusSink*, may be 0), as RecoverData takes them.
    int recoverData(sealcore::SlotWord firmwarePath, sealcore::SlotWord, sealcore::SlotWord source,
                    sealcore::SlotWord target, sealcore::SlotWord verify,
                    sealcore::SlotWord sink) override;
    // 1 recovered; 0 failed or stopped, with the reason in the status text.
    // A family without a recovery answers 0 and touches no drive.
    virtual int RecoverData(const RecoveryRequest& request);
    void stopRecovery() override { recovering_ = false; }
    int isRecovering() override { return recovering_ ? 1 : 0; }
    std::wstring getStatusText() override;

    VendorCommandSet& Commands() { return vc_; }
    // The first word of the update status (read with 0xFF prefilled).
    platform::Result<uint32_t> ReadUpdateStatusWord(sealcore::DriveHandle drive);

  protected:
    // A slot's text word as a path; empty for 0.
    static std::filesystem::path SlotPath(sealcore::SlotWord text);
    template <typename T>
    static T* SlotObject(sealcore::SlotWord word) {
        return reinterpret_cast<T*>(word);
    }

    // The whole recovery firmware file; fails with the recovery's reason
    // when it cannot be opened or is empty.
    static platform::Status ReadRecoveryFirmware(const std::filesystem::path& file,
                                                 std::vector<uint8_t>& image);
    void SetStatus(const std::string& text);
    void Percent(const RecoveryRequest& request, int percent) const;
    void Status(const RecoveryRequest& request, const std::wstring& text) const;

    VendorCommandSet vc_;
    std::atomic<bool> recovering_{false};

  private:
    std::mutex statusLock_;
};

}  // namespace glimora
