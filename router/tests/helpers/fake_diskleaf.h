// A scripted stand-in of the portable-SSD plugin, named "Diskleaf" to the
// plugin manager: the plugin interface answers what the test scripts.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <mutex>
#include <string>
#include <vector>

#include "diskleaf/interface_plugin.h"
#include "fake_diskleaf_control.h"

class FakeDiskleaf : public QObject, public InterfacePlugin, public FakeDiskleafControl {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID InterfacePlugin_iid FILE "fake_diskleaf.json")
    Q_INTERFACES(InterfacePlugin FakeDiskleafControl)

  public:
    std::string queryCommand(QString method, QList<QVariant> params, int& code,
                             std::string& message) override;
    int processCommand(QString method, QList<QVariant> params) override;

    void setQueryHandler(QueryHandler handler) override;
    void setCommandHandler(CommandHandler handler) override;
    std::vector<FakeCall> calls() override;
    void sendProgress(const PluginProcessData& data) override;
    void sendNotify(const QString& type, const QString& message) override;

  signals:
    void notifyProcessDataChanged(PluginProcessData data) override;
    void aysnNotifyChanged(QString type, QString message) override;

  private:
    std::mutex mutex_;
    QueryHandler query_;
    CommandHandler command_;
    std::vector<FakeCall> calls_;
};
