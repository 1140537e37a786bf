// The plugin interface the router and the management application call: named
// queries and commands, progress and notifications as the two signals of the
// implementing QObject. The slot order is the contract.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <string>

#include "diskleaf/plugin_process_data.h"

class InterfacePlugin {
  public:
    virtual ~InterfacePlugin() {}

    // A synchronous query: JSON (or plain) text in the system's 8-bit code page.
    // code and message are written only where the query says so; 300100 in
    // code means the name is no query (then try processCommand).
    virtual std::string queryCommand(QString method, QList<QVariant> params, int& code,
                                     std::string& message) = 0;
    // A command; every result below 200000 counts as success.
    virtual int processCommand(QString method, QList<QVariant> params) = 0;

    // Signals of the implementing object.
    virtual void notifyProcessDataChanged(PluginProcessData data) = 0;
    virtual void aysnNotifyChanged(QString type, QString message) = 0;
};

#define InterfacePlugin_iid "SSD.Plugin.InterfacePlugin"
Q_DECLARE_INTERFACE(InterfacePlugin, InterfacePlugin_iid)
