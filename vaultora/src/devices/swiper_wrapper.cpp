/*
 * Implements the horizontal row the carousel slides on. Layout stores each slide's unscrolled
 * rectangle in slideRects_. Scrolling only shifts the children by -scroll_, driven either by a
 * drag or by an animation that moves scroll_ towards the position centring a slide. The selection
 * lives in current_: SelectItem clears the old element, marks the new one and starts the centring
 * animation. Add, AddAt and RemoveAt renumber the elements and move current_ so it keeps pointing
 * at the same slide or its nearest neighbour. Each scroll change updates the edge indicators and
 * loads or drops slide pictures by their distance from the view.
 */
#include "devices/swiper_wrapper.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <utility>

namespace vaultora {
namespace {

int RightOf(const QRect& r) {
    return r.x() + r.width();
}

// The scroll position that puts r's centre on the row's centre.
int CentringPosition(const QRect& r, int rowWidth) {
    // Example: a slide at x 400 and 300 wide, in an 800-wide row, gives (400 + 700 - 800) / 2 =
    // 150; scrolled by 150 it spans 250 to 550, centred on 400.
    return (r.x() + RightOf(r) - rowWidth) / 2;
}

ui::Control* NewIndicator(QWidget* row, const QString& picture) {
    auto* indicator = new ui::Control;
    indicator->SetBkImage(picture);  // before it joins the row: no layout pass yet
    // Clicks and drags pass through the indicator to the row beneath it.
    indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator->setParent(row);
    indicator->hide();
    return indicator;
}

}  // namespace

SwiperWrapper::SwiperWrapper() : ui::Box(ui::LayoutKind::kHorizontal) {
    prev_ = NewIndicator(this, "public/swiper/prev.png");
    next_ = NewIndicator(this, "public/swiper/next.png");
    SetChildMargin(kDefaultChildMargin);
    setFocusPolicy(Qt::ClickFocus);
    animation_.SetSpeedUpRatio(0.0);
    animation_.SetSpeedDownFactor(-0.012);
    animation_.SetSpeedDownRatio(0.5);
    animation_.SetTotalMillSeconds(-1);
    // Each animated value goes through SetScrollPos, so the indicators, the picture cache and the
    // scroll event follow the animation.
    animation_.SetCallback([this](qint64 value) { SetScrollPos(static_cast<int>(value)); });
}

ui::ListContainerElement* SwiperWrapper::Element(int index) const {
    return dynamic_cast<ui::ListContainerElement*>(GetItemAt(index));
}

QRect SwiperWrapper::SlideRect(int index) const {
    // Before a layout has covered a slide, its index lies past the cache and gives a null
    // rectangle, which EnsureVisible takes as not laid out.
    if (index < 0 || index >= static_cast<int>(slideRects_.size())) return {};
    return slideRects_[index];
}

std::vector<QRect> SwiperWrapper::ComputeItemRects(const QRect& content) const {
    // Keeps the rectangles of each layout pass; the vector is mutable because this override is
    // const.
    slideRects_ = ui::Box::ComputeItemRects(content);
    return slideRects_;
}

bool SwiperWrapper::GetScrollRange(int* min, int* max) const {
    // Also false when slides were added since the last layout, so the range never reads rectangles
    // that are not there.
    if (GetCount() == 0 || slideRects_.size() < static_cast<size_t>(GetCount())) return false;
    if (min) *min = CentringPosition(slideRects_.front(), width());
    if (max) *max = CentringPosition(slideRects_[GetCount() - 1], width());
    return true;
}

int SwiperWrapper::Clamped(int position) const {
    int min = 0, max = 0;
    GetScrollRange(&min, &max);
    // std::max keeps the upper bound from falling below min, as std::clamp requires.
    return std::clamp(position, min, std::max(min, max));
}

void SwiperWrapper::SetScrollPos(int position) {
    // An unchanged position returns early, so a drag or animation standing still fires no scroll
    // event.
    if (position == scroll_) return;
    scroll_ = position;
    // Children move by the negative scroll: at scroll 150, a slide laid out at x 400 is drawn at x
    // 250.
    SetChildOffset(QPoint(-scroll_, 0));
    UpdateIndicators();
    UpdateImageCache(false);
    if (GetWindow()) FireEvent(ui::kEventScrollChange, scroll_);
}

void SwiperWrapper::UpdateImageCache(bool fromFirst) {
    // The view in the slides' laid-out coordinates, widened on both sides.
    const QRect view =
        rect().translated(scroll_, 0).adjusted(-kImageCacheMargin, 0, kImageCacheMargin, 0);
    const int count = GetCount();
    for (int k = 0; k < count; ++k) {
        const int i = fromFirst ? k : count - 1 - k;
        ui::Control* slide = GetItemAt(i);
        // Hidden and floating children are skipped; only slides that take part in the layout are
        // judged by their rectangles.
        if (!slide->IsVisible() || slide->IsFloat()) continue;
        // Example: an 800-wide row at scroll 150 has a view from -580 to 1680, so a slide laid out
        // at x 1500 keeps its pictures.
        if (SlideRect(i).intersects(view)) {
            slide->InvokeLoadImageCache();
        } else {
            slide->UnLoadImageCache();
        }
    }
}

void SwiperWrapper::paintEvent(QPaintEvent* event) {
    ui::Box::paintEvent(event);
    // Once in the process: the first row painted sorts its pictures out.
    static bool firstPaint = true;
    if (std::exchange(firstPaint, false)) UpdateImageCache(true);
}

void SwiperWrapper::SelectNext() {
    // There is no wrap-around. With no slides, current_ + 1 is 0, which equals the count, so
    // nothing happens.
    if (current_ + 1 != GetCount()) SelectItem(current_ + 1, false, true);
}

void SwiperWrapper::SelectPrev() {
    if (current_ != 0) SelectItem(current_ - 1, false, true);
}

void SwiperWrapper::EnsureCurrentVisible() {
    if (current_ != -1) EnsureVisible(SlideRect(current_));
}

void SwiperWrapper::EnsureVisible(const QRect& rect) {
    if (rect.isNull()) return;  // not laid out yet: the layout centres it
    // Starts from the current scroll, so a new target picked during an animation continues from
    // where the row stands.
    animation_.SetStartValue(scroll_);
    animation_.SetEndValue(CentringPosition(rect, width()));
    animation_.Start();
}

bool SwiperWrapper::SelectItem(int index, bool takeFocus, bool trigger) {
    const int previous = current_;
    // The old element is cleared and current_ set to -1 first, so if the selection below fails,
    // nothing is left selected.
    if (current_ >= 0) {
        if (auto* element = Element(current_)) element->SetSelectedState(false, trigger);
        current_ = -1;
    }
    ui::ListContainerElement* element = index >= 0 ? Element(index) : nullptr;
    if (!element) return false;
    current_ = index;
    element->SetSelectedState(true, trigger);
    EnsureVisible(SlideRect(index));
    if (takeFocus) element->setFocus();
    // The event carries the new index first and then the previous one.
    if (trigger && GetWindow()) FireEvent(ui::kEventSelect, index, previous);
    return true;
}

void SwiperWrapper::Renumber(int from) {
    // Each element from the given index on gets this row as its owner and its position as its
    // index, because an insertion or removal shifts all later slides.
    for (int i = std::max(0, from); i < GetCount(); ++i) {
        if (auto* element = Element(i)) {
            element->SetOwner(this);
            element->SetIndex(i);
        }
    }
}

bool SwiperWrapper::Add(ui::Control* slide) {
    if (!slide || !ui::Box::AddAt(slide, GetCount())) return false;
    Renumber(GetCount() - 1);
    // The first slide added to a row with no selection becomes current and fires a select.
    if (current_ < 0) SelectItem(0, false, true);
    return true;
}

bool SwiperWrapper::AddAt(ui::Control* slide, int index) {
    if (!slide || !ui::Box::AddAt(slide, index)) return false;
    Renumber(index);
    // An insert at or before the current slide shifts it right: current 2 with an insert at 1
    // reselects 3, the same slide, without firing select. With no selection, -1 + 1 selects slide
    // 0.
    if (current_ < 0 || current_ >= index) {
        const int next = current_ + 1;
        current_ = -1;
        SelectItem(next, false, false);
    }
    return true;
}

bool SwiperWrapper::RemoveAt(int index) {
    if (!GetItemAt(index) || !ui::Box::RemoveAt(index)) return false;
    Renumber(index);
    // A removal before the current slide shifts it left: current 3 with a removal at 1 reselects
    // 2, the same slide.
    if (index < current_) {
        const int next = current_ - 1;
        current_ = -1;
        SelectItem(next, false, false);
    } else if (index == current_) {
        current_ = -1;
        // Selects the slide that took the removed index, or the new last one: removing index 4 of
        // 5 slides selects 3.
        if (GetCount() > 0) SelectItem(std::min(index, GetCount() - 1), false, false);
    }
    return true;
}

void SwiperWrapper::RemoveAll() {
    current_ = -1;
    ui::Box::RemoveAll();
}

void SwiperWrapper::Arrange() {
    ui::Box::Arrange();
    // Each layout restarts the centring animation, so after a resize the current slide moves back
    // to the centre.
    EnsureCurrentVisible();
    prev_->setGeometry(0, 0, kIndicatorWidth, height());
    next_->setGeometry(width() - kIndicatorWidth, 0, kIndicatorWidth, height());
    UpdateIndicators();
}

void SwiperWrapper::UpdateIndicators() {
    bool before = false;
    bool after = false;
    for (int i = 0; i < GetCount(); ++i) {
        ui::Control* slide = GetItemAt(i);
        if (!slide->IsVisible() || slide->IsFloat()) continue;
        const QRect r = SlideRect(i);
        // Any part of a slide left of the view sets before, and any part right of it sets after:
        // at scroll 150, a slide laid out at x 100 starts at -50.
        before |= r.x() - scroll_ < 0;
        after |= RightOf(r) - scroll_ > width();
    }
    // Shown and hidden outside the layout: they are no slides.
    prev_->QWidget::setVisible(before);
    next_->QWidget::setVisible(after);
    // Raised after each update so the slides never draw over the indicators.
    prev_->raise();
    next_->raise();
}

bool SwiperWrapper::IsPrevIndicatorShown() const {
    return !prev_->isHidden();
}

bool SwiperWrapper::IsNextIndicatorShown() const {
    return !next_->isHidden();
}

void SwiperWrapper::mousePressEvent(QMouseEvent* event) {
    ui::Box::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    // A hand on the row stops the row moving by itself.
    animation_.Stop();
    // The press position and scroll are the drag's baseline; each move then re-bases on itself.
    dragScroll_ = scroll_;
    dragPoint_ = event->pos();
    moved_ = false;
    pressed_ = true;
}

void SwiperWrapper::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !GetScrollRange(nullptr, nullptr)) return;
    // Dragging left scrolls right: from scroll 100, moving from x 300 to x 260 gives 140, clamped
    // between the first and last centring positions.
    const int position = Clamped(dragScroll_ + dragPoint_.x() - event->pos().x());
    SetScrollPos(position);
    dragScroll_ = position;
    dragPoint_ = event->pos();
    moved_ = true;
}

