// Helpers of Qt GUI tests: screenshots under the output folder's
// tests/screenshots, and waiting on the event loop. Tests that include it
// link Qt Widgets.
#pragma once

#include <QDir>
#include <QWidget>

#include "testsupport/qt_wait.h"

namespace guitest {

inline QString screenshotFolder() {
    const QByteArray out = qgetenv("OUR_OUT_DIR");
    const QString folder = out.isEmpty() ? QStringLiteral("screenshots")
                                         : QString::fromLocal8Bit(out) + "/tests/screenshots";
    QDir().mkpath(folder);
    return folder;
}

// The widget's picture as it is now, saved as name.png; returns the path.
inline QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString path = screenshotFolder() + '/' + name + ".png";
    widget->grab().save(path);
    return path;
}

}  // namespace guitest
