// A selectable element of a list, and the interface of the list that owns it.
#pragma once

#include "uikit/box.h"

namespace ui {

class IListOwner {
  public:
    virtual ~IListOwner() = default;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool takeFocus, bool trigger) = 0;
    // Brings a rectangle (window coordinates) into view.
    virtual void EnsureVisible(const QRect& rect) = 0;
};

class ListContainerElement : public Box {
  public:
    explicit ListContainerElement(QWidget* parent = nullptr);

    void SetOwner(IListOwner* owner) { owner_ = owner; }
    void SetIndex(int index) { index_ = index; }
    int GetIndex() const { return index_; }

    // Sets the element's own state; with trigger, raises select or unselect.
    void SetSelectedState(bool selected, bool trigger);
    // Selects through the owner (which updates its current index), or on its own.
    void Selected(bool selected, bool trigger);
    // Picture drawn over the background while selected.
    void SetSelectedStateImage(const QString& image);

    bool SetAttribute(const QString& name, const QString& value) override;

  protected:
    void PaintBackground(QPainter& painter) override;

  private:
    IListOwner* owner_ = nullptr;
    int index_ = -1;
    bool selected_ = false;
    ImageSpec selectedImage_;
};

}  // namespace ui
