// The plugin manager on a plugins/ folder of the test's own: a real plugin,
// a file that is no library and a library that is no plugin.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <filesystem>
#include <fstream>

#include "hostrack/qt_plugins_manager.h"
#include "testsupport/test_folder.h"

// The test plugin's interface; outside an unnamed namespace, as the plugin
// derives from it.
class ProbeInterface {
  public:
    virtual ~ProbeInterface() {}
    virtual int answer() = 0;
};

Q_DECLARE_INTERFACE(ProbeInterface, "Our.Test.ProbeInterface")

namespace {

namespace fs = std::filesystem;

class PluginsManager : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path plugins = program_.path() / "plugins";
        fs::create_directories(plugins);
        fs::copy_file(fs::path(OUR_TEST_PLUGIN_DIR) / "libhostrack_test_plugin.so",
                      plugins / "libhostrack_test_plugin.so");
        std::ofstream(plugins / "Smart.def") << "not a library\n";
        std::ofstream(plugins / "libbroken.so") << "not an ELF file\n";
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

    TestFolder program_;
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", program_.path().string()};
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(PluginsManager, HandsOutALoadedPluginByItsMetadataName) {
    QtPluginsManager* manager = QtPluginsManager::getInstance();
    EXPECT_EQ(manager, QtPluginsManager::getInstance());
    EXPECT_EQ(manager->getPlugin("Probe"), nullptr);  // nothing loaded yet

    manager->loadAllPlugins();
    manager->loadAllPlugins();  // a second pass keeps what it has
    QPluginLoader* loader = manager->getPlugin("Probe");
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->isLoaded());
    EXPECT_EQ(manager->getPlugin("probe"), nullptr);
    EXPECT_EQ(manager->getPlugin("libbroken"), nullptr);

    QObject* instance = loader->instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance, manager->getPlugin("Probe")->instance());
    auto* probe = qobject_cast<ProbeInterface*>(instance);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->answer(), 42);
}

TEST_F(PluginsManager, InstancesGoWithTheApplicationAndComeBackOnRequest) {
    QtPluginsManager* manager = QtPluginsManager::getInstance();
    manager->loadAllPlugins();
    QPointer<QObject> first = manager->getPlugin("Probe")->instance();
    ASSERT_FALSE(first.isNull());

    app_.reset();
    EXPECT_TRUE(first.isNull());

    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    manager->loadAllPlugins();
    QObject* second = manager->getPlugin("Probe")->instance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(qobject_cast<ProbeInterface*>(second)->answer(), 42);
    app_.reset();
}

}  // namespace
