// A check box of a group: selecting one option of the group unselects the others.
#pragma once

#include "uikit/checkbox.h"

namespace ui {

class Option : public CheckBox {
  public:
    explicit Option(QWidget* parent = nullptr);

    void SetGroup(const QString& group) { group_ = group; }
    void Selected(bool selected, bool trigger = false) override;

    bool SetAttribute(const QString& name, const QString& value) override;

  protected:
    void Activate() override;  // a click selects; it never unselects

  private:
    QString group_;
};

}  // namespace ui
