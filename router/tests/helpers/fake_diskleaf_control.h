// The control side of the router tests' scripted plugin: the test sets its
// answers and reads its calls through the instance the plugin manager hands out.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diskleaf/plugin_process_data.h"

struct FakeCall {
    bool query = false;  // else a command
    QString method;
    QVariantList params;
    std::thread::id thread;
};

class FakeDiskleafControl {
  public:
    using QueryHandler =
        std::function<std::string(const QString&, const QVariantList&, int&, std::string&)>;
    using CommandHandler = std::function<int(const QString&, const QVariantList&)>;

    virtual ~FakeDiskleafControl() {}
    // Without handlers every name is unknown, as the real plugin answers it.
    virtual void setQueryHandler(QueryHandler handler) = 0;
    virtual void setCommandHandler(CommandHandler handler) = 0;
    virtual std::vector<FakeCall> calls() = 0;
    virtual void sendProgress(const PluginProcessData& data) = 0;
    virtual void sendNotify(const QString& type, const QString& message) = 0;
    // Runs body on the plugin's own thread, where the real plugin runs its
    // automatic backup.
    virtual void startOwnThread(std::function<void()> body) = 0;
};

#define FakeDiskleafControl_iid "Our.Test.FakeDiskleafControl"
Q_DECLARE_INTERFACE(FakeDiskleafControl, FakeDiskleafControl_iid)
