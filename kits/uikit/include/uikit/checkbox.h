// A button with a selected state that a click toggles.
#pragma once

#include "uikit/button.h"

namespace ui {

class CheckBox : public Button {
  public:
    explicit CheckBox(QWidget* parent = nullptr);

    bool IsSelected() const { return selected_; }
    // Changes the state; with trigger, raises select or unselect when it changed.
    virtual void Selected(bool selected, bool trigger = false);
    void SetSelectedStateImage(State state, const QString& image);
    void SetSelectedTextColor(const QString& colour);

    bool SetAttribute(const QString& name, const QString& value) override;

  protected:
    void Activate() override;
    const ImageSpec& StateImage(State state) const override;
    QColor CurrentTextColor() const override;

  private:
    bool selected_ = false;
    ImageSpec selectedImages_[kStateCount];
    QString selectedTextColor_;
};

}  // namespace ui
