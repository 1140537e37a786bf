// The progress record of a lengthy plugin command, carried by value from the
// plugin to the router through a Qt signal ("PluginProcessData" to Qt).
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

struct PluginProcessData {
    int status = 0;   // 0 started, 1 running, 2 finished, 3.. parameter and path errors
    int code = 0;     // 0, a plugin code or a device-library code
    int type = 0;     // 0 erase, 1 performance test, 2 scan, 3 firmware, 4 data migration
    int percent = 0;  // progress value of the device operation
    int total = 0;
    int remain = 0;  // remaining count or seconds
    QString event;   // name of the pushed event: "dataChanged"
    QString message;
    QString time;    // elapsed "%02d:%02d"
    QVariant extra;  // payload; null when absent
};

Q_DECLARE_METATYPE(PluginProcessData)
