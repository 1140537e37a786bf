// A progress bar with a range, a value and a text over it.
#pragma once

#include "uikit/label.h"

namespace ui {

class Progress : public Label {
  public:
    explicit Progress(QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    int GetMaxValue() const { return max_; }
    // Clamped to the range; raises a value-change event when it changes.
    void SetValue(int value);
    int GetValue() const { return value_; }
    void SetProgressColor(const QString& colour);

    bool SetAttribute(const QString& name, const QString& value) override;

  protected:
    void PaintBackground(QPainter& painter) override;

  private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    QString progressColor_ = "#ff2f80ed";
};

}  // namespace ui
