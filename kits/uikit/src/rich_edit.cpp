#include "uikit/rich_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

#include "bytes/secret.h"
#include "uikit/global_manager.h"
#include "uikit/window.h"

namespace ui {

RichEdit::RichEdit(QWidget* parent) : Control(parent), editor_(new QLineEdit(this)) {
    editor_->setFrame(false);
    editor_->setAttribute(Qt::WA_TranslucentBackground);
    editor_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    editor_->setFont(GlobalManager::Instance().GetFont(QString()));
    editor_->installEventFilter(this);
    setFocusProxy(editor_);
    QObject::connect(editor_, &QLineEdit::textChanged, this,
                     [this] { FireEvent(kEventTextChange); });
    SetHeightSpec(SizeSpec::Auto());
}

QString RichEdit::GetText() const {
    return editor_->text();
}

void RichEdit::SetText(const QString& text) {
    editor_->setText(text);
}

namespace {

// Wipes text's characters before it lets go of them. When text is their
// only holder, the buffer itself is wiped, with its room past the end (what
// was deleted or typed over); a buffer still shared elsewhere can only be
// copied, and then the copy is wiped, so this makes no copy that outlives it.
void WipeText(QString& text) {
    if (text.capacity() == 0) return;
    const QChar* before = text.constData();
    QChar* own = text.data();
    if (own == before) {
        text.resize(text.capacity());
        own = text.data();
    }
    bytes::wipe(own, size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// QLineEdit keeps every typed character as an undo step; setting the text
// empties that list but leaves its storage as it was. Steps of blanks take
// their places.
constexpr int kUndoStepsOverwritten = 512;

}  // namespace

void RichEdit::ClearSecret() {
    const QSignalBlocker quiet(editor_);
    QString held = editor_->text();
    QString shown = editor_->displayText();
    editor_->setText(QString());
    const int maxLength = editor_->maxLength();
    editor_->setMaxLength(kUndoStepsOverwritten);
    editor_->insert(QString(kUndoStepsOverwritten, QChar(' ')));
    editor_->setText(QString());
    editor_->setMaxLength(maxLength);
    WipeText(held);
    WipeText(shown);
}

void RichEdit::SetPassword(bool password) {
    editor_->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

bool RichEdit::IsPassword() const {
    return editor_->echoMode() == QLineEdit::Password;
}

void RichEdit::SetMaxChars(int count) {
    editor_->setMaxLength(count);
}

int RichEdit::GetMaxChars() const {
    return editor_->maxLength();
}

void RichEdit::SetFont(const QString& fontId) {
    editor_->setFont(GlobalManager::Instance().GetFont(fontId));
    Relayout();
}

void RichEdit::SetTextColor(const QString& colour) {
    QPalette pal = editor_->palette();
    pal.setColor(QPalette::Text, GlobalManager::Instance().GetColor(colour));
    editor_->setPalette(pal);
}

void RichEdit::SetTextPadding(const QMargins& padding) {
    textPadding_ = padding;
    PlaceEditor();
    Relayout();
}

void RichEdit::SetNoInputMethod(bool off) {
    editor_->setAttribute(Qt::WA_InputMethodEnabled, !off);
}

void RichEdit::SetFocus() {
    editor_->setFocus(Qt::OtherFocusReason);
}

bool RichEdit::HasFocus() const {
    return editor_->hasFocus();
}

bool RichEdit::SetAttribute(const QString& name, const QString& value) {
    if (name == "text") {
        SetText(value);
    } else if (name == "password") {
        SetPassword(ParseBool(value));
    } else if (name == "maxchars" || name == "maxchar") {
        SetMaxChars(value.toInt());
    } else if (name == "font") {
        SetFont(value);
    } else if (name == "normaltextcolor" || name == "textcolor") {
        SetTextColor(value);
    } else if (name == "textpadding") {
        if (auto m = ParseMargins(value)) SetTextPadding(*m);
    } else if (name == "engkbd") {
        SetNoInputMethod(ParseBool(value));
    } else if (name == "multiline") {
        // The kit's edit is single-line only; accepted for forms that say so.
    } else if (name == "prompttext") {
        editor_->setPlaceholderText(value);
    } else {
        return Control::SetAttribute(name, value);
    }
    return true;
}

QSize RichEdit::EstimateSize(const QSize&) const {
    QFontMetrics fm(editor_->font());
    return QSize(fm.averageCharWidth() * 12, fm.height() + 6).grownBy(textPadding_);
}

void RichEdit::PlaceEditor() {
    editor_->setGeometry(rect().marginsRemoved(textPadding_));
}

void RichEdit::resizeEvent(QResizeEvent*) {
    PlaceEditor();
}

bool RichEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_) return false;
    QPointer<RichEdit> self(this);
    switch (event->type()) {
        case QEvent::FocusIn:
            FireEvent(kEventSetFocus);
            break;
        case QEvent::FocusOut:
            FireEvent(kEventKillFocus);
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            FireEvent(kEventKeyDown, key->key());
            if (!self) return true;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                FireEvent(kEventReturn);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                FireEvent(kEventChar, 0x1B);
                return true;
            }
            if (!key->text().isEmpty() && key->text()[0].isPrint()) {
                FireEvent(kEventChar, key->text()[0].unicode());
            }
            break;
        }
        case QEvent::MouseButtonPress:
            if (Window* w = GetWindow()) {
                w->NoteMousePos(static_cast<QMouseEvent*>(event)->windowPos().toPoint());
            }
            break;
        default:
            break;
    }
    return !self;  // a handler destroyed the box: the editor gets nothing more
}

}  // namespace ui
