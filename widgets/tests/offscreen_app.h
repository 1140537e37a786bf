// The widget tests' QApplication: one per process, on the offscreen platform.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

inline QApplication& offscreenApp() {
    static int argc = 1;
    static char name[] = "panelry_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A mouse event as the window system would deliver it to target, through the
// application's event filters.
inline void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->window()->mapFromGlobal(target->mapToGlobal(at)),
                      target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
