// A named notification posted to the plugin object from a worker thread; the
// plugin emits it as aysnNotifyChanged on its own thread.
#pragma once

#include <QEvent>
#include <QString>

class NotifyEvent : public QEvent {
  public:
    // Registered with Qt when the library is loaded.
    static const QEvent::Type eventType;

    NotifyEvent() : QEvent(eventType) {}

    QString name;
    QString data;
};