void SwiperWrapper::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return;
    pressed_ = false;
    ui::Box::mouseReleaseEvent(event);
    if (moved_) {
        if (!GetScrollRange(nullptr, nullptr)) return;
        const int position = Clamped(dragScroll_ + dragPoint_.x() - event->pos().x());
        // The slide under the row's centre line, half the gap counted to each side.
        const int probe = width() / 2 + position;
        const int half = GetChildMargin() / 2;
        for (int i = 0; i < GetCount(); ++i) {
            const QRect r = SlideRect(i);
            // A probe exactly on the boundary between two slides goes to the left one, since the
            // left edge is exclusive and the right edge inclusive.
            if (r.x() - half < probe && probe <= RightOf(r) + half) {
                // The current slide is selected again too, which re-centres it; select fires only
                // when the slide changed.
                SelectItem(i, false, i != current_);
                return;
            }
        }
        // With no slide under the centre line, the row stays where the drag left it.
        return;
    }
    // A click without movement adds the release point to the scroll taken at the press.
    const int x = dragScroll_ + event->pos().x();
    for (int i = 0; i < GetCount(); ++i) {
        const QRect r = SlideRect(i);
        if (r.x() < x && x <= RightOf(r)) {
            // Clicking the current slide, a gap or empty space selects nothing.
            if (i != current_) SelectItem(i, false, true);
            return;
        }
    }
}

void SwiperWrapper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left) {
        SelectPrev();
    } else if (event->key() == Qt::Key_Right) {
        SelectNext();
    } else {
        ui::Box::keyPressEvent(event);
    }
}

}  // namespace vaultora
