#include "window/overlay_keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

#include "uikit/box.h"
#include "uikit/button.h"
#include "uikit/window.h"

namespace vaultora {
namespace {

// What Tab reaches inside box, in the window's focus order.
std::vector<QWidget*> Reachable(QWidget* box) {
    std::vector<QWidget*> reachable;
    for (QWidget* w = box->nextInFocusChain(); w && w != box; w = w->nextInFocusChain()) {
        if (box->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
            w->isEnabled()) {
            reachable.push_back(w);
        }
    }
    return reachable;
}

bool IsKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease ||
           type == QEvent::ShortcutOverride;
}

}  // namespace

OverlayKeyboard::OverlayKeyboard(ui::Window* window, std::vector<Overlay> overlays)
    : QObject(window), window_(window), overlays_(std::move(overlays)) {
    overlays_.erase(std::remove_if(overlays_.begin(), overlays_.end(),
                                   [](const Overlay& o) { return o.box == nullptr; }),
                    overlays_.end());
    for (const Overlay& o : overlays_) o.box->installEventFilter(this);
    // Keys go to the widget with the focus, wherever it lies: the
    // application sees them first.
    qApp->installEventFilter(this);
}

const OverlayKeyboard::Overlay* OverlayKeyboard::Find(const QObject* box) const {
    for (const Overlay& o : overlays_) {
        if (o.box == box) return &o;
    }
    return nullptr;
}

ui::Box* OverlayKeyboard::Showing() const {
    if (overlays_.empty()) return nullptr;
    // Later siblings lie on top.
    const QObjectList& siblings = overlays_.front().box->parent()->children();
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        const Overlay* o = Find(*it);
        if (o && o->box->isVisible()) return o->box;
    }
    return nullptr;
}

bool OverlayKeyboard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) {
        if (const Overlay* o = Find(watched)) {
            // A box hidden with the window keeps its own state: not ours to follow.
            if (type == QEvent::Show) Shown(o->box);
            if (type == QEvent::Hide && !o->box->IsVisible()) Hidden(o->box);
        }
        return false;
    }
    if (!IsKey(type) || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target->window() != window_) return false;
    ui::Box* top = Showing();
    if (!top) return false;
    // A key a control in the box passed over goes on up through the box's
    // own parents; only the controls beneath are kept from keys.
    const bool beneath = !top->isAncestorOf(target) && !target->isAncestorOf(top);
    if (type != QEvent::KeyPress) return beneath;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        MoveFocus(top, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        const Overlay* o = Find(top);
        if (o && o->escapeCloses) {
            const QList<QWidget*> inBox = top->findChildren<QWidget*>();
            for (auto it = inBox.rbegin(); it != inBox.rend(); ++it) {
                if (auto* button = dynamic_cast<ui::Button*>(*it)) {
                    if (button->isEnabled()) button->FireEvent(ui::kEventClick);
                    break;
                }
            }
        }
        return true;
    }
    if (!beneath) return false;
    // A key meant for a control beneath goes to the box instead.
    const std::vector<QWidget*> reachable = Reachable(top);
    if (reachable.empty()) return true;
    QWidget* focus = reachable.back();
    focus->setFocus(Qt::OtherFocusReason);
    QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                    key->count());
    QCoreApplication::sendEvent(focus, &again);
    return true;
}

void OverlayKeyboard::Shown(ui::Box* box) {
    QWidget* focus = window_->focusWidget();
    bool inOverlay = false;
    for (const Overlay& o : overlays_) inOverlay = inOverlay || o.box->isAncestorOf(focus);
    if (focus && !inOverlay) returnTo_ = focus;
    // The box's last control is its answer (Close, OK, or the check box
    // that must be ticked before OK can be pressed).
    const std::vector<QWidget*> reachable = Reachable(box);
    if (!reachable.empty()) reachable.back()->setFocus(Qt::OtherFocusReason);
}

void OverlayKeyboard::Hidden(ui::Box*) {
    if (ui::Box* still = Showing()) {
        Shown(still);
        return;
    }
    QPointer<QWidget> back = returnTo_;
    returnTo_.clear();
    if (back && back->window() == window_ && back->isVisible() && back->isEnabled()) {
        back->setFocus(Qt::OtherFocusReason);
    }
}

void OverlayKeyboard::MoveFocus(ui::Box* box, bool forward) {
    const std::vector<QWidget*> reachable = Reachable(box);
    if (reachable.empty()) return;
    const int count = static_cast<int>(reachable.size());
    const auto at = std::find(reachable.begin(), reachable.end(), window_->focusWidget());
    int next = forward ? 0 : count - 1;
    if (at != reachable.end()) {
        const int current = static_cast<int>(at - reachable.begin());
        next = (current + (forward ? 1 : count - 1)) % count;
    }
    reachable[size_t(next)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

}  // namespace vaultora
