// The 5236 family against simulated controllers: acceptance by the version
// description file, the plain image through the standard download on the
// routes with and without a separate commit, and an image that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "controller_scene.h"
#include "device/tests/device_test_support.h"
#include "families/f5236/private_cmd_5236.h"
#include "family_package_builder.h"
#include "family_test_support.h"
#include "platform/paths.h"
#include "table/device_table.h"
#include "testsupport/test_folder.h"

using namespace glimora;
using namespace glimoratest;

class Family5236 : public ControllerScene {
  protected:
    Family5236() {
        platform::setProgramFolder(program_.path());
        std::ofstream(program_.path() / "verMagent.def") << "[5236]\n3.7.J.C1=1\n";
    }
    ~Family5236() override { platform::setProgramFolder({}); }

    int Create(const std::string& name, const std::string& version, bool withoutReset = true) {
        auto s = ControllerDrive(true, "2", "SN5236" + name);
        s.controller.family = "f5236";
        s.firmwareVersion = version;
        s.controller.activateWithoutReset = withoutReset;
        return create(name, s);
    }
    std::filesystem::path ImageFile(const std::vector<uint8_t>& image) {
        const auto p = program_.path() / "fw5236.bin";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return p;
    }

  private:
    TestFolder program_;
};

TEST_F(Family5236, AcceptsTheRevisionsTheDescriptionFileKnows) {
    struct Case {
        const char* version;
        uint8_t path;
        bool accepted;
    } cases[] = {
        {"3.7.J.C1", sealcore::kPathNvmeStorage, true},
        {"3.7.j.co", sealcore::kPathNvmeStorage, true},
        {"3.7.J.C2", sealcore::kPathNvmeStorage, false},
        {"3.7.J.C1", sealcore::kPathIntelNvm, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string name = "a" + std::to_string(i++);
        auto disk = openDisk(Create(name, c.version), c.path);
        CPrivateCMD5236 family;
        glimora::DeviceEntry entry;
        EXPECT_EQ(family.IsRightDevice(disk.handle, entry), c.accepted);
    }
}

TEST_F(Family5236, SendsThePlainImageAndCommitsWhereTheRouteDoesNot) {
    struct Case {
        uint8_t path;
        size_t firmwareCommands;  // downloads and commits the drive received
        bool needsReset;
    } cases[] = {
        {sealcore::kPathNvmeStorage, 4, true},  // 3 pieces with the route's own commit at reset
        {sealcore::kPathNvmeMini, 4, false},    // 3 pieces, then the separate commit at once
    };
    int i = 0;
    const auto image = FirmwareImage(10000, "3.7.J.C2");
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.path));
        const std::string name = "u" + std::to_string(i++);
        const int number = Create(name, "3.7.J.C1");
        auto disk = openDisk(number, c.path);
        CPrivateCMD5236 family;
        glimora::DeviceEntry entry;
        ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
        takeLog(name);
        EXPECT_EQ(family.updateFirmware(disk.handle, ImageFile(image).wstring(), "", {}, number),
                  0);
        size_t firmware = 0;
        for (const auto& line : takeLog(name)) firmware += Field(line, 0) == "nvme-firmware";
        EXPECT_EQ(firmware, c.firmwareCommands);
        if (c.needsReset) powerCycle(name);
        auto drive = open(name);
        EXPECT_EQ(drive->info().firmwareVersion, "3.7.J.C2");
        // Sent zero-padded to whole sectors.
        auto running = ReadFile(drive->folder() / "firmware.bin");
        ASSERT_EQ(running.size(), 10240u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), running.begin()));
    }
}

// An image that cannot be read sends nothing; its failure is traced with the
// system's reason under the code it answered before: 2 for a file that does
// not open as one, 3 for one that cannot be read whole.
TEST_F(Family5236, AnImageThatCannotBeOpenedSendsNothing) {
    const int number = Create("m", "3.7.J.C1");
    auto disk = openDisk(number, sealcore::kPathNvmeStorage);
    CPrivateCMD5236 family;
    glimora::DeviceEntry entry;
    ASSERT_TRUE(family.IsRightDevice(disk.handle, entry));
    const std::filesystem::path empty = ImageFile({});
    struct Case {
        std::filesystem::path file;
        uint8_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/fw.bin", 2, "No such file or directory"},
        {empty.parent_path(), 2, "Is a directory"},
        {empty, 3, "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        takeLog("m");
        devicetest::TraceCapture capture;
        EXPECT_EQ(family.updateFirmware(disk.handle, c.file.wstring(), "", {}, number), c.code);
        EXPECT_TRUE(takeLog("m").empty());
        const std::string trace = capture.text();
        const std::string line = "Error:" + std::to_string(c.code) + " Read Update file error.";
        const size_t at = trace.find(line);
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_NE(trace.find("Read Update file: ", at + line.size()), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason, at), std::string::npos) << trace;
    }
    EXPECT_EQ(open("m")->info().firmwareVersion, "3.7.J.C1");
}
