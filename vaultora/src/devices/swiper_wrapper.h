// The carousel's sliding row (SwiperWrapper): slides side by side, scrolled by
// moving them rather than laying them out again, the selected slide animated
// to the centre, dragging, clicks and the arrow keys; and the base of its
// slides (SwiperSlide). Positions are in the row's own coordinates.
#pragma once

#include <QRect>
#include <vector>

#include "uikit/animation_player.h"
#include "uikit/box.h"
#include "uikit/list_element.h"

namespace vaultora {

// The row's child search and redraws follow the scroll by themselves here
// (each slide is a widget the row moves), so a slide needs nothing of its own.
class SwiperSlide : public ui::ListContainerElement {};

class SwiperWrapper : public ui::Box, public ui::IListOwner {
  public:
    static constexpr int kDefaultChildMargin = 20;
    static constexpr int kIndicatorWidth = 76;
    // Slides this far beyond either edge of the view keep their pictures.
    static constexpr int kImageCacheMargin = 730;

    SwiperWrapper();

    int GetScrollPos() const { return scroll_; }
    // The positions that centre the first and the last slide; false without slides.
    bool GetScrollRange(int* min, int* max) const;
    void SetScrollPos(int position);
    void SelectNext();
    void SelectPrev();
    // Restarts the centring animation towards the current slide.
    void EnsureCurrentVisible();
    // Slides within kImageCacheMargin of the view load their pictures, the
    // others let them go; visited from the first slide or from the last.
    // Runs at every scroll change (from the last) and after the first paint
    // of any row (from the first).
    void UpdateImageCache(bool fromFirst);

    // The list of slides.
    bool Add(ui::Control* slide) override;
    bool AddAt(ui::Control* slide, int index) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;

    int GetCurSel() const override { return current_; }
    bool SelectItem(int index, bool takeFocus, bool trigger) override;
    // rect: a slide's laid-out (unscrolled) rectangle.
    void EnsureVisible(const QRect& rect) override;

    void Arrange() override;

    // The edge pictures that show more slides lie beyond the row's edges.
    bool IsPrevIndicatorShown() const;
    bool IsNextIndicatorShown() const;
    // A slide's laid-out rectangle; empty for a bad index.
    QRect SlideRect(int index) const;

  protected:
    std::vector<QRect> ComputeItemRects(const QRect& content) const override;
    bool WantsMouse() const override { return true; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    ui::ListContainerElement* Element(int index) const;
    void Renumber(int from);
    void UpdateIndicators();
    int Clamped(int position) const;

    int scroll_ = 0;
    int current_ = -1;
    int dragScroll_ = 0;
    QPoint dragPoint_;
    bool moved_ = false;
    bool pressed_ = false;         // the row holds the mouse since a press
    ui::Control* prev_ = nullptr;  // children of the row, not among its slides
    ui::Control* next_ = nullptr;
    ui::AnimationPlayer animation_;
    mutable std::vector<QRect> slideRects_;  // from the last layout
};

}  // namespace vaultora
