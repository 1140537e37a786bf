// The 9343 controller family (SATA; controller codes 7, 8, 9 and 17): the
// controller is told by IDENTIFY and its information sector, and firmware
// goes through the standard microcode download after the image was prepared
// (descrambled part, revision stamp, checksum byte). A loader downloaded into
// the controller's memory reads its mapping tables and flash, from which a
// failing drive's data is recovered onto a target drive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "families/base/family_base.h"
#include "families/f9343/maxio_commands.h"
#include "wire/maxio_loader.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD9343 : public FamilyCmd {
  public:
    explicit CPrivateCMD9343(MaxioTexts texts = MaxioTexts::FromKeysFile())
        : maxio_(std::move(texts)) {}

    bool IsRightDevice(sealcore::DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(sealcore::DriveHandle drive, std::wstring packagePath,
                           std::string currentFirmware, sealcore::ProgressCallback progress,
                           int physicalNumber) override;
    std::wstring getStatusText() override;

    // The loader (loaderName + ".bin" and "_New.bin" in the loader folder,
    // RecoveryRequest::firmwareFile) is loaded into the source, the mapping
    // tables read into private work files, and every mapped unit's newest
    // copy written to the target at its place. 1 recovered; 0 failed or
    // stopped, with the reason in the status text.
    int RecoverData(const RecoveryRequest& request) override;
    // Loads "Autodetect.bin" of the folder into the drive and looks up the
    // firmware file that fits it ("FWBIN.<the loader's identification>" in
    // Logs/config.ini). 1 with the name; 0 with the reason in the status text.
    int DownloadLoader(const std::filesystem::path& folder, DeviceEntry& source,
                       std::string& firmwareFile);

    // The slots of this family: the recovery takes the loader folder and the
    // loader's name (const wchar_t*), the source and the target (const
    // DeviceEntry*), a word not read and the status sink (RecoveryStatusSink*,
    // may be 0); the loader download the folder (const wchar_t*), the source
    // (DeviceEntry*, filled by the loader's identification), the firmware
    // file's name out (std::wstring*) and a word not read.
    int recoverData(sealcore::SlotWord loaderFolder, sealcore::SlotWord loaderName,
                    sealcore::SlotWord source, sealcore::SlotWord target, sealcore::SlotWord,
                    sealcore::SlotWord sink) override;
    int downloadLoader(sealcore::SlotWord folder, sealcore::SlotWord source,
                       sealcore::SlotWord firmwareFile, sealcore::SlotWord) override;

    // The loader of the two files: nullopt when a file is unreadable or the
    // header damaged (nothing is sent then).
    struct Loader {
        std::vector<LoaderSegment> segments;
        std::vector<uint8_t> code;
    };
    static std::optional<Loader> ReadLoader(const std::filesystem::path& header,
                                            const std::filesystem::path& code);
    // 1 the loader runs ("Generi Loader SATA Device"), 2 a loaded program
    // ("Maxiotek GDP"), 3 the firmware runs (the code set), 0 none of them.
    int DetectLoaderState(sealcore::DriveHandle drive, uint8_t& code);
    bool LoadFwCode(sealcore::DriveHandle drive, const Loader& loader);

    uint8_t ControllerCode() const { return code_; }
    MaxioCommand& Maxio() { return maxio_; }

    // The 512 words from index 0 of block, descrambled in place; the shifts
    // of the seed are those of a signed 32-bit value.
    static void DescrambleBlock(uint32_t seed, uint32_t constant, uint8_t* block2048);
    // Sets the last byte so that it and bytes 0 .. size-3 add up to 0.
    static void SealChecksum(std::vector<uint8_t>& image);

  private:
    struct Recovery;
    // 0 a family part (code set), 1 the loader model, 2 the program model,
    // -1 a failed command or an unknown part.
    int DetectControllerCode(sealcore::DriveHandle drive, uint8_t& code);
    // The recovery's steps; each fails with the text its status shows.
    platform::Status Recover(Recovery& run);
    platform::Status TestTarget(Recovery& run);
    platform::Status CheckSource(Recovery& run);
    platform::Status BuildMap(Recovery& run);
    platform::Status CopyData(Recovery& run);
    platform::Status CopyGroup(Recovery& run, std::vector<std::array<uint32_t, 3>>& group);
    platform::Status WriteUnit(Recovery& run, uint32_t laa, const uint8_t* unit);
    MaxioCommand maxio_;
    uint8_t code_ = 0;
    std::atomic<bool> warned_{false};  // the incomplete-map warning, once per object
};

}  // namespace glimora
