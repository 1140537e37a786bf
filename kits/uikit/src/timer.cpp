/*
 * Calls callback every periodMs from a timer parented to the application object. It stops after
 * repeatCount calls when that is positive, and otherwise runs until flag expires. Each tick checks
 * the flag first, so a callback never runs once its owner's flag is gone. A repeatCount of 0, or
 * no application object, starts nothing.
 */
#include "uikit/timer.h"

#include <QCoreApplication>
#include <QTimer>

namespace ui {

void AddCancelableTimer(std::weak_ptr<WeakFlag> flag, std::function<void()> callback, int periodMs,
                        int repeatCount) {
    if (!QCoreApplication::instance() || repeatCount == 0) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(periodMs);
    auto left = std::make_shared<int>(repeatCount);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, flag, callback, left] {
        if (flag.expired()) {
            timer->deleteLater();
            timer->stop();
            return;
        }
        callback();
        // Example: a repeatCount of 3 counts down 2, 1, 0 and stops after the third call. A
        // negative count fails the > 0 test and never ends by count.
        if (*left > 0 && --*left == 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace ui
