/*
 * Builds the carousel as a vertical box of two parts: a slide area holding the sliding wrapper,
 * and a footer holding the dot bar and a floating refresh button. Each slide added or removed is
 * paired with a dot at the same index, so dot i stands for slide i, and ShowCurrentBullet then
 * re-syncs which dot is selected. A click on a dot selects its slide. The wrapper's select event
 * moves the selected dot back in line. Arrange decides whether the dots show and where the refresh
 * button sits.
 */
#include "devices/swiper_box.h"

namespace vaultora {

SwiperBox::SwiperBox()
    : slideArea_(new ui::Box(ui::LayoutKind::kPlain)),
      wrapper_(new SwiperWrapper),
      footer_(new ui::Box(ui::LayoutKind::kPlain)),
      bullets_(new ui::HBox),
      refresh_(new ui::Button) {
    // Uses the base box's insertion, since this class's own AddAt takes slides; index 0 puts the
    // slide area above the footer.
    ui::VBox::AddAt(slideArea_, 0);
    wrapper_->SetFixedHeight(kRowHeight);
    wrapper_->SetVAlign(ui::VAlign::kCenter);
    wrapper_->AttachEvent(ui::kEventSelect, ToWeakCallback([this](const ui::EventArgs& args) {
                              return OnWrapperSelect(args);
                          }));
    slideArea_->Add(wrapper_);

    footer_->SetHeightSpec(ui::SizeSpec::Auto());
    ui::VBox::AddAt(footer_, 1);
    bullets_->SetWidthSpec(ui::SizeSpec::Auto());
    bullets_->SetHeightSpec(ui::SizeSpec::Auto());
    bullets_->SetHAlign(ui::HAlign::kCenter);
    bullets_->SetVAlign(ui::VAlign::kCenter);
    bullets_->SetChildMargin(14);
    // Stays hidden until Arrange finds two or more slides.
    bullets_->SetVisible(false);
    footer_->Add(bullets_);

    // The refresh picture holds three 24-pixel states side by side, so the normal, hot and pushed
    // sources step 24 pixels across it.
    refresh_->ApplyAttributeList(
        "float=\"true\" halign=\"center\" valign=\"center\" cursortype=\"hand\" "
        "normalimage=\"file='public/swiper/refresh.png' source='0,0,24,24'\" "
        "hotimage=\"file='public/swiper/refresh.png' source='24,0,48,24'\" fadehot=\"true\" "
        "pushedimage=\"file='public/swiper/refresh.png' source='48,0,72,24'\"");
    footer_->Add(refresh_);
}

SwiperBullet* SwiperBox::NewBullet(ui::Control* slide) {
    auto* bullet = new SwiperBullet(slide);
    // As large as a state of its picture (10 x 10): a round dot.
    bullet->ApplyAttributeList(
        "width=\"10\" height=\"10\" "
        "group=\"bullets\" valign=\"center\" cursortype=\"hand\" "
        "normalimage=\"file='public/swiper/bullet.png' source='0,0,10,10'\" "
        "hotimage=\"file='public/swiper/bullet.png' source='10,0,20,10'\" fadehot=\"true\" "
        "selectednormalimage=\"file='public/swiper/bullet.png' source='10,0,20,10'\"");
    bullet->AttachClick(
        ToWeakCallback([this](const ui::EventArgs& args) { return OnBulletClick(args); }));
    return bullet;
}

bool SwiperBox::Add(ui::Control* slide) {
    if (!slide) return false;
    bullets_->Add(NewBullet(slide));
    const bool added = wrapper_->Add(slide);
    ShowCurrentBullet();
    return added;
}

bool SwiperBox::AddAt(ui::Control* slide, int index) {
    // The wrapper is tried first, so a refused insert adds no dot and the dot indexes still match
    // the slides.
    if (!wrapper_->AddAt(slide, index)) return false;
    bullets_->AddAt(NewBullet(slide), index);
    ShowCurrentBullet();
    return true;
}

bool SwiperBox::Remove(ui::Control* slide) {
    // A slide not in the row gives -1, which returns false without touching the dots.
    const int index = wrapper_->GetItemIndex(slide);
    return index >= 0 && RemoveAt(index);
}

bool SwiperBox::RemoveAt(int index) {
    if (!wrapper_->RemoveAt(index)) return false;
    // The dot goes only after the wrapper has removed its slide, at the same index.
    bullets_->RemoveAt(index);
    ShowCurrentBullet();
    return true;
}

void SwiperBox::ShowCurrentBullet() {
    // With current -1 (no slides, or none selected), no dot ends up selected.
    const int current = wrapper_->GetCurSel();
    for (int i = 0; i < bullets_->GetCount(); ++i) {
        if (auto* bullet = dynamic_cast<ui::Option*>(bullets_->GetItemAt(i)))
            bullet->Selected(i == current, false);
    }
}

void SwiperBox::RemoveAll() {
    // The wrapper's RemoveAll resets its current slide to -1; no dot remains to re-sync.
    wrapper_->RemoveAll();
    bullets_->RemoveAll();
}

int SwiperBox::GetCount() const {
    // Counts dots rather than slides; the two counts match as long as each add and removal pairs
    // them.
    return bullets_->GetCount();
}

ui::Control* SwiperBox::GetItemAt(int index) const {
    return wrapper_->GetItemAt(index);
}

bool SwiperBox::SetAttribute(const QString& name, const QString& value) {
    if (name == "childmargin") {
        // Because childmargin is caught here, it never reaches the vertical box itself.
        wrapper_->SetChildMargin(value.toInt());
        return true;
    }
    return ui::VBox::SetAttribute(name, value);
}

void SwiperBox::Arrange() {
    ui::VBox::Arrange();
    // Each change asks for another pass of the same layout, which comes back here.
    const bool dots = bullets_->GetCount() > 1;
    // Visibility is set only when it differs, so the layout pass this triggers finds nothing more
    // to change and the passes stop.
    if (bullets_->IsVisible() != dots) bullets_->SetVisible(dots);
    const QRect bar = bullets_->geometry();
    // Moves the button past the dot bar's right edge: a bar at x 20 and 40 wide gives a left
    // margin of 20 + 40 + 32 = 92.
    refresh_->SetMargin(dots ? QMargins(bar.x() + bar.width() + kRefreshGap, 0, 0, 0) : QMargins());
    if (refreshBesideDots_ != dots) {
        refreshBesideDots_ = dots;
        refresh_->SetHAlign(dots ? ui::HAlign::kLeft : ui::HAlign::kCenter);
    }
}

bool SwiperBox::OnBulletClick(const ui::EventArgs& args) {
    // A sender that is not a dot, or a slide that is not a list element, selects nothing.
    auto* bullet = dynamic_cast<SwiperBullet*>(args.sender);
    if (auto* slide =
            bullet ? dynamic_cast<ui::ListContainerElement*>(bullet->GetSlide()) : nullptr)
        slide->Selected(true, true);
    return false;
}

bool SwiperBox::OnWrapperSelect(const ui::EventArgs& args) {
    // A negative index means no selection; the dots are left as they are.
    if (args.wParam < 0) return true;
    if (auto* bullet =
            dynamic_cast<ui::Option*>(bullets_->GetItemAt(static_cast<int>(args.wParam))))
        bullet->Selected(true, false);
    return true;
}

}  // namespace vaultora
