/*
 * Keeps a child widget the size of its parent and above its siblings by filtering the parent's
 * resize and child-added events. When the parent changes, the filter moves from the old parent to
 * the new one, and the new parent's size is taken at once.
 */
#include "widgets/overlay_widget.h"

#include <QEvent>
#include <QResizeEvent>

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent) {
    followParent();
}

void OverlayWidget::followParent() {
    if (!parentWidget()) return;
    parentWidget()->installEventFilter(this);
    // Covers the parent from the start, not only after its next resize.
    resize(parentWidget()->size());
    raise();
}

bool OverlayWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) {
            resize(static_cast<QResizeEvent*>(event)->size());
        } else if (event->type() == QEvent::ChildAdded) {
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool OverlayWidget::event(QEvent* event) {
    if (event->type() == QEvent::ParentAboutToChange) {
        // Without this the old parent's later resizes would go on resizing the widget.
        if (parent()) parent()->removeEventFilter(this);
    } else if (event->type() == QEvent::ParentChange) {
        followParent();
    }
    return QWidget::event(event);
}
