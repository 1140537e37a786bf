// The 9343 controller family (SATA; controller codes 7, 8, 9 and 17): the
// controller is told by IDENTIFY and its information sector, and firmware
// goes through the standard microcode download after the image was prepared
// (descrambled part, revision stamp, checksum byte).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "families/family_base.h"
#include "families/maxio_commands.h"

namespace glimora {

struct DeviceEntry;

class CPrivateCMD9343 : public FamilyCmd {
  public:
    explicit CPrivateCMD9343(MaxioTexts texts = MaxioTexts::FromKeysFile())
        : maxio_(std::move(texts)) {}

    bool IsRightDevice(DriveHandle drive, DeviceEntry& entry);
    uint8_t updateFirmware(DriveHandle drive, std::wstring packagePath, std::string currentFirmware,
                           ProgressCallback progress, int physicalNumber) override;
    std::wstring getStatusText() override;

    uint8_t ControllerCode() const { return code_; }
    MaxioCommand& Maxio() { return maxio_; }

    // The 512 words from index 0 of block, descrambled in place; the shifts
    // of the seed are those of a signed 32-bit value.
    static void DescrambleBlock(uint32_t seed, uint32_t constant, uint8_t* block2048);
    // Sets the last byte so that it and bytes 0 .. size-3 add up to 0.
    static void SealChecksum(std::vector<uint8_t>& image);

  private:
    uint8_t Update(DriveHandle drive, const ProgressCallback& progress,
                   const std::wstring& packagePath);
    MaxioCommand maxio_;
    uint8_t code_ = 0;
};

}  // namespace glimora
