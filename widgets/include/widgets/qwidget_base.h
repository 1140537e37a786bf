// Base of the application's frameless main window: moved by a caption band,
// resized at its edges, maximised to the work area, and told when a drive
// arrives or goes.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "widgets/panelry_export.h"

class PANELRY_EXPORT QWidgetBase : public QWidget {
    Q_OBJECT

  public:
    // The window's areas, numbered as the hit-test codes of Windows.
    enum HitArea {
        HTNOWHERE = 0,  // not answered: the press is the widgets' own
        HTCLIENT = 1,
        HTCAPTION = 2,
        HTLEFT = 10,
        HTRIGHT = 11,
        HTTOP = 12,
        HTTOPLEFT = 13,
        HTTOPRIGHT = 14,
        HTBOTTOM = 15,
        HTBOTTOMLEFT = 16,
        HTBOTTOMRIGHT = 17,
    };

    explicit QWidgetBase(QWidget* parent = nullptr);
    ~QWidgetBase() override;

    // Centres the window on the whole desktop.
    void centerWindow();

  signals:
    // 1: a volume, or a product drive without one (locked), arrived; 0: one
    // went away. The events of one plug or pull make one signal, at most a
    // quarter of a second after the first. On the GUI thread.
    void windowDeviceChange(int flag);

  public slots:
    void OnMinWindow();
    // Toggles between the work area of the primary screen and the geometry
    // before; does nothing while moving is disabled.
    void OnMaxWindow();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Presses anywhere in the window (its children included) on the caption
    // band or an edge move or resize it.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The area of a point in widget coordinates with a 4-pixel border
    // (corners included); HTCLIENT while maximised.
    int calculateBorder(const QPoint& pos);
    void SetEnableMove(bool enable);
    // Whether the window is maximised by the window system.
    bool isMaximized() const;

    // What a press at globalPos does to a window whose frame is windowRect:
    // an 8-pixel resize band on each edge, the caption band from 8 to 62
    // pixels below the top except its rightmost 100 pixels (HTCLIENT), and
    // HTNOWHERE elsewhere.
    static int windowHitTest(const QRect& windowRect, const QPoint& globalPos);

  private:
    void readDeviceEvents();
    // Queues a signal for the burst under way, or starts one.
    void notice(int flag);

    bool maximised_ = false;  // set while OnMaxWindow fills the work area
    QRect restoreGeometry_;
    bool moveEnabled_ = true;
    bool zoomed_ = false;
    struct Private;
    std::unique_ptr<Private> d_;
};
