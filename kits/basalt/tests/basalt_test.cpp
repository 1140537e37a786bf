// The settings record on a program folder of the test's own: defaults without
// a file, values read back after a save, other lines of the file kept.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "basalt/hesk_system.h"
#include "platform/profile.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, but the record is a single shared instance. Tests that need
// fresh state call Initialize to re-read.
class Settings : public ::testing::Test {
  protected:
    TestFolder program_;
    // Points OUR_PROGRAM_DIR at the test folder; programFolder is expected to follow it, as the
    // test of getAppPath shows.
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", program_.path().string()};
    CHeskSystem* system_ = CHeskSystem::getHeskInstance();
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Settings, WithoutAFileTheRecordHoldsItsDefaults) {
    // No basalt.ini exists yet, so Load fails and Initialize reports 1, yet every getter still
    // returns its default.
    EXPECT_EQ(system_->Initialize(0), 1);
    const CHeskOption* option = system_->getOption();
    EXPECT_EQ(option->GethttpTimeOut(), 3000);
    EXPECT_EQ(option->Getdebug(), 0);
    EXPECT_EQ(option->Getlanguage(), 0);
    EXPECT_EQ(option->Getserverip(), "");
    EXPECT_EQ(option->GetremoteServer(), "");
    EXPECT_EQ(option->GetfwVersion(), "");
    EXPECT_EQ(system_->getAppPath(), program_.path().string() + "/");
    EXPECT_EQ(CHeskSystem::settingsFile(), program_.path() / "basalt.ini");
    EXPECT_FALSE(fs::exists(CHeskSystem::settingsFile()));
    EXPECT_EQ(system_->getPackagePath(), "pkg");
    EXPECT_EQ(system_->Uninitialize(0), 0);
}

TEST_F(Settings, ThePackageFolderIsANamedSettingReadAsItStands) {
    // Written in the expected case; the rewrite below uses a lowercase section and an uppercase
    // key, so lookup must ignore case.
    std::ofstream(CHeskSystem::settingsFile()) << "[Path]\npackagePath = Firmware/packages\n";
    ASSERT_EQ(system_->Initialize(0), 0);
    EXPECT_EQ(system_->getPackagePath(), "Firmware/packages");
    // What it names is checked by those who use it, not here.
    std::ofstream(CHeskSystem::settingsFile()) << "[path]\nPACKAGEPATH=../elsewhere\n";
    // The value comes back verbatim, even a relative path that climbs out of the folder.
    ASSERT_EQ(system_->Initialize(0), 0);
    EXPECT_EQ(system_->getPackagePath(), "../elsewhere");
}

TEST_F(Settings, SavedValuesReadBackAndForeignLinesStay) {
    const fs::path file = CHeskSystem::settingsFile();
    // A comment line and an unknown key are included so the next Save can be checked for keeping
    // them.
    std::ofstream(file) << "; written by hand\n[Option]\ndebug=1\nlanguage = 1028\nextra=kept\n";
    ASSERT_EQ(system_->Initialize(0), 0);
    CHeskOption* option = system_->getOption();
    EXPECT_EQ(option->Getdebug(), 1);
    EXPECT_EQ(option->Getlanguage(), 1028);

    option->Setlanguage(2052);
    option->SetremoteServer("http://127.0.0.1:8080/");
    option->SetfwVersion("V1.4.10");
    option->Setserverip("127.0.0.1");
    option->Setserverport("443");
    option->SethttpTimeOut(500);
    // Save rewrites the same file; the searches below confirm that lines the record does not own
    // survive.
    ASSERT_TRUE(option->Save());

    const std::string text = readAll(file);
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
    EXPECT_NE(text.find("extra=kept"), std::string::npos);

    // A separate record on the same file proves the values reached the disk rather than staying
    // cached.
    CHeskOption reread(file);
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Getlanguage(), 2052);
    EXPECT_EQ(reread.Getdebug(), 1);
    EXPECT_EQ(reread.GetremoteServer(), "http://127.0.0.1:8080/");
    EXPECT_EQ(reread.GetfwVersion(), "V1.4.10");
    EXPECT_EQ(reread.Getserverip(), "127.0.0.1");
    EXPECT_EQ(reread.Getserverport(), "443");
    EXPECT_EQ(reread.GethttpTimeOut(), 500);

    // Copy assignment must carry both the values and the file path.
    CHeskOption copy;
    copy = reread;
    EXPECT_EQ(copy.Getlanguage(), 2052);
    EXPECT_EQ(copy.file(), file);
}

TEST_F(Settings, AppVersionReport) {
    // No file exists in the fresh folder, so this call creates it, which lets its mode be checked.
    EXPECT_TRUE(CHeskSystem::UpdateAppVersion("Tamrin Pallwick", "1.0.2"));
    // A file the library makes is the user's alone.
    EXPECT_EQ(fs::status(CHeskSystem::settingsFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(
        platform::profile::getString(CHeskSystem::settingsFile(), "version", "Tamrin Pallwick", ""),
        "1.0.2");
    // An empty application name is refused before anything is written.
    EXPECT_FALSE(CHeskSystem::UpdateAppVersion("", "1.0.2"));
    EXPECT_FALSE(system_->getSystemName().empty());
}

TEST_F(Settings, TheRecordIsReadAndWrittenFromSeveralThreads) {
    CHeskOption* option = system_->getOption();
    std::thread writer([&] {
        // Writes runs of 0 to 63 'x' (i = 70 gives 6); the reader must never see any other
        // character, which holds only if Get and Set of one field exclude each other.
        for (int i = 0; i < 2000; ++i) option->SetremoteServer(std::string(i % 64, 'x'));
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string value = option->GetremoteServer();
        EXPECT_EQ(value.find_first_not_of('x'), std::string::npos);
    }
    writer.join();
}

}  // namespace
