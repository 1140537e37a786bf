// The plugin's stored values: registry values under its key and section
// "config" of the configuration file.
#include "base/plugin_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry.h"
#include "testsupport/test_folder.h"

namespace {

class PluginSettings : public ::testing::Test {
  protected:
    std::string ini() const { return (folder_.path() / "Config" / "config.ini").string(); }

    TestFolder folder_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (folder_.path() / "xdg").string()};
};

TEST_F(PluginSettings, RegistryValuesLiveUnderTheProductKey) {
    EXPECT_EQ(readRegistryValue("KRE1_backup", ""), "");
    EXPECT_EQ(writeRegistryValue("KRE1_backup", "1700000000000", "").error, 0);
    EXPECT_EQ(readRegistryValue("KRE1_backup", ""), "1700000000000");
    EXPECT_EQ(platform::registry::readString("SOFTWARE\\Brevant", "KRE1_backup"), "1700000000000");
    // The value was read into 260 bytes.
    EXPECT_EQ(writeRegistryValue("long", std::string(300, 'x'), "").error, 0);
    EXPECT_EQ(readRegistryValue("long", ""), std::string(259, 'x'));
    // A name the store cannot hold is an error, not a silent success.
    EXPECT_NE(writeRegistryValue("a=b", "1", "").error, 0);
}

TEST_F(PluginSettings, ConfigurationValuesWithTheirDefaults) {
    EXPECT_EQ(readConfigInt(ini(), "language", 2052), 2052);
    EXPECT_EQ(readConfigString(ini(), "backupMode", "0"), "0");
    std::filesystem::create_directories(folder_.path() / "Config");
    std::ofstream(ini()) << "[other]\nbackupMode=1\n[config]\nlanguage=1033\n";
    EXPECT_EQ(readConfigInt(ini(), "language", 2052), 1033);
    writeConfigString(ini(), "backupMode", "1");
    EXPECT_EQ(readConfigString(ini(), "backupMode", "0"), "1");
    writeConfigString(ini(), "defaultFolder", std::string(300, 'd'));
    EXPECT_EQ(readConfigString(ini(), "defaultFolder", ""), std::string(259, 'd'));
    EXPECT_EQ(readConfigInt(ini(), "language", 2052), 1033);  // other lines kept
}

}  // namespace
