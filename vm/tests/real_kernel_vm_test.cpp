// The suite on its Linux backends against a drive the kernel sees as a USB
// device: run inside the test machine of vm/ (vm/machine), never on the host.
// Every command reaches the simulator's engine through SG_IO, the SCSI
// midlayer, usb-storage, dummy_hcd and the gadget's Bulk-Only Transport.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "bytes/md5.h"
#include "device/format/format_disk.h"
#include "device/report/device_errors.h"
#include "device/report/device_result.h"
#include "device/service/disk_magican.h"
#include "device/tests/device_test_support.h"
#include "device/tests/update_package_builder.h"
#include "device/tool/tool_volume.h"
#include "platform/enumeration.h"
#include "platform/paths.h"
#include "real_kernel.h"
#include "testsupport/test_folder.h"
#include "vaultora/tool_session.h"

namespace {

namespace fs = std::filesystem;
using devicetest::ParseJson;
using vmtest::run;

TEST_F(RealKernel, ListsTheDriveWithItsVolumeAndItsCdUnit) {
    make(spec());
    layExfatVolume("Belkara");
    layCdArea({{"Vaultora", "#!/bin/sh\n"}});
    auto units = plug();
    ASSERT_GE(units.driveNumber, 0);
    const std::string volume = mountAsDesktop("/dev/" + units.disk + "1", "Belkara");
    const std::string cd = mountAsDesktop("/dev/" + units.cdrom, "cd", "iso9660");

    sealcore::DiskMagican m;
    Json::Value d = listAndSelect(m, units.driveNumber);
    EXPECT_EQ(d["SerialNo"].asString(), "KRE2024000042");
    EXPECT_EQ(d["FwVer"].asString(), "KRV10B07");
    EXPECT_EQ(d["PrivateFwVer"].asString(), "V2.04.03");
    EXPECT_EQ(d["Userinfo"].asString(), "Veltro");
    EXPECT_EQ(d["CapacityTotal"].asString(), "2.00 GB");
    EXPECT_EQ(d["IsLock"].asInt(), 0);
    EXPECT_EQ(d["Interface"].asString(), "USB3.2 Gen2x1");
    EXPECT_EQ(d["Temperature"].asInt(), 38);
    ASSERT_EQ(d["data"].size(), 1u) << d;
    EXPECT_EQ(d["data"][0]["letter"].asString(), volume + "/");
    EXPECT_EQ(d["data"][0]["FSType"].asString(), "exFAT");

    // The CD-ROM unit belongs to the same USB device as the disk.
    auto disks = platform::listDisks();
    ASSERT_TRUE(disks.ok());
    bool cdSeen = false;
    for (const auto& disk : disks.value) {
        if (disk.cdrom && disk.usbDevice == units.usbDevice) {
            cdSeen = true;
            ASSERT_EQ(disk.volumes.size(), 1u);
            EXPECT_EQ(disk.volumes[0].mountPoint, cd);
            EXPECT_EQ(disk.volumes[0].fsType, "iso9660");
        }
    }
    EXPECT_TRUE(cdSeen);
    EXPECT_EQ(sealcore::FindVaultoraOnDrive(units.driveNumber), fs::path(cd) / "Vaultora");
}

// What the kernel's sd and sr drivers and udev ask of a drive that arrives is
// answered, but for the ATA pass-through udev tries on the CD-ROM unit, which
// is no ATA device: sr takes the unit for an MMC drive and udev finds the
// disc's data track and its file system. udev's ata_id asks IDENTIFY of the
// disk with CK_COND and takes the data only with the ending registers in the
// sense (RECOVERED ERROR, which is no refusal): it then knows the drive by
// its ATA identity, as behind the real bridge.
TEST_F(RealKernel, AnswersWhatTheKernelAndUdevAskAtAPlug) {
    make(spec());
    layExfatVolume("Belkara");
    layCdArea({{"Vaultora", "#!/bin/sh\n"}});
    auto units = plug();
    std::string refused;
    for (const std::string& line : engine()->commandLog()) {
        if (line.find(" check ") == std::string::npos) continue;
        if (line.rfind("other cdrom 85", 0) == 0 || line.rfind("other cdrom a1", 0) == 0) continue;
        if (line.find(" check 01/00/1D") != std::string::npos) continue;
        refused += line + "\n";
    }
    EXPECT_EQ(refused, "");
    EXPECT_EQ(udevProperty(units.disk, "ID_ATA"), "1");
    EXPECT_EQ(udevProperty(units.disk, "ID_SERIAL_SHORT"), "KRE2024000042");
    EXPECT_EQ(udevProperty(units.disk, "ID_ATA_FEATURE_SET_SMART_ENABLED"), "1");
    EXPECT_EQ(udevProperty(units.cdrom, "ID_CDROM_MEDIA_TRACK_COUNT_DATA"), "1");
    EXPECT_EQ(udevProperty(units.cdrom, "ID_FS_TYPE"), "iso9660");
    std::ifstream info("/proc/sys/dev/cdrom/info");
    const std::string text((std::istreambuf_iterator<char>(info)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("drive speed:\t\t24\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Can lock tray:\t\t1\n"), std::string::npos) << text;
}

TEST_F(RealKernel, ReadsSmart) {
    make(spec());
    auto units = plug();
    sealcore::DiskMagican m;
    listAndSelect(m, units.driveNumber);
    Json::Value smart = ParseJson(m.getSmartInfo(0));
    EXPECT_EQ(smart["ErrorCode"].asInt(), 0) << smart;
    // The drive's attribute list, read through ATA pass-through.
    EXPECT_EQ(smart["data"].size(), drivesim::defaultSmartAttributes().size()) << smart;
}

// An outside judge reads the drive's health through the kernel's SG_IO and
// the bridge: smartctl's SMART RETURN STATUS asks for the ending registers
// (CK_COND) and reads the verdict in LBA mid/high of the ATA Status Return
// descriptor; exit status bit 3 says the disk is failing.
TEST_F(RealKernel, SmartctlReadsTheDrivesHealthThroughTheBridge) {
    make(spec());
    auto units = plug();
    auto failing = drivesim::defaultSmartAttributes();
    failing[1].flags = 0x0033;  // reallocated sectors, a pre-failure attribute
    failing[1].current = 10;
    failing[1].threshold = 10;
    const struct {
        const char* drive;
        std::vector<drivesim::SmartAttribute> attributes;
        const char* verdict;
        int failingBit;
    } cases[] = {
        {"healthy", drivesim::defaultSmartAttributes(), "test result: PASSED", 0},
        {"a threshold reached", failing, "test result: FAILED!", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        ASSERT_TRUE(engine()->setSmartAttributes(c.attributes));
        const auto judged = run({"smartctl", "-d", "sat", "-H", "/dev/" + units.disk});
        EXPECT_NE(judged.output.find(c.verdict), std::string::npos) << judged.output;
        EXPECT_EQ(judged.exitCode & 8, c.failingBit) << judged.output;
        // Not its own guess from the attributes, which it falls back to
        // when the registers do not come back.
        EXPECT_EQ(judged.output.find("registers missing"), std::string::npos) << judged.output;
        EXPECT_EQ(judged.output.find("based on an Attribute check"), std::string::npos)
            << judged.output;
    }
}

TEST_F(RealKernel, UnlocksAfterWrongPasswordsAndTheVolumeAppears) {
    auto s = spec();
    s.password = "right horse";
    make(s);
    layExfatVolume("Belkara");
    auto units = plug();
    // Locked, the kernel cannot read the partition table.
    EXPECT_FALSE(fs::exists("/sys/block/" + units.disk + "/" + units.disk + "1"));

    sealcore::DiskMagican m;
    EXPECT_EQ(listAndSelect(m, units.driveNumber)["IsLock"].asInt(), 1);
    EXPECT_EQ(m.loginDisk("wrong"), sealcore::ErrorCodeResult(sealcore::kWrongPassword));
    EXPECT_EQ(engine()->info().failedUnlocks, 1u);
    EXPECT_EQ(m.loginDisk("right horse"), sealcore::ErrorCodeResult(0));
    EXPECT_FALSE(engine()->info().locked);
    // The kernel has read the partition table again: the volume is there.
    EXPECT_TRUE(vmtest::waitFor(
        [&] { return fs::exists("/sys/block/" + units.disk + "/" + units.disk + "1"); }));
    run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_TYPE"), "exfat");
}

TEST_F(RealKernel, SetsChangesAndRemovesThePassword) {
    make(spec());
    auto units = plug();
    auto digest = [](const std::string& text) { return bytes::md5Of(text.data(), text.size()); };

    vaultora::ToolSession session([](std::chrono::milliseconds) {});
    ASSERT_TRUE(session.Open(units.driveNumber));
    std::string serial;
    ASSERT_TRUE(session.Identify(nullptr, &serial, nullptr));
    EXPECT_EQ(serial.substr(0, serial.find(' ')), "KRE2024000042");
    session.ExpectSerial(serial);

    platform::Status s = session.SetPassword(digest("first").data());
    ASSERT_TRUE(s) << s.message;
    EXPECT_TRUE(engine()->info().encrypted);
    EXPECT_FALSE(session.VerifyPassword(digest("other").data()));
    // A change: the old password first, then the new one.
    EXPECT_TRUE(session.VerifyPassword(digest("first").data()));
    s = session.SetPassword(digest("second").data());
    ASSERT_TRUE(s) << s.message;
    EXPECT_TRUE(session.VerifyPassword(digest("second").data()));
    s = session.RemoveProtection();
    EXPECT_TRUE(s) << s.message;
    EXPECT_FALSE(engine()->info().encrypted);
}

TEST_F(RealKernel, RenamesTheDriveAndItsVolume) {
    make(spec());
    layExfatVolume("Belkara");
    auto units = plug();
    mountAsDesktop("/dev/" + units.disk + "1", "Belkara");
    sealcore::DiskMagican m;
    listAndSelect(m, units.driveNumber);
    EXPECT_EQ(ParseJson(m.modifyDevName("Travel"))["ErrorCode"].asInt(), 0);
    EXPECT_EQ(engine()->info().deviceName, "Travel");
    run({"udevadm", "settle"});
    auto label = run({"blkid", "-p", "-s", "LABEL", "-o", "value", "/dev/" + units.disk + "1"});
    EXPECT_EQ(label.output, "Travel\n");
}

// A read or write whose buffer starts 512 bytes into a page: its first
// scatter-gather piece (3584 bytes) is no whole number of SuperSpeed packets.
// The kernel's file systems make such requests whenever a page of the disk's
// cache is partly read; a user's xHCI takes them.
TEST_F(RealKernel, MovesSectorsThroughBuffersThatStartInsideAPacket) {
    make(spec());
    auto units = plug();
    constexpr size_t kSectors = 63;
    constexpr off_t kAt = 6273 * 512;
    void* page = nullptr;
    ASSERT_EQ(posix_memalign(&page, 4096, 2 * 4096 * 16), 0);
    std::unique_ptr<void, decltype(&free)> hold(page, free);
    uint8_t* out = static_cast<uint8_t*>(page) + 512;
    uint8_t* in = out + 4096 * 16;
    for (size_t i = 0; i < kSectors * 512; ++i) out[i] = uint8_t(i * 7 + i / 512);

    int fd = ::open(("/dev/" + units.disk).c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::pwrite(fd, out, kSectors * 512, kAt), ssize_t(kSectors * 512))
        << std::strerror(errno);
    EXPECT_EQ(::pread(fd, in, kSectors * 512, kAt), ssize_t(kSectors * 512))
        << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(std::memcmp(in, out, kSectors * 512), 0);

    std::vector<uint8_t> image(kSectors * 512);
    int raw = ::open(engine()->dataImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    EXPECT_EQ(::pread(raw, image.data(), image.size(), kAt), ssize_t(image.size()));
    ::close(raw);
    EXPECT_EQ(std::memcmp(image.data(), out, image.size()), 0);
}

// Erase through the bridge, then each file system the formatter makes, on
// the real disk: the kernel re-reads the new table and udev probes the volume.
TEST_F(RealKernel, ErasesAndFormatsExfatNtfsAndFat32) {
    make(spec());
    layExfatVolume("Belkara");
    auto units = plug();
    sealcore::DiskMagican m;
    listAndSelect(m, units.driveNumber);
    EXPECT_EQ(ParseJson(m.eraseDisk(0, nullptr))["ErrorCode"].asInt(), 0);
    run({"udevadm", "settle"});
    EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_TYPE"), "exfat");
    EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_LABEL"), "Veltro");

    const struct {
        const char* fileSystem;
        const char* udevType;
        const char* mountType;
    } cases[] = {{"NTFS", "ntfs", "ntfs-3g"}, {"FAT32", "vfat", "vfat"}, {"exFAT", "exfat", ""}};
    for (const auto& c : cases) {
        std::string root;
        sealcore::CFormatDisk formatter;
        formatter.SetSleeper([](std::chrono::milliseconds) {});
        formatter.SetTask(units.driveNumber, &root, 0, std::string(c.fileSystem),
                          std::string("Formatted"));
        const platform::Status formatted = formatter.Start();
        EXPECT_TRUE(formatted.ok()) << c.fileSystem << ": " << formatted.message;
        run({"udevadm", "settle"});
        EXPECT_EQ(udevProperty(units.disk + "1", "ID_FS_TYPE"), c.udevType) << c.fileSystem;
        const std::string point =
            mountAsDesktop("/dev/" + units.disk + "1", std::string("f-") + c.udevType, c.mountType);
        std::ofstream(point + "/probe.txt") << c.fileSystem;
        unmountAll();
    }
}

// The quick scan writes the volume's free space, up to 1 GiB, with unbuffered
// files and reads it back: on a drive of 160 MiB that is what the machine can
// hold in its memory and write in a few seconds. Its waits (the scan lasts 90 s
// or more in all) pass at once.
TEST_F(RealKernel, QuickSurfaceScanOfTheMountedVolume) {
    auto s = spec();
    s.capacityBytes = 160ull << 20;
    make(s);
    layExfatVolume("Belkara");
    auto units = plug();
    const fs::path volume = mountAsDesktop("/dev/" + units.disk + "1", "Belkara");
    const uint64_t free = fs::space(volume).available;
    ASSERT_GT(free, 100u << 20);
    ScanMagican m;
    listAndSelect(m, units.driveNumber);
    int64_t now = 1'000'000;
    m.Task().SetClock([&] { return now / 1000; });
    m.Task().SetSleeper([&](std::chrono::milliseconds d) { now += d.count(); });

    uintmax_t written = 0;
    int last = -1;
    Json::Value r = ParseJson(m.diskScan(0, [&](int, int done, int) {
        last = done;
        std::error_code ec;
        if (done == 20) written = fs::file_size(volume / "1.scan", ec);
    }));
    EXPECT_EQ(r["ErrorCode"].asInt(), 0) << r;
    EXPECT_EQ(r["BadInfo"].asUInt64(), 0u) << r;
    EXPECT_EQ(last, 100);
    // All the free space but what the file's own clusters of metadata take.
    EXPECT_GT(written, free - (1u << 20));
    EXPECT_TRUE(fs::is_empty(volume));
}

// A backup of a small tree onto the drive's volume; what the disk holds is
// read back after the volume was mounted again.
TEST_F(RealKernel, BacksUpAFolderTreeOntoTheMountedVolume) {
    make(spec());
    layExfatVolume("Belkara");
    auto units = plug();
    const std::string device = "/dev/" + units.disk + "1";
    fs::path volume = mountAsDesktop(device, "Belkara");

    TestFolder home;
    const fs::path photos = home.path() / "Photos";
    const std::pair<const char*, size_t> files[] = {
        {"notes.txt", 1200},
        {"empty", 0},
        {"2024/beach.jpg", 3u << 20},
        {"2024/Überblick über Bäume.txt", 777},
        {"deep/a/b/c/sector.bin", 512},
        {"deep/a/odd.bin", 1000003},
    };
    uint32_t seed = 1;
    for (const auto& [name, size] : files) {
        fs::create_directories((photos / name).parent_path());
        std::string content(size, '\0');
        for (char& c : content) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        std::ofstream(photos / name, std::ios::binary) << content;
    }

    Json::Value list(Json::arrayValue);
    list.append(Json::objectValue);
    list[0]["source"] = photos.string();
    list[0]["target"] = volume.string();
    sealcore::DiskMagican m;
    Json::Value out = ParseJson(m.autoBackupFiles(sealcore::StyledJson(list), {}));
    ASSERT_EQ(out.size(), 1u) << out;
    EXPECT_EQ(out[0]["status"].asInt(), 0) << out;

    unmountAll();
    volume = mountAsDesktop(device, "Belkara");
    EXPECT_EQ(vmtest::digestsOf(volume / "Photos"), vmtest::digestsOf(photos));
    EXPECT_EQ(vmtest::digestsOf(photos).size(), std::size(files));
}

// A volume left mounted when the drive is pulled holds the kernel's disk, so
// the drive comes back under the next name (sdb) until the desktop cleans the
// mount up. The suite lists it under its new number, with no volume mounted:
// the stale mount is not taken for the drive's.
TEST_F(RealKernel, AVolumeLeftMountedAcrossAPullStaysBehind) {
    make(spec());
    layExfatVolume("Belkara");
    const auto first = plug();
    const std::string stale = mountAsDesktop("/dev/" + first.disk + "1", "Belkara");
    pullCable();
    const auto again = plugCable();
    EXPECT_NE(again.disk, first.disk);
    EXPECT_EQ(again.driveNumber, first.driveNumber + 1);

    sealcore::DiskMagican m;
    Json::Value list = ParseJson(m.getLocalDiskInfo());
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["PhysicalNumber"].asInt(), again.driveNumber);
    EXPECT_EQ(list[0]["SerialNo"].asString(), "KRE2024000042");
    for (const auto& volume : list[0]["data"]) {
        EXPECT_NE(volume["letter"].asString(), stale + "/") << list;
    }
}

TEST_F(RealKernel, UpdatesTheBridgeFirmware) {
    make(spec());
    auto units = plug();
    sealcore::DiskMagican m;
    listAndSelect(m, units.driveNumber);
    pkgtest::PackageSpec package;
    const fs::path file = fs::temp_directory_path() / "vm-fw.pkg";
    pkgtest::writeFile(file, pkgtest::buildPackage(package));
    EXPECT_EQ(m.updateFw(file.string(), nullptr),
              sealcore::ErrorCodeResult(sealcore::kFirmwareWritten));
    EXPECT_EQ(engine()->info().firmwareImageBytes, package.image.size());
    fs::remove(file);
}

TEST_F(RealKernel, EjectTakesTheDriveAway) {
    make(spec());
    layExfatVolume("Belkara");
    auto units = plug();
    mountAsDesktop("/dev/" + units.disk + "1", "Belkara");
    sealcore::DiskMagican m;
    listAndSelect(m, units.driveNumber);
    Json::Value r = ParseJson(m.removeUsbDisk(units.driveNumber));
    EXPECT_EQ(r["ErrorCode"].asInt(), 0) << r;
    EXPECT_TRUE(vmtest::waitFor([&] { return !fs::exists("/sys/block/" + units.disk); }));
    // The hub's worker disconnects the device after the eject has returned.
    EXPECT_TRUE(
        vmtest::waitFor([&] { return !fs::exists("/sys/bus/usb/devices/" + units.usbDevice); }));
}

}  // namespace
