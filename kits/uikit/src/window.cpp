/*
 * A frameless, translucent top-level widget that draws its own shadow, hosts one root Box in the
 * client rect inside that shadow, and can be dragged by a caption band. Client sizes are stored
 * and then grown by the shadow margins to give the widget's size. The window registers with
 * GlobalManager for its lifetime. closeEvent runs OnClosing and the close handlers once, and
 * WA_DeleteOnClose then destroys the window.
 */
#include "uikit/window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "uikit/box.h"
#include "uikit/global_manager.h"
#include "uikit/task.h"

namespace ui {

Window::Window(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    GlobalManager::Instance().AddWindow(this);
}

Window::~Window() {
    GlobalManager::Instance().RemoveWindow(this);
}

void Window::SetRoot(Box* root) {
    root_ = root;
    root->setParent(this);
    // The Qt visibility follows the box's own visible flag.
    root->QWidget::setVisible(root->IsVisible());
    root->setGeometry(ClientRect());
    root->AttachedToWindow();
    // Geometry is set first and the box attached next, so the relayout works in the final client
    // rect.
    root->Relayout();
}

bool Window::SetAttribute(const QString& name, const QString& value) {
    if (name == "size") {
        if (auto s = ParseSizePair(value)) SetClientSize(*s);
    } else if (name == "caption") {
        // "l,t,r,b": insets from the client's left, top and right, and the
        // band's height; a height of 0 makes the whole client a caption.
        if (auto m = ParseMargins(value)) SetCaption(*m);
    } else if (name == "shadow" || name == "customshadow") {
        if (auto m = ParseMargins(value)) SetShadow(*m);
    } else if (name == "mininfo") {
        if (auto s = ParseSizePair(value)) setMinimumSize(*s);
    } else {
        // Unknown names return false; there is no base class to pass them to.
        return false;
    }
    return true;
}

Control* Window::FindControl(const QString& name) const {
    if (!root_) return nullptr;
    // The root itself is matched before its subtree is searched.
    if (root_->GetName() == name) return root_;
    return root_->FindSubControl(name);
}

Control* Window::FindControl(const QPoint& point) const {
    // Walks from the deepest widget under the point up to the first Control. A point in the shadow
    // has no child there, so the result is null.
    for (QWidget* w = childAt(point); w; w = w->parentWidget()) {
        if (auto* c = dynamic_cast<Control*>(w)) return c;
    }
    return nullptr;
}

void Window::SetShadow(const QMargins& shadow) {
    shadow_ = shadow;
    // Reapplies the stored client size, so the client keeps its size and only the window grows or
    // shrinks by the new shadow.
    if (!clientSize_.isEmpty()) SetClientSize(clientSize_);
}

void Window::SetClientSize(const QSize& size) {
    clientSize_ = size;
    // Example: a 400x300 client with a shadow of 6 on each side gives a 412x312 window.
    resize(size.grownBy(shadow_));
}

void Window::SetToolWindow(bool tool) {
    setWindowFlag(Qt::Tool, tool);
}

QRect Window::CaptionBand(const QMargins& caption, const QSize& client) {
    // Example: a caption of (0,0,0,40) on a 400x300 client gives the band (0,0,400,40). A bottom
    // of 0 extends the band over the full client height.
    int bottom = caption.bottom() > 0 ? caption.bottom() : client.height();
    return QRect(caption.left(), caption.top(), client.width() - caption.left() - caption.right(),
                 bottom - caption.top());
}

QRect Window::ClientRect() const {
    return rect().marginsRemoved(shadow_);
}

void Window::CenterWindow() {
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    // Centres the whole window, shadow included, in the available area of the screen under its
    // centre, or of the primary screen if there is none.
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void Window::ShowWindow(bool show, bool takeFocus) {
    if (!show) {
        hide();
        return;
    }
    // When focus is not wanted, the window is shown without being activated.
    setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
    QWidget::show();
    if (takeFocus) activateWindow();
}

void Window::SetTopMost(bool topmost) {
    bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    if (shown) QWidget::show();  // changing flags hides a window
}

void Window::BringToFront() {
    if (!isVisible()) QWidget::show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void Window::PostClose() {
    // The close runs on the UI thread only while the window still lives.
    std::weak_ptr<WeakFlag> alive = GetWeakFlag();
    Window* self = this;
    // The raw pointer is used only while the weak flag has not expired, so a close posted from
    // another thread is dropped if the window is already gone.
    PostTaskToUi([alive, self] {
        if (!alive.expired()) self->close();
    });
}

void Window::AttachWindowClose(EventCallback callback) {
    closeHandlers_.push_back(std::move(callback));
}

void Window::closeEvent(QCloseEvent* event) {
    // closed_ makes any later close event return before running the handlers again.
    if (closed_) return;
    closed_ = true;
    OnClosing();
    EventArgs args;
    args.type = kEventWindowClose;
    // Iterates a copy so handlers may attach more handlers. A handler returning false stops the
    // rest.
    auto handlers = closeHandlers_;
    for (auto& h : handlers) {
        if (!h(args)) break;
    }
    event->accept();
}

void Window::paintEvent(QPaintEvent*) {
    if (shadow_.isNull()) return;
    // A soft shadow: rings of falling opacity around the client area.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect client = ClientRect();
    int depth = std::max({shadow_.left(), shadow_.top(), shadow_.right(), shadow_.bottom()});
    for (int i = 0; i < depth; ++i) {
        // Alpha falls off quadratically outward. Example with a depth of 6: ring 0 gets 42, ring 3
        // gets 42*9/36, which is 10, and ring 5 gets 1.
        QColor c(0, 0, 0, static_cast<int>(42.0 * (depth - i) * (depth - i) / (depth * depth)));
        painter.setPen(QPen(c, 1));
        painter.setBrush(Qt::NoBrush);
        // Each ring sits one pixel further out, with its corner radius growing by the same step.
        painter.drawRoundedRect(QRectF(client).adjusted(-i - 0.5, -i - 0.5, i + 0.5, i + 0.5),
                                6 + i, 6 + i);
    }
}

void Window::resizeEvent(QResizeEvent*) {
    if (root_) root_->setGeometry(ClientRect());
}

void Window::mousePressEvent(QMouseEvent* event) {
    NoteMousePos(event->pos());
    if (event->button() != Qt::LeftButton || !root_) return;
    // Converts to client coordinates, which is what CaptionBand is measured in.
    QPoint p = event->pos() - ClientRect().topLeft();
    if (!caption_ || !CaptionBand(*caption_, ClientRect().size()).contains(p)) return;
    // The platform's own move is preferred. If it is refused, the window drags itself, keeping the
    // cursor's offset from the frame's top-left corner.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
}

void Window::mouseMoveEvent(QMouseEvent* event) {
    NoteMousePos(event->pos());
    // Keeps the cursor at the same offset from the frame's top-left corner throughout the drag.
    if (dragging_) move(event->globalPos() - dragOffset_);
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
    NoteMousePos(event->pos());
    dragging_ = false;
}

}  // namespace ui
