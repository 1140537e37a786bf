// A scripted stand-in of the portable-SSD plugin, named "Diskleaf" to the
// plugin manager: the plugin interface answers what the test scripts.
#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <QVariant>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diskleaf/interface_plugin.h"
#include "fake_diskleaf_control.h"

// A thread object, as the real plugin is.
class FakeDiskleaf : public QThread, public InterfacePlugin, public FakeDiskleafControl {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID InterfacePlugin_iid FILE "fake_diskleaf.json")
    Q_INTERFACES(InterfacePlugin FakeDiskleafControl)

  public:
    ~FakeDiskleaf() override;

    std::string queryCommand(QString method, QList<QVariant> params, int& code,
                             std::string& message) override;
    int processCommand(QString method, QList<QVariant> params) override;

    void setQueryHandler(QueryHandler handler) override;
    void setCommandHandler(CommandHandler handler) override;
    std::vector<FakeCall> calls() override;
    void sendProgress(const PluginProcessData& data) override;
    void sendNotify(const QString& type, const QString& message) override;
    void startOwnThread(std::function<void()> body) override;

  signals:
    void notifyProcessDataChanged(PluginProcessData data) override;
    void aysnNotifyChanged(QString type, QString message) override;

  protected:
    void run() override;

  private:
    std::function<void()> ownBody_;  // set before the thread starts
    std::mutex mutex_;
    QueryHandler query_;
    CommandHandler command_;
    std::vector<FakeCall> calls_;
};
