// Helpers of tests that drive the real web engine: waiting on the event loop
// and screenshots under the output folder's tests/screenshots.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QWidget>
#include <functional>

namespace webtest {

// Runs the event loop until done() holds. The deadline only keeps a broken
// test from hanging; nothing is measured by it.
inline bool waitUntil(const std::function<bool()>& done, int deadlineMs = 30000) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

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

}  // namespace webtest
