// What the router works with besides the plugin and the settings: clocks,
// the two pickers, the mount table, the temporary folder and the update
// server's time-outs. The defaults are the process's own; tests hand in
// their own.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "hubwell/hubwell_export.h"

class QWidget;

struct HUBWELL_EXPORT RouterServices {
    // Steady milliseconds: the "timeUsed" of a reply.
    std::function<int64_t()> milliseconds;
    // Local date and time stamped on pushed messages.
    std::function<QDateTime()> now;
    // The pickers; always called on the GUI thread. An empty text: cancelled.
    std::function<QString(QWidget* owner, const QString& startFolder)> chooseFolder;
    std::function<QString()> chooseFile;
    // Every mount point of the system.
    std::function<std::vector<std::filesystem::path>()> mountPoints;
    // Holds "KitbayConfig.ini" (the licence flag).
    std::filesystem::path tempFolder;
    // Bounds of one exchange with the update server: each connection attempt,
    // each read and write, and the whole exchange from the first connection
    // to the reply's last byte (a server sending a byte now and then never
    // trips the others).
    struct UpdateTimeouts {
        std::chrono::milliseconds connect{300};
        std::chrono::milliseconds read{3000};
        std::chrono::milliseconds write{3000};
        std::chrono::milliseconds whole{5000};
    } updateTimeouts;

    static RouterServices processDefaults();
};
