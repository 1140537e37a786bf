// A router as the main window holds it, with what it sends recorded: replies,
// pushes and window commands, from whichever thread they come. Its clocks are
// the test's (every reading 15 ms after the one before; pushes stamped
// 2024.03.05 06:07:08.009), its pickers scripted, its temporary folder private.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QtTest/QTest>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hubwell/api_router.h"

namespace routertest {

struct Reply {
    int64_t id = 0;
    QString method;
    std::string text;
    std::thread::id thread;
};

struct Push {
    QString event;
    std::string text;
};

struct WindowCommand {
    window_cmd command = CMD_CLOSE_WINDOW;
    QVariantList arguments;
};

class Recorder : public QObject {
    Q_OBJECT

  public slots:
    void reply(int64_t id, QString method, QString text) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back({id, method, text.toStdString(), std::this_thread::get_id()});
    }
    void push(QString event, QString text) {
        std::lock_guard<std::mutex> lock(mutex_);
        pushes_.push_back({event, text.toStdString()});
    }
    void command(window_cmd command, QVariantList arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({command, arguments});
    }

  public:
    std::vector<Reply> replies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    std::vector<Push> pushes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pushes_;
    }
    std::vector<WindowCommand> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::optional<Reply> replyTo(int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Reply& r : replies_) {
            if (r.id == id) return r;
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<Reply> replies_;
    std::vector<Push> pushes_;
    std::vector<WindowCommand> commands_;
};

// What a scripted picker was asked, and on which thread.
struct PickerCall {
    QString startFolder;
    std::thread::id thread;
};

class Harness {
  public:
    explicit Harness(std::filesystem::path tempFolder) {
        services_.milliseconds = [this] { return clock_.fetch_add(15); };
        services_.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 9)); };
        services_.chooseFolder = [this](QWidget*, const QString& start) {
            std::lock_guard<std::mutex> lock(mutex_);
            folderCalls.push_back({start, std::this_thread::get_id()});
            return folderChoice ? folderChoice(start) : QString();
        };
        services_.chooseFile = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            fileCalls.push_back({QString(), std::this_thread::get_id()});
            return fileChoice;
        };
        services_.mountPoints = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return mountPoints;
        };
        services_.tempFolder = std::move(tempFolder);
    }

    // The process's own pickers (real dialogs) in place of the scripted ones.
    void useRealPickers() {
        const RouterServices defaults = RouterServices::processDefaults();
        services_.chooseFolder = defaults.chooseFolder;
        services_.chooseFile = defaults.chooseFile;
    }

    // Makes the router and connects to it as the main window does (the
    // pushes directly here, so that the test sees them without an event loop).
    ApiRouter& start() {
        services_.updateTimeouts = updateTimeouts;
        router_ = std::make_unique<ApiRouter>(owner, services_);
        QObject::connect(router_.get(), &ApiRouter::responseQueryMethod, &recorder,
                         &Recorder::reply, Qt::DirectConnection);
        QObject::connect(router_.get(), &ApiRouter::processMessageUpdated, &recorder,
                         &Recorder::push, Qt::DirectConnection);
        QObject::connect(router_.get(), &ApiRouter::invokeSystemCommand, &recorder,
                         &Recorder::command, Qt::DirectConnection);
        return *router_;
    }
    void stop() { router_.reset(); }
    ApiRouter& router() { return *router_; }

    // Sends a request and waits for its reply; the event loop runs meanwhile.
    std::string ask(const std::string& request, int64_t id) {
        const int result = router_->cefQueryRequest(QString::fromStdString(request), id);
        if (result != 0) return "refused " + std::to_string(result);
        std::optional<Reply> reply;
        static_cast<void>(
            QTest::qWaitFor([&] { return (reply = recorder.replyTo(id)).has_value(); }, 30000));
        return reply ? reply->text : "no reply";
    }
    std::string ask(const std::string& request) { return ask(request, ++lastId_); }

    Recorder recorder;
    // Pickers: what they answer and who asked.
    std::function<QString(const QString&)> folderChoice;
    QString fileChoice;
    std::vector<std::filesystem::path> mountPoints;
    std::vector<PickerCall> folderCalls;
    std::vector<PickerCall> fileCalls;
    // The window over which the pickers open (none by default).
    QWidget* owner = nullptr;
    // The update server's, as the router starts with them.
    RouterServices::UpdateTimeouts updateTimeouts;

  private:
    std::mutex mutex_;
    std::atomic<int64_t> clock_{1000};
    int64_t lastId_ = 1000;
    RouterServices services_;
    std::unique_ptr<ApiRouter> router_;
};

// A whole reply envelope: code, datas (as compact JSON text), message, and the
// 15.0 ms that the test's clock always measures for an immediate answer.
inline std::string envelope(int code, const std::string& datas, const std::string& message,
                            const std::string& timeUsed = "15.0") {
    return "{\"code\":" + std::to_string(code) + ",\"datas\":" + datas + ",\"message\":\"" +
           message + "\",\"timeUsed\":" + timeUsed + "}\n";
}

}  // namespace routertest
