// A box whose content may be larger than itself: scroll bars, wheel, scroll position.
#pragma once

#include "uikit/box.h"

class QScrollBar;

namespace ui {

class ScrollableBox : public Box {
  public:
    explicit ScrollableBox(LayoutKind kind = LayoutKind::kVertical, QWidget* parent = nullptr);

    QPoint GetScrollPos() const { return GetChildOffset() * -1; }
    // Clamped to the range; raises a scroll-change event when it moves.
    void SetScrollPos(const QPoint& pos);
    QSize GetScrollRange() const;  // largest x and y
    void EnableScrollBars(bool vertical, bool horizontal);

    bool SetAttribute(const QString& name, const QString& value) override;
    void Arrange() override;

  protected:
    std::vector<QRect> ComputeItemRects(const QRect& content) const override;
    void wheelEvent(QWheelEvent* event) override;
    bool WantsMouse() const override { return true; }

  private:
    void UpdateScrollBars();
    QScrollBar* vbar_;
    QScrollBar* hbar_;
    bool vbarEnabled_ = true;
    bool hbarEnabled_ = false;
    QSize contentSize_;
};

}  // namespace ui
