// A child widget that keeps covering its parent: same size, above every
// sibling, also ones added later.
#pragma once

#include <QWidget>

#include "widgets/panelry_export.h"

class PANELRY_EXPORT OverlayWidget : public QWidget {
    Q_OBJECT

  public:
    explicit OverlayWidget(QWidget* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void followParent();
};
