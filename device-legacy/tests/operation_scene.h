// Scenes of the older library's lengthy operations: drive-table entries filled
// from a simulated drive's own IDENTIFY, and bytes put into and read from a
// drive's data image (what the drive holds, not what the library says).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller_scene.h"
#include "table/device_table.h"
#include "table/entry_identity.h"

namespace glimoratest {

class OperationScene : public ControllerScene {
  protected:
    // The entry as identification fills it, on the given route.
    std::unique_ptr<glimora::DeviceEntry> Entry(int number, uint8_t path, bool nvme = false) {
        auto device = sealcore::OpenPhysicalDrive(number);
        EXPECT_TRUE(device);
        auto entry = std::make_unique<glimora::DeviceEntry>();
        entry->physicalNumber = number;
        entry->commandPath = path;
        std::vector<uint8_t> id(4096);
        EXPECT_TRUE(sealcore::IdentifyDevice(entry->Handle(device.get()), id.data(), 1, 0));
        if (nvme) {
            glimora::FillFromNvmeIdentify(*entry, id.data());
            auto bytes = device->capacityBytes();
            EXPECT_TRUE(bytes.ok());
            entry->totalSectors = bytes.value / 512;
        } else {
            glimora::FillFromAtaIdentify(*entry, id.data());
        }
        return entry;
    }

    void PutBytes(const std::string& name, uint64_t offset, const std::string& bytes) {
        std::fstream image(open(name)->dataImagePath(),
                           std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(std::streamoff(offset));
        image.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(image.good());
    }
    std::string Bytes(const std::string& name, uint64_t offset, size_t length) {
        std::ifstream image(open(name)->dataImagePath(), std::ios::binary);
        std::string read(length, '\0');
        image.seekg(std::streamoff(offset));
        image.read(read.data(), std::streamsize(length));
        return read;
    }
};

}  // namespace glimoratest
