// A control that shows a text, given directly or by a text id of the language table.
#pragma once

#include <QColor>

#include "uikit/control.h"

namespace ui {

class Label : public Control {
  public:
    explicit Label(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString GetText() const { return text_; }
    // Shows the language's text of id and follows language switches.
    void SetTextId(const QString& id);
    QString GetTextId() const { return textId_; }
    // Re-reads a text given by id (after a language switch).
    void RefreshText();

    void SetFont(const QString& fontId);
    void SetTextColor(const QString& colour);
    void SetTextAlign(Qt::Alignment align);
    void SetSingleLine(bool single);
    void SetEndEllipsis(bool ellipsis);
    void SetTextPadding(const QMargins& padding);

    bool SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(const QSize& available) const override;

  protected:
    void PaintContent(QPainter& painter) override;
    virtual QColor CurrentTextColor() const;

  private:
    QString text_;
    QString textId_;
    QFont font_;
    QColor textColor_{0x33, 0x33, 0x33};
    QColor disabledTextColor_{0xa0, 0xa0, 0xa0};
    Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool singleLine_ = true;
    bool endEllipsis_ = false;
    QMargins textPadding_;
};

}  // namespace ui
