// A frameless, translucent top-level window with a shadow, a caption area and a control tree.
#pragma once

#include <QMargins>
#include <QRect>
#include <QWidget>
#include <optional>
#include <vector>

#include "uikit/event.h"
#include "uikit/weak_callback.h"

namespace ui {

class Box;
class Control;

class Window : public QWidget, public SupportWeakCallback {
  public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // The root of the control tree; the window owns it.
    void SetRoot(Box* root);
    Box* GetRoot() const { return root_; }
    // Window attributes of a skin: size, caption, shadow, minimum size.
    virtual bool SetAttribute(const QString& name, const QString& value);

    Control* FindControl(const QString& name) const;
    // The innermost control under a point (window coordinates) that takes mouse input.
    Control* FindControl(const QPoint& point) const;

    // Caption: insets from the client's left, top and right, and the band's
    // bottom edge (0: the whole client). Presses there that no control takes
    // drag the window.
    void SetCaption(const QMargins& caption) { caption_ = caption; }
    static QRect CaptionBand(const QMargins& caption, const QSize& client);
    void SetShadow(const QMargins& shadow);
    QMargins GetShadow() const { return shadow_; }
    // Client size (without the shadow).
    void SetClientSize(const QSize& size);
    // No taskbar entry.
    void SetToolWindow(bool tool);

    void CenterWindow();
    void ShowWindow(bool show = true, bool takeFocus = true);
    void SetTopMost(bool topmost);
    // Shows, restores when minimised, raises and activates.
    void BringToFront();
    // Closes the window later, on the UI thread; nothing happens when it is
    // gone by then. Callable from any thread while the window exists; a
    // thread that cannot know that posts a step guarded by GetWeakFlag().
    void PostClose();

    // Handlers of the window-close event, raised once as the window closes.
    void AttachWindowClose(EventCallback callback);

    // Last mouse position seen by the window (window coordinates).
    QPoint LastMousePos() const { return lastMouse_; }
    void NoteMousePos(const QPoint& pos) { lastMouse_ = pos; }

  protected:
    // Runs as the window closes, before the close event handlers.
    virtual void OnClosing() {}
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRect ClientRect() const;
    Box* root_ = nullptr;
    std::optional<QMargins> caption_;
    QMargins shadow_;
    QSize clientSize_;
    QPoint lastMouse_;
    bool dragging_ = false;
    QPoint dragOffset_;
    bool closed_ = false;
    std::vector<EventCallback> closeHandlers_;
};

}  // namespace ui
