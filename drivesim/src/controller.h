// The extension point of vendor controllers: a SATA or NVMe drive with a
// controller family (ControllerSpec::family) hands it the commands only a
// vendor controller knows. A family is one file under src/controllers/: a
// class derived from Controller (usually from GenericController, overriding
// what its family does differently) and the line
//     DRIVESIM_CONTROLLER(name, Class)
// The build collects the files; the file name is the family name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "drive_core.h"

namespace drivesim {

// One vendor ATA command as the controller receives it: on SATA from the task
// file (sub-code in LBA bits 32-39, low address in bits 0-31), on NVMe from
// the admin command (opcode 0xFE for 0xFC, CDW15 sub-code, CDW14 low address).
struct VendorCall {
    bool write = false;  // 0xFD (data to the drive); else 0xFC
    uint8_t subCode = 0;
    uint32_t lowAddress = 0;
    uint8_t* data = nullptr;  // whole sectors: the host's data, or room for the reply
    size_t length = 0;
};

// An ATA command as the task file carried it.
struct AtaCall {
    uint8_t command = 0;
    uint16_t features = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    Direction direction = Direction::None;
    uint8_t* data = nullptr;
    size_t length = 0;
};

class Controller {
  public:
    virtual ~Controller() = default;

    // The words of IDENTIFY DEVICE (512 bytes) and the bytes of Identify
    // Controller (4096 bytes) the controller sets over the drive's own.
    virtual void identifyAta(const DriveCore& core, uint8_t* identify) const = 0;
    virtual void identifyNvme(const DriveCore& core, uint8_t* identify) const = 0;

    // A vendor command; false refuses it (ATA: aborted, NVMe: invalid field).
    virtual bool vendor(DriveCore& core, const VendorCall& call) const = 0;

    // An NVMe admin command of the vendor's own opcodes (not 0xFE/0xFD);
    // nullopt when the opcode is none of the controller's.
    virtual std::optional<NvmeOutcome> nvmeVendor(DriveCore& core, const uint8_t* command64,
                                                  Direction direction, uint8_t* data,
                                                  size_t length) const = 0;

    // Any other ATA command of the family's own, and 0xFC/0xFD before the
    // generic vendor form; nullopt: the drive aborts it (0xFC/0xFD: the
    // generic vendor form takes it).
    virtual std::optional<CommandResult> ataCommand(DriveCore&, const AtaCall&) const {
        return std::nullopt;
    }
    // A log page of the vendor's own (Get Log Page); nullopt: no such page.
    virtual std::optional<std::vector<uint8_t>> logPage(const DriveCore&, uint8_t) const {
        return std::nullopt;
    }
};

// The family's controller; nullptr for an unknown family.
const Controller* controllerFor(std::string_view family);
// Whether a family name has a personality file.
bool isKnownController(std::string_view family);

using ControllerFactory = std::unique_ptr<Controller> (*)();

}  // namespace drivesim

#define DRIVESIM_CONTROLLER(name, Class)                  \
    namespace drivesim {                                  \
    std::unique_ptr<Controller> makeController_##name() { \
        return std::make_unique<Class>();                 \
    }                                                     \
    }
