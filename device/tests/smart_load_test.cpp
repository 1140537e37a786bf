// Loading a table when the read cannot happen: the reasons, and no value of an
// earlier read left behind to pass for current.
#include <gtest/gtest.h>

#include <fstream>

#include "device/smart/smart_attribute_table.h"
#include "platform/paths.h"
#include "testsupport/test_folder.h"

namespace sealcore {

namespace {

// A physical number that no simulated drive has. The drive root is an empty folder, so opening
// this drive fails whatever the path.
constexpr int kAbsentDrive = 999999;

class SmartLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp makes an empty plugins folder but no Smart.def, so a test that needs the file must
        // call writeDescriptions.
        std::filesystem::create_directories(program.path() / "plugins");
        platform::setProgramFolder(program.path());
    }
    // Clears the program folder so that later tests do not resolve paths into this fixture's
    // temporary folder.
    void TearDown() override { platform::setProgramFolder({}); }

    void writeDescriptions() {
        // A minimal file: the tests that use it only need Load to get past the description-file
        // check.
        std::ofstream(program.path() / "plugins" / "Smart.def") << "[Smart]\n09=x\n";
    }

    // A table as a successful read leaves it.
    static SmartAttributeTable readBefore() {
        // Each field gets a value other than what a fresh table holds, so the tests can see which
        // fields Load resets.
        SmartAttributeTable t;
        SmartAttribute a;
        a.id = 169;
        a.raw = 98;
        t.records.push_back(a);
        t.readOk = true;
        t.health = kHealthGood;
        t.life = 98;
        t.temperature = 38;
        t.attributeSet = 19;
        t.ssdFlag = true;
        t.section = "SmartNVMe";
        return t;
    }

    static SmartDrive absentDrive(uint8_t path) {
        SmartDrive d;
        d.physicalNumber = kAbsentDrive;
        d.commandPath = path;
        return d;
    }

    TestFolder program;
    // Declared before sim, because members are built in declaration order and sim reads simRoot's
    // path.
    TestFolder simRoot;  // no drives: nothing answers, whatever the machine has
    ScopedEnv sim{"DRIVESIM_ROOT", simRoot.path().string()};
};

}  // namespace

TEST_F(SmartLoad, WithoutTheDescriptionFileNothingIsReadAndNothingStaleStays) {
    SmartAttributeTable t = readBefore();
    // Language 1033 chooses Smart.def, which is missing here, so Load stops before opening the
    // drive.
    EXPECT_FALSE(t.Load(absentDrive(0), 1033));
    EXPECT_EQ(t.errorText, "Error:Can not find Smart.def");
    EXPECT_TRUE(t.records.empty());
    // A missing description file gives an unknown verdict, not the bad one that a failed open
    // gives.
    EXPECT_EQ(t.health, kHealthUnknown);
    EXPECT_EQ(t.temperature, -1);
    EXPECT_EQ(t.life, -1);
    EXPECT_EQ(t.drive.physicalNumber, -1);  // the read never started
}

TEST_F(SmartLoad, ADriveThatCannotBeOpenedGivesItsReasonAndBadHealth) {
    writeDescriptions();
    const struct {
        uint8_t path;
        const char* prefix;
    } cases[] = {
        {0, "Error:CreateFile physicaldrive999999 error, errcode="},
        {1, "Error:CreateFile physicaldrive999999 error, errcode="},
        {2, "Error:Createfile physicaldrive999999 error to get smart for pcie device, errcode="},
        {8, "Error:Createfile physicaldrive999999 error to get smart for pcie device, errcode="},
    };
    for (const auto& c : cases) {
        SmartAttributeTable t;
        EXPECT_FALSE(t.Load(absentDrive(c.path), 1033));
        // rfind with position 0 only matches at the start, so this checks that errorText starts
        // with the prefix.
        EXPECT_EQ(t.errorText.rfind(c.prefix, 0), 0u) << t.errorText;
        EXPECT_NE(t.lastError, 0);
        // The whole text is the prefix plus the decimal lastError, and lastError must be non-zero.
        EXPECT_EQ(t.errorText, std::string(c.prefix) + std::to_string(t.lastError));
        // A fresh table has readOk false, so a failure gives bad. Compare the next test, where an
        // earlier successful read makes it unknown.
        EXPECT_EQ(t.health, kHealthBad) << "a first read that failed";
        EXPECT_EQ(t.descriptionFile, program.path() / "plugins" / "Smart.def");
    }
}

TEST_F(SmartLoad, AFailedRefreshLeavesAnUnknownVerdictNotTheOldOne) {
    writeDescriptions();
    SmartAttributeTable t = readBefore();
    EXPECT_FALSE(t.Load(absentDrive(2), 1033));
    // Load does not clear readOk, but it replaces the old verdict with unknown and resets
    // attributeSet to 0.
    EXPECT_TRUE(t.readOk);  // it was read once
    EXPECT_TRUE(t.records.empty());
    EXPECT_EQ(t.health, kHealthUnknown);
    EXPECT_EQ(t.temperature, -1);
    EXPECT_EQ(t.life, -1);
    EXPECT_EQ(t.attributeSet, 0);
}

TEST_F(SmartLoad, ARouteWithoutSmartReadsNothing) {
    writeDescriptions();
    SmartAttributeTable t;
    // Path 5 gives the same bad health as a drive that cannot be opened; no error text is checked
    // for this route.
    EXPECT_FALSE(t.Load(absentDrive(5), 1033));
    EXPECT_EQ(t.health, kHealthBad);
}

// A drive list looks the file up once and reads each section once for all
// its drives; the next list reads the file as it is then.
TEST_F(SmartLoad, ADescriptionFileIsReadOncePerList) {
    const auto path = program.path() / "plugins" / "Smart.def";
    // Before the file exists, a lookup reports that it does not exist and gives an empty section,
    // not an error.
    EXPECT_FALSE(SmartDescriptionFile(path).exists());
    EXPECT_TRUE(SmartDescriptionFile(path).section("Smart").empty());

    std::ofstream(path) << "[Smart]\n09=Power-On Hours\n";
    // The file is read through this object before it is rewritten below.
    const SmartDescriptionFile list(path);
    ASSERT_TRUE(list.exists());
    ASSERT_EQ(1u, list.section("Smart").size());
    std::ofstream(path) << "[Smart]\n09=Changed\n0C=Power Cycles\n";
    // The object still gives the text it read first, even though the file has since changed.
    EXPECT_EQ("Power-On Hours", list.section("Smart")[0].value);
    // A new object reads the file as it is now, which has two keys.
    EXPECT_EQ(2u, SmartDescriptionFile(path).section("Smart").size());
}

}  // namespace sealcore
