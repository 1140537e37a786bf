// The RAID driver's firmware control of command path 6 ("IntelFw ", control
// code 0xF0000040), in the layout this library builds and the simulator
// serves: a 28-byte control header (its return code at 20), the request
// (function, flags, slot, data length, offset, total size) and the data.
// Linux has no such driver; the storage layer fails the route cleanly there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sealcore {

namespace intel_fw {

inline constexpr uint32_t kControlCode = 0xF0000040;
inline constexpr uint32_t kTimeoutSeconds = 30;
inline constexpr size_t kReturnCodeOffset = 20;
inline constexpr size_t kDataOffset = 64;
inline constexpr uint32_t kFlagController = 0x01;

enum Function : uint32_t { kInformation = 1, kDownload = 2, kActivate = 3 };

// Room for the information reply: a 16-byte head and 7 slots of 16 bytes.
inline constexpr size_t kInformationBytes = 16 + 7 * 16;

std::vector<uint8_t> InformationRequest();
std::vector<uint8_t> DownloadRequest(const uint8_t* piece, uint32_t length, uint64_t offset,
                                     uint64_t totalSize);
std::vector<uint8_t> ActivateRequest(uint8_t slot);

uint32_t ReturnCode(const std::vector<uint8_t>& block);

// The information reply: upgrade support, slots (number, read-only).
struct Slot {
    uint8_t number = 0;
    bool readOnly = false;
};
struct Information {
    bool upgradeSupport = false;
    uint8_t slotCount = 0;
    uint32_t payloadAlignment = 0;
    std::vector<Slot> slots;
};
Information ParseInformation(const std::vector<uint8_t>& block);

}  // namespace intel_fw

}  // namespace sealcore
