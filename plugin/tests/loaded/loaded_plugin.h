// The built plugin as the application gets it: loaded by the plugin manager
// from the output folder's plugins/, cast to its interface, its signals
// connected by signature as the router connects them; simulated drives behind
// the real device library, a registry and a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/tests/bridge_sim_scene.h"
#include "device/tests/device_test_support.h"
#include "diskleaf/interface_plugin.h"
#include "hostrack/qt_plugins_manager.h"
#include "platform/paths.h"
#include "plugin/tests/plugin_calls.h"

namespace loadedtest {

// Collects what the plugin gives off, from whichever thread it comes.
class Recorder : public QObject {
    Q_OBJECT

  public slots:
    void record(PluginProcessData data) {
        std::function<void(const PluginProcessData&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(data);
            hook = onRecord;
        }
        if (hook) hook(data);
    }
    void notify(QString type, QString text) {
        std::lock_guard<std::mutex> lock(mutex_);
        notifications_.emplace_back(type, text);
    }

  public:
    std::vector<PluginProcessData> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // The texts of the notifications of a type, oldest first.
    std::vector<std::string> notifications(const QString& type) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [t, text] : notifications_) {
            if (t == type) out.push_back(text.toStdString());
        }
        return out;
    }
    void setHook(std::function<void(const PluginProcessData&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        onRecord = std::move(hook);
    }

  private:
    std::mutex mutex_;
    std::vector<PluginProcessData> records_;
    std::vector<std::pair<QString, QString>> notifications_;
    std::function<void(const PluginProcessData&)> onRecord;
};

inline std::filesystem::path outputFolder() {
    if (const char* out = std::getenv("OUR_OUT_DIR"); out && *out) return out;
    return platform::programFolder().parent_path();
}

class LoadedPlugin : public bridgetest::SimScene, public plugintest::PluginCalls {
  protected:
    void SetUp() override {
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QtPluginsManager* manager = QtPluginsManager::getInstance();
        manager->loadAllPlugins();
        loader = manager->getPlugin("Diskleaf");
        ASSERT_NE(loader, nullptr);
        object = loader->instance();
        ASSERT_NE(object, nullptr) << loader->errorString().toStdString();
        plugin = qobject_cast<InterfacePlugin*>(object);
        ASSERT_NE(plugin, nullptr);
        target = plugin;
        ASSERT_TRUE(QObject::connect(object, SIGNAL(notifyProcessDataChanged(PluginProcessData)),
                                     &recorder, SLOT(record(PluginProcessData)),
                                     Qt::DirectConnection));
        ASSERT_TRUE(QObject::connect(object, SIGNAL(aysnNotifyChanged(QString, QString)), &recorder,
                                     SLOT(notify(QString, QString)), Qt::DirectConnection));
    }
    // The plugin object goes with the application, its tasks joined.
    void TearDown() override { app_.reset(); }

    static Json::Value json(const std::string& text) { return devicetest::ParseJson(text); }

    // The drive list read and the drive selected, as the page does it.
    void select(int number) {
        ASSERT_NE(query("getLocalDiskInfo"), "");
        ASSERT_EQ(json(query("SetTargetPhysicalDisk", {number}))["ErrorCode"], 0);
    }

    // Until a "DiskInfoChange" beyond the first `seen` matches.
    bool waitForDiskInfo(size_t seen, const std::function<bool(const Json::Value&)>& match) {
        return QTest::qWaitFor(
            [&] {
                const auto texts = recorder.notifications("DiskInfoChange");
                for (size_t i = seen; i < texts.size(); ++i) {
                    if (match(json(texts[i]))) return true;
                }
                return false;
            },
            30000);
    }

    QPluginLoader* loader = nullptr;
    QObject* object = nullptr;
    InterfacePlugin* plugin = nullptr;
    Recorder recorder;

  private:
    ScopedEnv programEnv_{"OUR_PROGRAM_DIR", outputFolder().string()};
    TestFolder scratch_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    ScopedEnv tmpEnv_{"TMPDIR", scratch_.path().string()};
    int argc_ = 1;
    char name_[16] = "plugin_loaded";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

}  // namespace loadedtest
