/*
 * Gives NotifyEvent its own event type, a fresh number Qt hands out at library load.
 */
#include "object/notify_event.h"

const QEvent::Type NotifyEvent::eventType = static_cast<QEvent::Type>(QEvent::registerEventType());
