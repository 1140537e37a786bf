// Settings of one browser view (also handed to the pop-up hook for a new window).
#pragma once

#include <QColor>

class QCefSetting {
  public:
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
    // Invalid: the context's colour.
    QColor backgroundColor() const { return backgroundColor_; }

  private:
    QColor backgroundColor_;
};
