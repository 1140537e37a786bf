// modifyDevName against simulated drives: the bridge holds the name (at most
// 16 UTF-16 units, never half a character), the volume's label the whole name.
#include <json/reader.h>

#include "device/operations/rename.h"
#include "operation_sim_scene.h"

namespace sealcore {

namespace {

// Each test creates drives by name, selects one by its number and calls modifyDevName on the
// scene's magican, then reads the drive back through open(name)->info().
class RenameSim : public optest::OperationScene {};

// Reads the userinfo field of the JSON answer of getDiskStatus; if the answer does not parse, v
// stays null and the result is an empty string.
std::string userinfoOf(DiskMagican& m) {
    Json::Value v;
    Json::Reader().parse(m.getDiskStatus(), v);
    return v["userinfo"].asString();
}

// "Holiday" is 7 UTF-16 units, under the 16 the bridge holds, so nothing is cut and the bridge
// name, the label and the status answer all carry it unchanged.
TEST_F(RenameSim, NameReachesTheDriveAndTheLabel) {
    const int n = create("d", plainDrive("KRE0000000001"));
    select(n);
    EXPECT_EQ(magican.modifyDevName("Holiday"), ErrorCodeResult(0));
    const auto info = open("d")->info();
    EXPECT_EQ(info.deviceName, "Holiday");
    EXPECT_EQ(info.label, "Holiday");
    EXPECT_EQ(userinfoOf(magican), "Holiday");
}

TEST_F(RenameSim, LongNamesAreCutOnCharacterBoundariesForTheDriveOnly) {
    const int n = create("d", plainDrive("KRE0000000001"));
    select(n);
    struct Case {
        const char* what;
        std::string name;
        std::string onDrive;
    };
    // Counted in UTF-16 units: 20 ASCII letters keep 16. The second name is 15 + 2 + 1 = 18 units
    // with the four-byte character on units 16 and 17, so the whole character goes and 15 remain.
    // The third is 14 + 2 = 16 units before the "b", so the character stays. The fourth name holds
    // 17 two-byte characters, one unit each, and the drive keeps the first 16, 32 bytes.
    const Case cases[] = {
        {"20 ASCII characters", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"a pair straddling unit 16", std::string(15, 'a') + "\xF0\x9F\x98\x80" + "b",
         std::string(15, 'a')},
        {"a pair ending at unit 16", std::string(14, 'a') + "\xF0\x9F\x98\x80" + "b",
         std::string(14, 'a') + "\xF0\x9F\x98\x80"},
        {"16 two-byte characters",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    // The same drive is renamed once per case, each call replacing the last name; the label must
    // get the uncut name every time.
    for (const Case& c : cases) {
        EXPECT_EQ(magican.modifyDevName(c.name), ErrorCodeResult(0)) << c.what;
        const auto info = open("d")->info();
        EXPECT_EQ(info.deviceName, c.onDrive) << c.what;
        EXPECT_EQ(info.label, c.name) << c.what;
    }
}

TEST_F(RenameSim, ReachesTheSelectedDriveAfterAListLeftTheSessionElsewhere) {
    const int a = create("a", plainDrive("KRE0000000001"));
    create("b", plainDrive("KRE0000000002"));
    select(a);
    // Listing the drives may move the session to another drive; the rename must still reach a, and
    // b keeps its empty name.
    magican.getLocalDiskInfo();
    EXPECT_EQ(magican.modifyDevName("Mine"), ErrorCodeResult(0));
    EXPECT_EQ(open("a")->info().deviceName, "Mine");
    EXPECT_EQ(open("b")->info().deviceName, "");
}

TEST_F(RenameSim, RefusalsAnswer200134) {
    // The protected drive, never logged into here, refuses the rename and keeps "Old"; an empty
    // name is refused with the same code. bare has no file system, so it has no volume to label.
    auto locked = protectedDrive("KRE0000000001", "pw");
    locked.deviceName = "Old";
    const int l = create("locked", locked);
    auto bare = plainDrive("KRE0000000002");
    bare.fileSystem = "";
    const int b = create("bare", bare);

    select(l);
    EXPECT_EQ(magican.modifyDevName("New"), ErrorCodeResult(kRenameFailed));
    EXPECT_EQ(open("locked")->info().deviceName, "Old");
    EXPECT_EQ(magican.modifyDevName(""), ErrorCodeResult(kRenameFailed));

    // The bridge takes the name, but there is no volume to label: the answer
    // says the rename failed although the drive holds the new name.
    ASSERT_EQ(magican.setTargetPhysicalDisk(b), ErrorCodeResult(0));
    EXPECT_EQ(magican.modifyDevName("Named"), ErrorCodeResult(kRenameFailed));
    EXPECT_EQ(open("bare")->info().deviceName, "Named");

    // A magican on which nothing was ever selected answers kNoDriveSelected, not kRenameFailed.
    DiskMagican none;
    EXPECT_EQ(none.modifyDevName("x"), ErrorCodeResult(kNoDriveSelected));
}

// A drive pulled and another plugged in gets the same number before the list
// is read again: the newcomer keeps its name and its label.
TEST_F(RenameSim, AnotherDriveUnderTheSelectedNumberKeepsItsName) {
    const int n = create("a", plainDrive("KRE0000000001"));
    select(n);
    ASSERT_TRUE(drivesim::removeDrive(root(), "a"));
    auto newcomer = plainDrive("KRE0000000002");
    newcomer.deviceName = "Theirs";
    newcomer.label = "Theirs";
    // The newcomer must get the number a had, or the test would not cover a reused number.
    ASSERT_EQ(create("b", newcomer), n);

    // The rename is refused rather than written to whichever drive now holds number n.
    EXPECT_EQ(magican.modifyDevName("Mine"), ErrorCodeResult(kRenameFailed));
    const auto info = open("b")->info();
    EXPECT_EQ(info.deviceName, "Theirs");
    EXPECT_EQ(info.label, "Theirs");
}

// CutNameUnits keeps at most max UTF-16 units and never ends on the first half of a surrogate
// pair; pair is one code point above U+FFFF, so two units. For pair + pair with max 3 the cut
// would fall inside the second pair, so one pair, 2 units, is kept; a lone pair with max 1 gives
// an empty string.
TEST(CutNameUnits, NeverSplitsASurrogatePair) {
    const std::u16string pair = u"\U0001F600";
    struct Case {
        std::u16string name;
        size_t max;
        std::u16string want;
    };
    const Case cases[] = {
        {u"short", 16, u"short"},
        {std::u16string(16, u'x'), 16, std::u16string(16, u'x')},
        {std::u16string(17, u'x'), 16, std::u16string(16, u'x')},
        {std::u16string(14, u'x') + pair, 16, std::u16string(14, u'x') + pair},
        {std::u16string(15, u'x') + pair, 16, std::u16string(15, u'x')},
        {std::u16string(15, u'x') + pair + u"y", 16, std::u16string(15, u'x')},
        {pair + pair, 3, pair},
        {pair, 1, u""},
        {u"", 16, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(CutNameUnits(c.name, c.max), c.want);
}

}  // namespace

}  // namespace sealcore
