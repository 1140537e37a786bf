// One listed drive as every page of the tool sees it (ItemData). Records are
// made by a scan on a worker thread and handed to the UI thread whole; from
// then on they are read and written on the UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tool_session.h"

namespace vaultora {

class DeviceItem;

struct ItemData {
    explicit ItemData(platform::Sleeper wait = RealSleep) : session(std::move(wait)) {}
    ItemData(const ItemData&) = delete;
    ItemData& operator=(const ItemData&) = delete;

    DeviceItem* card = nullptr;  // the card showing the record; the card clears it as it goes
    std::wstring model;          // IDENTIFY's model text, trailing blanks kept
    std::wstring name;           // the bridge's name of the drive, at most 16 characters
    std::wstring serial;         // IDENTIFY's serial; names the stored digest of the drive
    int32_t modelType = 0;       // 1 second edition (Corvi), 0 first (Astera)
    uint64_t sectorCount = 0;
    uint8_t encrypted = 0;  // the drive has a password
    uint8_t locked = 0;
    int32_t driveNumber = -1;
    std::filesystem::path dataRoot;   // mount point of the data volume; empty when none
    std::filesystem::path cdromRoot;  // mount point of the CD-ROM area; empty when none
    ToolSession session;
    uint8_t formatDone = 0;  // written by the format window
    // This run has just set the drive's password: until the drive is
    // reconnected the retry page may set another without the old one.
    bool rekeyAllowed = false;
};

}  // namespace vaultora
