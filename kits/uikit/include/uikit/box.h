// A control that holds other controls and lays them out: plain, vertical or horizontal.
#pragma once

#include <vector>

#include "uikit/control.h"

namespace ui {

class Box : public Control {
  public:
    explicit Box(LayoutKind kind = LayoutKind::kPlain, QWidget* parent = nullptr);
    ~Box() override;

    LayoutKind GetLayoutKind() const { return kind_; }
    void SetLayoutKind(LayoutKind kind);
    void SetPadding(const QMargins& padding);
    void SetChildMargin(int margin);
    int GetChildMargin() const { return childMargin_; }

    // The box owns its items. A removed item is hidden at once and destroyed
    // after the event being handled, so a control may remove itself.
    virtual bool Add(Control* control);
    virtual bool AddAt(Control* control, int index);
    virtual bool Remove(Control* control);
    virtual bool RemoveAt(int index);
    virtual void RemoveAll();
    virtual int GetCount() const { return static_cast<int>(items_.size()); }
    virtual Control* GetItemAt(int index) const;
    int GetItemIndex(const Control* control) const;

    // First control of that name inside the box (depth first), or nullptr.
    Control* FindSubControl(const QString& name) const;
    template <typename T>
    T* Find(const QString& name) const {
        return dynamic_cast<T*>(FindSubControl(name));
    }

    bool SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(const QSize& available) const override;
    void InvokeLoadImageCache() override;
    void UnLoadImageCache() override;

    // Lays the items out in the box's rectangle and then lays out the boxes among them.
    virtual void Arrange();
    // Moves the stacked items by an offset without a new layout (scrolling).
    void SetChildOffset(const QPoint& offset);
    QPoint GetChildOffset() const { return offset_; }
    // Content rectangle: the box less its padding.
    QRect ContentRect() const;

  protected:
    // Rectangles of the items for a content rectangle; boxes that scroll
    // lay out into a larger area.
    virtual std::vector<QRect> ComputeItemRects(const QRect& content) const;
    void PlaceFloatingItems(const std::vector<LayoutItem>& items, std::vector<QRect>& rects) const;
    void resizeEvent(QResizeEvent* event) override;

  private:
    LayoutKind kind_;
    QMargins padding_;
    int childMargin_ = 0;
    QPoint offset_;
    std::vector<Control*> items_;
};

class VBox : public Box {
  public:
    explicit VBox(QWidget* parent = nullptr) : Box(LayoutKind::kVertical, parent) {}
};

class HBox : public Box {
  public:
    explicit HBox(QWidget* parent = nullptr) : Box(LayoutKind::kHorizontal, parent) {}
};

}  // namespace ui
