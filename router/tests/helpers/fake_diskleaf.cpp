/*
 * Records every query and command with its method, parameters and calling thread, then answers
 * through the handler the test set, or with code 300100 when none is set. One mutex guards the
 * handlers and the call list. sendProgress and sendNotify emit the plugin's signals, and
 * startOwnThread runs a body on the object's own thread.
 */
#include "fake_diskleaf.h"

FakeDiskleaf::~FakeDiskleaf() {
    // Blocks until a body started by startOwnThread has returned.
    wait();
}

std::string FakeDiskleaf::queryCommand(QString method, QList<QVariant> params, int& code,
                                       std::string& message) {
    QueryHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({true, method, params, std::this_thread::get_id()});
        // The handler is copied under the lock and called after it, so a handler may call calls()
        // or set handlers without deadlocking on the non-recursive mutex.
        handler = query_;
    }
    if (handler) return handler(method, params, code, message);
    code = 300100;
    message = "error query command";
    return {};
}

int FakeDiskleaf::processCommand(QString method, QList<QVariant> params) {
    CommandHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({false, method, params, std::this_thread::get_id()});
        handler = command_;
    }
    return handler ? handler(method, params) : 300100;
}

void FakeDiskleaf::setQueryHandler(QueryHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    query_ = std::move(handler);
}

void FakeDiskleaf::setCommandHandler(CommandHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = std::move(handler);
}

std::vector<FakeCall> FakeDiskleaf::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeDiskleaf::sendProgress(const PluginProcessData& data) {
    emit notifyProcessDataChanged(data);
}

void FakeDiskleaf::sendNotify(const QString& type, const QString& message) {
    emit aysnNotifyChanged(type, message);
}

void FakeDiskleaf::startOwnThread(std::function<void()> body) {
    // Waits for any earlier body before replacing ownBody_, which run() reads.
    wait();
    ownBody_ = std::move(body);
    start();
}

void FakeDiskleaf::run() {
    if (ownBody_) ownBody_();
}
