// The CD-ROM area as the desktop mounts it: an ISO 9660 image written into
// the area shows its root files in a read-only folder, named as Linux names
// them, and the platform enumeration lists that folder as the CD-ROM volume.
#include <sys/stat.h>

#include "drivesim/iso_image.h"
#include "platform/enumeration.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory iteration order is unspecified, so tests can compare whole lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

using CdArea = SimDrive;

TEST_F(CdArea, EmptyAreaShowsNoVolume) {
    // With nothing written to the area, the drive reports no CD volume, and every CD-ROM disk the
    // platform lists has an empty volume list.
    EXPECT_FALSE(drive->info().cdVolume);
    auto disks = platform::listDisks();
    ASSERT_TRUE(disks.ok());
    for (const auto& d : disks.value) {
        if (d.cdrom) {
            EXPECT_TRUE(d.volumes.empty());
        }
    }
}

TEST_F(CdArea, RootFilesAppearUnderLinuxNames) {
    // A non-empty third field is the name the file shows under. Without it, the ISO name is
    // lowercased and loses its version suffix and any trailing dot, so ODD.;1 shows as odd.
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(),
                                      drivesim::makeIsoImage({{"Vaultora;1", "tool bytes", ""},
                                                              {"README.TXT;1", "read me", ""},
                                                              {"ODD.;1", "x", ""},
                                                              {"VAULTORA;1", "rr", "Manual.pdf"}},
                                                             "VAULTORA")));
    auto info = drive->info();
    ASSERT_TRUE(info.cdVolume);
    EXPECT_EQ(info.cdVolume->fileSystem, "iso9660");
    EXPECT_EQ(info.cdVolume->label, "VAULTORA");
    const fs::path folder = info.cdVolume->mountPoint;
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"Manual.pdf", "odd", "readme.txt", "vaultora"}));
    EXPECT_EQ(readText(folder / "vaultora"), "tool bytes");
    EXPECT_EQ(readText(folder / "Manual.pdf"), "rr");
    struct stat st {};
    ASSERT_EQ(stat((folder / "vaultora").c_str(), &st), 0);
    // Only the permission bits are compared: read and execute for everyone, write for no one.
    EXPECT_EQ(st.st_mode & 0777, 0555u);
}

TEST_F(CdArea, EnumerationListsTheMountedArea) {
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(),
                                      drivesim::makeIsoImage({{"Vaultora;1", "t", "Vaultora"}})));
    auto topology = platform::usbTopology();
    ASSERT_TRUE(topology.ok());
    // One simulated USB device with two disks, the second being the CD-ROM.
    ASSERT_EQ(topology.value.devices.size(), 1u);
    const auto& disks = topology.value.devices[0].disks;
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_TRUE(disks[1].cdrom);
    ASSERT_EQ(disks[1].volumes.size(), 1u);
    const auto& v = disks[1].volumes[0];
    EXPECT_EQ(v.medium, platform::VolumeMedium::CdRom);
    EXPECT_EQ(v.fsType, "iso9660");
    // A name from the third field keeps its case, unlike the lowercased ISO names.
    EXPECT_EQ(readText(v.mountPoint / "Vaultora"), "t");
}

TEST_F(CdArea, FolderFollowsTheAreaAndDetachHidesIt) {
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(),
                                      drivesim::makeIsoImage({{"A;1", "first", ""}})));
    auto first = drive->info().cdVolume;
    ASSERT_TRUE(first);
    EXPECT_EQ(readText(first->mountPoint / "a"), "first");

    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(),
                                      drivesim::makeIsoImage({{"B;1", "second!", ""}})));
    auto second = drive->info().cdVolume;
    ASSERT_TRUE(second);
    // After rewriting the area, the folder holds only the new image's file: a from the first image
    // is gone.
    EXPECT_EQ(namesIn(second->mountPoint), std::vector<std::string>{"b"});
    EXPECT_EQ(readText(second->mountPoint / "b"), "second!");

    // Detaching hides the volume, and attaching brings it back without the area being rewritten.
    ASSERT_TRUE(drive->detach());
    EXPECT_FALSE(drive->info().cdVolume);
    ASSERT_TRUE(drive->attach());
    EXPECT_TRUE(drive->info().cdVolume);

    // Wiping the descriptor takes the file system away.
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(), Bytes(18 * 2048, 0)));
    // Zeroing 18 sectors of 2048 bytes covers the volume descriptor, so no file system is found.
    EXPECT_FALSE(drive->info().cdVolume);
}

TEST_F(CdArea, NamesThatWouldLeaveTheFolderAreSkipped) {
    // Names containing .. would resolve outside the mount folder. Both are dropped while OK still
    // shows.
    ASSERT_TRUE(drivesim::writeCdArea(
        drive->cdromImagePath(),
        drivesim::makeIsoImage(
            {{"X;1", "a", "../escape"}, {"Y;1", "b", ".."}, {"OK;1", "c", ""}})));
    auto cd = drive->info().cdVolume;
    ASSERT_TRUE(cd);
    EXPECT_EQ(namesIn(cd->mountPoint), std::vector<std::string>{"ok"});
    // Nothing was written beside the mount folder either.
    EXPECT_FALSE(fs::exists(cd->mountPoint.parent_path() / "escape"));
}

TEST_F(CdArea, DamagedDirectoryShowsNoVolume) {
    // The offset lands past two 34-byte records in the directory at sector 18. One damaged record
    // leaves the whole volume unshown, not just one file missing.
    auto image = drivesim::makeIsoImage({{"A;1", "a", ""}});
    image[18 * 2048 + 34 * 2 + 32] = 250;  // an identifier longer than its record
    ASSERT_TRUE(drivesim::writeCdArea(drive->cdromImagePath(), image));
    EXPECT_FALSE(drive->info().cdVolume);
}

}  // namespace
}  // namespace simtest
