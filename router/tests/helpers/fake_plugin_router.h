// The router on the scripted plugin: a program folder of the test's own whose
// plugins/ holds the stand-in (or nothing), the utility and settings libraries
// initialised there, a data folder of its own, and scripts for the plugin's
// queries and commands.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "basalt/hesk_system.h"
#include "fake_diskleaf_control.h"
#include "hostrack/qt_plugins_manager.h"
#include "router_harness.h"
#include "testsupport/test_folder.h"
#include "utility/log.h"

namespace routertest {

class FakePluginRouter : public ::testing::Test {
  protected:
    enum class App { Core, Widgets };
    explicit FakePluginRouter(bool withPlugin = true, App app = App::Core)
        : withPlugin_(withPlugin), widgets_(app == App::Widgets) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(program_.path() / "plugins");
        fs::create_directories(program_.path() / "tmp");
        // What the main window's program has done before it makes a router.
        utility::initUtilityLibrary();
        if (withPlugin_) {
            fs::copy_file(fs::path(OUR_FAKE_PLUGIN_DIR) / "libfake_diskleaf.so",
                          program_.path() / "plugins" / "libfake_diskleaf.so");
        }
        // Widgets for the real pickers; the other tests need no display.
        if (widgets_) {
            app_ = std::make_unique<QApplication>(argc_, argv_);
        } else {
            app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        }
        CHeskSystem::getHeskInstance()->Initialize(0);
        QtPluginsManager::getInstance()->loadAllPlugins();
        if (withPlugin_) {
            QPluginLoader* loader = QtPluginsManager::getInstance()->getPlugin("Diskleaf");
            ASSERT_NE(loader, nullptr);
            plugin = qobject_cast<FakeDiskleafControl*>(loader->instance());
            ASSERT_NE(plugin, nullptr);
            plugin->setQueryHandler([this](const QString& method, const QVariantList& params,
                                           int& code, std::string& message) {
                FakeDiskleafControl::QueryHandler script = scriptFor(queries_, method);
                if (script) return script(method, params, code, message);
                code = 300100;
                message = "error query command";
                return std::string();
            });
            plugin->setCommandHandler([this](const QString& method, const QVariantList& params) {
                FakeDiskleafControl::CommandHandler script = scriptFor(commands_, method);
                return script ? script(method, params) : 300100;
            });
        }
    }

    void TearDown() override {
        harness.stop();
        app_.reset();
    }

    // The query answers text (and leaves message, when one is given).
    void answer(const QString& method, const std::string& text, const std::string& message = {}) {
        onQuery(method,
                [text, message](const QString&, const QVariantList&, int&, std::string& out) {
                    if (!message.empty()) out = message;
                    return text;
                });
    }
    void onQuery(const QString& method, FakeDiskleafControl::QueryHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        queries_[method] = std::move(handler);
    }
    void onCommand(const QString& method, FakeDiskleafControl::CommandHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_[method] = std::move(handler);
    }
    // The plugin's calls of one name, oldest first.
    std::vector<FakeCall> callsOf(const QString& method) {
        std::vector<FakeCall> out;
        for (const FakeCall& call : plugin->calls()) {
            if (call.method == method) out.push_back(call);
        }
        return out;
    }

    TestFolder program_;
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", program_.path().string()};
    // The user's data folder (the firmware package cache).
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (program_.path() / "data").string()};
    Harness harness{program_.path() / "tmp"};
    FakeDiskleafControl* plugin = nullptr;

  private:
    template <typename Handler>
    Handler scriptFor(const std::map<QString, Handler>& scripts, const QString& method) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = scripts.find(method);
        return it == scripts.end() ? Handler() : it->second;
    }

    bool withPlugin_;
    bool widgets_;
    std::mutex mutex_;
    std::map<QString, FakeDiskleafControl::QueryHandler> queries_;
    std::map<QString, FakeDiskleafControl::CommandHandler> commands_;
    int argc_ = 1;
    char name_[12] = "router_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

}  // namespace routertest
