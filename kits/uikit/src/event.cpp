/*
 * Maps an event name from markup to its EventType through a table built once on first use.
 */
#include "uikit/event.h"

#include <QHash>

namespace ui {

EventType EventTypeFromName(const QString& name) {
    static const QHash<QString, EventType> names = {
        {"click", kEventClick},
        {"buttonup", kEventClick},
        {"select", kEventSelect},
        {"unselect", kEventUnSelect},
        {"mouseenter", kEventMouseEnter},
        {"mousehover", kEventMouseHover},
        {"mouseleave", kEventMouseLeave},
        {"buttondown", kEventMouseButtonDown},
        {"setfocus", kEventSetFocus},
        {"killfocus", kEventKillFocus},
        {"return", kEventReturn},
        {"char", kEventChar},
        {"keydown", kEventKeyDown},
        {"textchange", kEventTextChange},
        {"valuechange", kEventValueChange},
        {"scrollchange", kEventScrollChange},
        {"playend", kEventPlayEnd},
        {"all", kEventAll},
    };
    // Leading and trailing spaces and letter case are ignored, so " Click " gives kEventClick.
    // "buttonup" is a second name for click, and any unknown name gives kEventNone.
    return names.value(name.trimmed().toLower(), kEventNone);
}

}  // namespace ui
