// The plugin object on a scripted device and a clock whose pauses take no
// time, with its own program folder (Config/config.ini) and registry; the
// records, notifications and log lines it gives off are collected.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QTest>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "object/plugin_zuzu.h"
#include "platform/atomic_file.h"
#include "plugin_calls.h"
#include "testsupport/test_folder.h"

namespace plugintest {

// What the plugin answers and notifies, as Qt reads it.
inline QJsonArray jsonArray(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array();
}
inline QJsonObject jsonObject(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}
inline QJsonObject jsonObject(const QString& text) {
    return jsonObject(text.toStdString());
}

// A file's bytes; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
    return platform::readFile(path).value;
}

// Pauses take no time: each one moves the clock of its own thread on, so a
// thread sees only its own waits (a background loop does not age a command's
// records). A millisecond of real time per pause keeps loops from spinning.
class FakeClock : public PluginClock {
  public:
    int64_t nowMs() override { return kStart + advanced(); }
    int64_t epochMs() override { return epoch; }
    bool pause(std::chrono::milliseconds duration) override {
        if (woken) return false;
        advanced() += duration.count();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(duration.count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !woken;
    }
    void wake() override { woken = true; }

    // Pauses of every thread, in order.
    std::vector<int64_t> pauses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }

    std::atomic<int64_t> epoch{1'700'000'123'456};
    std::atomic<bool> woken{false};

  private:
    static constexpr int64_t kStart = 5'000'000;
    static int64_t& advanced() {
        thread_local int64_t ms = 0;
        return ms;
    }
    std::mutex mutex_;
    std::vector<int64_t> pauses_;
};

// One application object for the test process.
inline QCoreApplication& testApplication() {
    static int argc = 1;
    static char name[] = "plugin_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Qt's log lines of the process while one is alive.
class CapturedLog {
  public:
    CapturedLog() {
        current() = this;
        previous_ = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& part) {
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }

  private:
    static CapturedLog*& current() {
        static CapturedLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (CapturedLog* log = current()) {
            std::lock_guard<std::mutex> lock(log->mutex_);
            log->lines_.push_back(text.toStdString());
        }
    }
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The plugin on a device of the test's choice (the scripted one unless given),
// and what it gives off.
class PluginHarness : public PluginCalls {
  protected:
    PluginHarness() {
        testApplication();
        std::filesystem::create_directories(program_.path() / "Config");
    }
    virtual ~PluginHarness() { plugin.reset(); }

    // Made by the test, after it has scripted the device.
    PluginZUZU& make(sealcore::InterfaceClass* on = nullptr) {
        PluginServices services;
        services.device = on ? on : &device;
        services.clock = clock;
        services.programFolder = program_.path();
        services.tickInterval = std::chrono::milliseconds(0);  // the test ticks
        services.mountPoints = [this] { return mountPoints; };
        plugin = std::make_unique<PluginZUZU>(services);
        target = plugin.get();
        QObject::connect(plugin.get(), &PluginZUZU::notifyProcessDataChanged,
                         [this](const PluginProcessData& r) {
                             std::function<void(const PluginProcessData&)> hook;
                             {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 records_.push_back(r);
                                 hook = onRecord;
                             }
                             if (hook) hook(r);
                         });
        QObject::connect(plugin.get(), &PluginZUZU::aysnNotifyChanged,
                         [this](const QString& type, const QString& text) {
                             std::lock_guard<std::mutex> lock(mutex_);
                             notifications_.emplace_back(type, text);
                         });
        return *plugin;
    }

    // The drive list read and drive 3 (serial SN3) selected, as the page does.
    void selectDrive() {
        query("getLocalDiskInfo");
        query("SetTargetPhysicalDisk", {3});
    }

    std::vector<PluginProcessData> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void clearRecords() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    int notificationCount(const QString& type) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& [t, text] : notifications_) n += t == type;
        return n;
    }
    std::vector<std::pair<QString, QString>> notifications() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notifications_;
    }

    // One pair recorded as the page records it ("addBackupInfo").
    void remember(const QString& source, const QString& target, const QString& sn) {
        const QJsonArray pair{QJsonObject{{"source", source}, {"target", target}, {"sn", sn}}};
        query("addBackupInfo", {QString::fromUtf8(QJsonDocument(pair).toJson())});
    }

    std::filesystem::path configFile() const { return program_.path() / "Config" / "config.ini"; }
    std::filesystem::path programFolder() const { return program_.path(); }

    // The notifications of a type so far, those posted to the plugin object
    // among them: they are delivered here, on the thread the object lives on.
    std::vector<QString> posted(const QString& type) {
        QCoreApplication::processEvents();
        std::vector<QString> texts;
        for (const auto& [t, text] : notifications()) {
            if (t == type) texts.push_back(text);
        }
        return texts;
    }

    FakeDevice device;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // The system's mount table as the plugin sees it.
    std::vector<std::filesystem::path> mountPoints{"/"};
    std::unique_ptr<PluginZUZU> plugin;
    // Called with every record, on the thread that emits it.
    void setRecordHook(std::function<void(const PluginProcessData&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        onRecord = std::move(hook);
    }

  private:
    TestFolder program_;
    TestFolder config_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path().string()};
    std::mutex mutex_;
    std::vector<PluginProcessData> records_;
    std::vector<std::pair<QString, QString>> notifications_;
    std::function<void(const PluginProcessData&)> onRecord;
};

class PluginTest : public ::testing::Test, public PluginHarness {};

}  // namespace plugintest
