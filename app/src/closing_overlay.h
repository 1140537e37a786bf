// What the window shows while a close waits for work on a drive: the page
// dimmed but readable (its progress goes on), a message of what the close
// waits for, and no input reaching the page.
#pragma once

#include <QString>

#include "widgets/loading_overlay.h"

class QLabel;

class ClosingOverlay : public LoadingOverlay {
    Q_OBJECT

  public:
    explicit ClosingOverlay(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeMessage();

    QLabel* message_ = nullptr;
};
