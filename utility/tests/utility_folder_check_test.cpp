// Where a picked folder may lie: on the selected drive (mode 1), or off it and
// outside the system's trees and mount roots (mode 2).
#include <gtest/gtest.h>

#include "utility/folder_check.h"

namespace {

using foldercheck::check;
using foldercheck::isInside;

TEST(FolderCheck, InsideIsByWholeComponents) {
    EXPECT_TRUE(isInside("/media/u/E", "/media/u/E/"));
    EXPECT_TRUE(isInside("/media/u/E/backup/", "/media/u/E"));
    EXPECT_FALSE(isInside("/media/u/Extra", "/media/u/E"));
    EXPECT_FALSE(isInside("/media/u", "/media/u/E"));
    EXPECT_TRUE(isInside("/usr", "/"));
    EXPECT_FALSE(isInside("", "/"));
    EXPECT_FALSE(isInside("/x", ""));
}

TEST(FolderCheck, ModesAgainstTheSelectedDrive) {
    foldercheck::Facts facts;
    facts.driveRoot = "/media/u/E/";
    facts.driveVolumes = {"/media/u/E/", "/media/u/F/"};
    facts.mountPoints = {"/", "/proc", "/media/u/E", "/media/u/F", "/mnt/data", "/home"};
    struct Case {
        int mode;
        const char* chosen;
        int refusal;  // 0: accepted
    } cases[] = {
        // Mode 1: the folder must lie on the selected drive (any of its volumes).
        {1, "/media/u/E/backup", 0},
        {1, "/media/u/E", 0},
        {1, "/media/u/F/x", 0},
        {1, "/mnt/data/x", 300115},
        {1, "/media/u/Extra/x", 300115},
        // Mode 2: not on the selected drive, no mount root, no system tree.
        {2, "/media/u/E/x", 300114},
        {2, "/mnt/data", 300114},
        {2, "/mnt/data/", 300114},
        {2, "/", 300114},
        {2, "/usr/share/doc", 300118},
        {2, "/etc", 300118},
        {2, "/var/tmp", 300118},
        {2, "/proc/1", 300118},
        {2, "/boot/grub", 300118},
        {2, "/mnt/data/work", 0},
        {2, "/srv/work", 0},
        {2, "/home/me/Documents", 0},
        {2, "/usrdata", 0},
        // Other modes test nothing.
        {0, "/usr", 0},
        {3, "/", 0},
    };
    for (const Case& c : cases) {
        const foldercheck::Verdict verdict = check(c.mode, c.chosen, facts);
        EXPECT_EQ(verdict.refusal.value_or(0), c.refusal) << c.mode << " " << c.chosen;
    }
}

TEST(FolderCheck, TheFolderOfAllHomesIsASystemFolder) {
    foldercheck::Facts facts;
    facts.driveRoot = "/media/u/E/";
    facts.mountPoints = {"/"};
    EXPECT_EQ(check(2, "/home", facts).refusal.value_or(0), 300118);
    EXPECT_EQ(check(2, "/home/me", facts).refusal.value_or(0), 0);
}

TEST(FolderCheck, ModeOneListsWhatWasTried) {
    foldercheck::Facts facts;
    facts.driveRoot = "/media/u/E/";
    facts.driveVolumes = {"/media/u/E/", "/media/u/F/"};
    EXPECT_TRUE(check(1, "/media/u/E/x", facts).tried.empty());
    EXPECT_EQ(check(1, "/media/u/F/x", facts).tried,
              (std::vector<std::string>{"/media/u/E/", "/media/u/F/"}));
    EXPECT_EQ(check(1, "/elsewhere", facts).tried, (std::vector<std::string>{"/media/u/E/"}));
}

}  // namespace
