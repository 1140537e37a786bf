// Window commands the router asks the main window to carry out
// ("window_cmd" to Qt's meta-type system).
#pragma once

#include <QMetaType>

enum window_cmd {
    CMD_CLOSE_WINDOW = 0,
    CMD_MINIMIZE_WINDOW = 1,
    CMD_HIDE_WINDOW_SYSTEM_TRAY = 2,
    CMD_RELOAD_WINDOW = 3,
    CMD_LAUNCH_APP_UPGRADE = 4,
};

Q_DECLARE_METATYPE(window_cmd)
