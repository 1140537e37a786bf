// The plugin that a plain Qt program loads shares that program's utility
// state: in a host that set nothing up, the plugin's start sets it up there;
// after the host's own start-up, the plugin's start changes nothing of it.
#include "loaded_plugin.h"
#include "utility/log.h"

namespace loadedtest {
namespace {

namespace fs = std::filesystem;

using PluginStart = LoadedPlugin;

TEST_F(PluginStart, InAHostThatSetNothingUpSetsUpTheHostsState) {
    EXPECT_EQ(utility::getAppDir(), outputFolder().string() + "/");
    EXPECT_EQ(fs::current_path(), outputFolder());
}

// The host made its start-up, then chose a current directory of its own
// before loading the plugin. (The locale is Qt's: the application object
// sets it.)
class PluginStartAfterTheHosts : public LoadedPlugin {
  protected:
    void SetUp() override {
        utility::initUtilityLibrary();
        fs::current_path(elsewhere_.path());
        testing::internal::CaptureStdout();
        LoadedPlugin::SetUp();
        printed_ = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        LoadedPlugin::TearDown();
        fs::current_path(cwd_);
    }

    TestFolder elsewhere_;
    std::string printed_;  // on the standard output while the plugin loaded

  private:
    const fs::path cwd_ = fs::current_path();
};

TEST_F(PluginStartAfterTheHosts, ChangesNothingOfIt) {
    EXPECT_EQ(fs::current_path(), elsewhere_.path());
    EXPECT_EQ(utility::getAppDir(), outputFolder().string() + "/");
    // The host's cipher is the plugin's: no second one announced.
    EXPECT_EQ(printed_.find("开始初始化AES"), std::string::npos) << printed_;
    EXPECT_EQ(query("getVersion"), "0");
}

}  // namespace
}  // namespace loadedtest
