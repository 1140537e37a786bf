/*
 * Fades a control in or out by animating the opacity of an effect installed on that control. A
 * dynamic property marks controls that are mid-fade. The running animation carries an object name,
 * so FinishFade can find it again and jump it to its end. The finish handler then removes the
 * effect, clears the mark and applies the final visibility.
 */
#include "fade.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "uikit/control.h"
#include "uikit/global_manager.h"

namespace ui {

namespace {

constexpr int kFadeMs = 180;
const char* const kFadingProperty = "uikitFading";

bool IsFading(const QWidget* w) {
    return w->property(kFadingProperty).isValid();
}

bool AncestorFading(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (IsFading(p)) return true;
    }
    return false;
}

void FinishFadesInside(QWidget* w) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
        if (auto* c = dynamic_cast<Control*>(child); c && IsFading(c)) FinishFade(c);
    }
}

}  // namespace

void FinishFade(Control* control) {
    auto* anim = control->findChild<QPropertyAnimation*>("uikitFade", Qt::FindDirectChildrenOnly);
    if (anim) {
        anim->setCurrentTime(anim->duration());  // runs the finish handler
    }
}

void FadeControl(Control* control, bool show) {
    FinishFade(control);
    QWidget* top = control->window();
    // Cases with nothing to animate change at once: instant animations, a missing or hidden
    // window, a fading ancestor, or a control already in the target state.
    bool instant = GlobalManager::Instance().AnimationsInstant() || !top || !top->isVisible() ||
                   AncestorFading(control) || control->IsVisible() == show;
    if (instant) {
        control->SetVisible(show);
        return;
    }
    // Running fades of descendants are ended first, so no descendant keeps its own effect while
    // this control fades.
    FinishFadesInside(control);
    auto* effect = new QGraphicsOpacityEffect(control);
    effect->setOpacity(show ? 0.0 : 1.0);
    control->setGraphicsEffect(effect);
    control->setProperty(kFadingProperty, true);
    // A control being shown must be visible from the start to paint at opacity 0. One being hidden
    // stays visible until the finish handler hides it.
    if (show) control->SetVisible(true);
    auto* anim = new QPropertyAnimation(effect, "opacity", control);
    anim->setObjectName("uikitFade");
    anim->setDuration(kFadeMs);
    anim->setStartValue(show ? 0.0 : 1.0);
    anim->setEndValue(show ? 1.0 : 0.0);
    QObject::connect(anim, &QAbstractAnimation::finished, control, [control, anim, show] {
        anim->setObjectName(QString());
        control->setProperty(kFadingProperty, QVariant());
        control->setGraphicsEffect(nullptr);
        if (!show) control->SetVisible(false);
        anim->deleteLater();
    });
    anim->start();
}

}  // namespace ui
