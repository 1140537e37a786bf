// Events that controls raise; they travel from the sender up through its parents.
#pragma once

#include <QPoint>
#include <QString>
#include <functional>

namespace ui {

class Control;

enum EventType {
    kEventNone,
    kEventAll,  // a handler for every event type of a control
    kEventClick,
    kEventSelect,
    kEventUnSelect,
    kEventMouseEnter,
    kEventMouseHover,
    kEventMouseLeave,
    kEventMouseButtonDown,
    kEventMouseButtonUp,
    kEventMouseMove,
    kEventMouseWheel,
    kEventSetFocus,
    kEventKillFocus,
    kEventReturn,
    kEventChar,     // wParam: the character code (0x1B for Escape)
    kEventKeyDown,  // wParam: the Qt key code
    kEventTextChange,
    kEventValueChange,  // wParam: the new value
    kEventScrollChange,
    kEventPlayEnd,  // an animated picture has played through
    kEventWindowClose,
};

struct EventArgs {
    EventType type = kEventNone;
    Control* sender = nullptr;
    qint64 wParam = 0;
    qint64 lParam = 0;
    QPoint mousePos;  // window coordinates
};

// Returning true passes the event on (to further handlers and the parents);
// false ends its handling.
using EventCallback = std::function<bool(const EventArgs&)>;

// The event type of an XML name ("click", "select", ...); kEventNone if unknown.
EventType EventTypeFromName(const QString& name);

}  // namespace ui
