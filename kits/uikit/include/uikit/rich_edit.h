// A single-line text entry: password mask, character limit, return/char/kill-focus events.
#pragma once

#include <QColor>

#include "uikit/control.h"

class QLineEdit;

namespace ui {

class RichEdit : public Control {
  public:
    explicit RichEdit(QWidget* parent = nullptr);

    QString GetText() const;
    QByteArray GetUtf8Text() const { return GetText().toUtf8(); }
    void SetText(const QString& text);
    // Empties the box and wipes what it held of its text (a password): the
    // text, the plain copy it shows while unmasked, the undo steps of each
    // character. No text-change event. A copy of the text that the caller
    // still holds keeps its own buffer, which this cannot reach: take none.
    void ClearSecret();
    // Masked (true) or plain text.
    void SetPassword(bool password);
    bool IsPassword() const;
    void SetMaxChars(int count);
    int GetMaxChars() const;
    void SetFont(const QString& fontId);
    void SetTextColor(const QString& colour);
    void SetTextPadding(const QMargins& padding);
    // Keeps input methods from composing text in the box (password boxes).
    void SetNoInputMethod(bool off);
    void SetFocus();
    bool HasFocus() const;

    bool SetAttribute(const QString& name, const QString& value) override;
    QSize EstimateSize(const QSize& available) const override;

    QLineEdit* Editor() const { return editor_; }

  protected:
    bool WantsMouse() const override { return true; }
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PlaceEditor();
    QLineEdit* editor_;
    QMargins textPadding_;
};

}  // namespace ui
