// Waiting on the Qt event loop in tests. Tests that include it link Qt.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace guitest {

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

}  // namespace guitest
