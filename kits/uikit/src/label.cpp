/*
 * Draws text with its own font, colours, alignment, padding and wrapping mode, and reports the
 * size it needs for layout. Text is either set literally or looked up by string id in
 * GlobalManager, and RefreshText re-reads that id after a language change. Setters that change the
 * text's extent call Relayout as well as update. Colour, alignment and ellipsis changes only
 * repaint.
 */
#include "uikit/label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "uikit/global_manager.h"

namespace ui {

namespace {
int TextFlags(Qt::Alignment align, bool singleLine) {
    int flags = static_cast<int>(align);
    flags |= singleLine ? Qt::TextSingleLine : Qt::TextWordWrap;
    return flags;
}
// The width a single line of text takes: its advance, or more where its
// last glyph reaches past its advance (a "%" in large fonts). Only the last
// glyph's box counts: a font made bold by the renderer reports boxes that
// add up to more than it draws, which would leave a centred text off centre.
int InkWidth(const QFontMetrics& fm, const QString& text) {
    const int advance = fm.horizontalAdvance(text);
    int last = text.size() - 1;
    // Steps back over a surrogate pair so the last glyph is measured whole.
    if (last > 0 && text[last].isLowSurrogate()) --last;
    const int ink =
        fm.horizontalAdvance(text.left(last)) + fm.tightBoundingRect(text.mid(last)).right() + 1;
    return std::max(advance, ink);
}

}  // namespace

Label::Label(QWidget* parent)
    : Control(parent), font_(GlobalManager::Instance().GetFont(QString())) {
    SetWidthSpec(SizeSpec::Auto());
    SetHeightSpec(SizeSpec::Auto());
}

void Label::SetText(const QString& text) {
    // An explicit text drops any text id, so a later language reload does not overwrite it.
    textId_.clear();
    if (text_ == text) return;
    text_ = text;
    Relayout();
    update();
}

void Label::SetTextId(const QString& id) {
    textId_ = id;
    RefreshText();
}

void Label::RefreshText() {
    if (textId_.isEmpty()) return;
    QString text = GlobalManager::Instance().GetText(textId_);
    if (text == text_) return;
    text_ = text;
    Relayout();
    update();
}

void Label::SetFont(const QString& fontId) {
    font_ = GlobalManager::Instance().GetFont(fontId);
    Relayout();
    update();
}

void Label::SetTextColor(const QString& colour) {
    textColor_ = GlobalManager::Instance().GetColor(colour);
    update();
}

void Label::SetTextAlign(Qt::Alignment align) {
    align_ = align;
    update();
}

void Label::SetSingleLine(bool single) {
    singleLine_ = single;
    Relayout();
    update();
}

void Label::SetEndEllipsis(bool ellipsis) {
    endEllipsis_ = ellipsis;
    update();
}

void Label::SetTextPadding(const QMargins& padding) {
    textPadding_ = padding;
    Relayout();
    update();
}

bool Label::SetAttribute(const QString& name, const QString& value) {
    if (name == "text") {
        SetText(value);
    } else if (name == "textid") {
        SetTextId(value);
    } else if (name == "font") {
        SetFont(value);
    } else if (name == "normaltextcolor" || name == "textcolor") {
        SetTextColor(value);
    } else if (name == "disabledtextcolor") {
        disabledTextColor_ = GlobalManager::Instance().GetColor(value);
    } else if (name == "singleline") {
        SetSingleLine(ParseBool(value));
    } else if (name == "multiline") {
        SetSingleLine(!ParseBool(value));
    } else if (name == "endellipsis") {
        SetEndEllipsis(ParseBool(value));
    } else if (name == "textpadding") {
        if (auto m = ParseMargins(value)) SetTextPadding(*m);
    } else if (name == "text_align") {
        Qt::Alignment a;
        for (const QString& part : value.split(',', Qt::SkipEmptyParts)) {
            QString p = part.trimmed();
            if (p == "left") a |= Qt::AlignLeft;
            if (p == "hcenter") a |= Qt::AlignHCenter;
            if (p == "right") a |= Qt::AlignRight;
            if (p == "top") a |= Qt::AlignTop;
            if (p == "vcenter") a |= Qt::AlignVCenter;
            if (p == "bottom") a |= Qt::AlignBottom;
        }
        // Missing parts take defaults: "hcenter" alone gives hcenter with vcenter, and an empty
        // value gives left with vcenter.
        if (!(a & Qt::AlignHorizontal_Mask)) a |= Qt::AlignLeft;
        if (!(a & Qt::AlignVertical_Mask)) a |= Qt::AlignVCenter;
        SetTextAlign(a);
    } else {
        return Control::SetAttribute(name, value);
    }
    return true;
}

QSize Label::EstimateSize(const QSize& available) const {
    QFontMetrics fm(font_);
    QSize own = Control::EstimateSize(available);
    int padW = textPadding_.left() + textPadding_.right();
    int padH = textPadding_.top() + textPadding_.bottom();
    // Empty text still reserves one line's height plus padding, so the label keeps its height.
    if (text_.isEmpty()) return own.expandedTo(QSize(padW, fm.height() + padH));
    QSize text;
    if (singleLine_) {
        // A single line ignores the available width: its width is the ink width plus one pixel,
        // and its height is one line.
        text = QSize(InkWidth(fm, text_) + 1, fm.height());
    } else {
        // Wrapped text is measured against the available width minus padding, at least 1. The box
        // is 1<<20 pixels tall so height never limits it.
        int width = std::max(1, available.width() - padW);
        text = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text_).size();
    }
    return own.expandedTo(text + QSize(padW, padH));
}

QColor Label::CurrentTextColor() const {
    // Disabled labels use disabledTextColor_, which only the "disabledtextcolor" attribute sets
    // here.
    return isEnabled() ? textColor_ : disabledTextColor_;
}

void Label::PaintContent(QPainter& painter) {
    if (text_.isEmpty()) return;
    QRect area = rect().marginsRemoved(textPadding_);
    painter.setFont(font_);
    painter.setPen(CurrentTextColor());
    QString shown = text_;
    // Elision applies only to single-line text; multi-line text wraps instead.
    if (endEllipsis_ && singleLine_) {
        shown = QFontMetrics(font_).elidedText(text_, Qt::ElideRight, area.width());
    }
    painter.drawText(area, TextFlags(align_, singleLine_), shown);
}

}  // namespace ui
