/*
 * Gives a frameless window its own moving, resizing and maximising, and reports drive arrivals and
 * removals. An application-wide event filter sees left presses on any widget of this window and
 * classifies them with windowHitTest. Caption presses go to the window system's move, or to a drag
 * by hand, and edge presses go to its resize. A socket notifier on the device watch calls
 * readDeviceEvents, whose notices collect in a list that a single-shot timer flushes as
 * windowDeviceChange signals. ProductDisks keeps the product's disk devices so that their removal
 * can still be recognised.
 */
#include "widgets/qwidget_base.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtDebug>
#include <set>
#include <vector>

#include "device/wire/product_identity.h"
#include "platform/device_watch.h"
#include "platform/enumeration.h"

namespace {

constexpr int kResizeBand = 8;
constexpr int kCaptionBottom = 62;
constexpr int kCaptionButtons = 100;  // the window's own buttons at the caption's right end
// Used by calculateBorder only, half the width of the band that windowHitTest resizes by.
constexpr int kBorder = 4;
// A plug or a pull comes as a burst of events (the disk, its CD-ROM unit, its
// volumes, each maybe on a wake-up of its own): what comes within this time
// of the first makes one notice.
constexpr int kBurstMs = 250;

// Only the four straight edges map to resize edges; every other area gives no edges, which
// eventFilter takes as not a resize.
Qt::Edges edgesOf(int area) {
    switch (area) {
        case QWidgetBase::HTLEFT:
            return Qt::LeftEdge;
        case QWidgetBase::HTRIGHT:
            return Qt::RightEdge;
        case QWidgetBase::HTTOP:
            return Qt::TopEdge;
        case QWidgetBase::HTBOTTOM:
            return Qt::BottomEdge;
    }
    return {};
}

// The devices of the product's disks and CD-ROM units that are attached.
// A disk's USB identity can no longer be read once it has gone, so those
// seen are remembered.
class ProductDisks {
  public:
    // A failed topology read leaves the remembered set as it was; a device seen twice is kept
    // once.
    void addAttached() {
        const auto topology = platform::usbTopology();
        if (!topology.ok()) return;
        for (const platform::UsbDevice& usb : topology.value.devices) {
            if (!sealcore::IsProductUsbId(usb.vendorId, usb.productId)) continue;
            for (const platform::DiskInfo& disk : usb.disks) devices_.insert(disk.device);
        }
    }
    // Whether a disk that arrived is the product's.
    bool arrived(const std::string& device) {
        // Rescans first, because a disk that has just arrived is not yet in the set.
        addAttached();
        return devices_.count(device) != 0;
    }
    // Whether a disk that went was the product's.
    bool left(const std::string& device) { return devices_.erase(device) != 0; }

  private:
    std::set<std::string> devices_;
};

}  // namespace

struct QWidgetBase::Private {
    std::unique_ptr<platform::DeviceWatch> watch;
    ProductDisks productDisks;
    QTimer burst;              // runs from the first notice of a burst
    std::vector<int> notices;  // of the burst, in order, no direction twice in a row
    bool dragging = false;     // moving by hand where the window system cannot
    QPoint dragOffset;         // cursor minus window position
};

// If no watch opens, the window still moves and resizes but never emits windowDeviceChange,
// because no notifier is made.
QWidgetBase::QWidgetBase(QWidget* parent) : QWidget(parent), d_(std::make_unique<Private>()) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    // Presses on the children (the whole client area is a browser view) are
    // the window's first, as the window system's hit test would have them.
    qApp->installEventFilter(this);

    auto watch = platform::openDeviceWatch();
    if (!watch.ok()) {
        qWarning("Device watch unavailable: %s", watch.status.message.c_str());
        return;
    }
    d_->watch = std::move(watch.value);
    d_->productDisks.addAttached();
    d_->burst.setSingleShot(true);
    d_->burst.setInterval(kBurstMs);
    connect(&d_->burst, &QTimer::timeout, this, [this] {
        // The list is moved out and emptied before emitting, so a slot that leads to new notices
        // starts a fresh list rather than changing the one being emitted.
        const std::vector<int> notices = std::move(d_->notices);
        d_->notices.clear();
        for (int flag : notices) emit windowDeviceChange(flag);
    });
    // Parented to the window so it goes with it; it fires whenever the watch's descriptor has data
    // to read.
    auto* notifier = new QSocketNotifier(d_->watch->fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QWidgetBase::readDeviceEvents);
}

QWidgetBase::~QWidgetBase() = default;

void QWidgetBase::readDeviceEvents() {
    // Volume events always count, while disk events count only for the product's disks, which is
    // how a locked drive with no volume is still reported.
    for (const auto& event : d_->watch->takeEvents()) {
        switch (event.kind) {
            case platform::DeviceEventKind::VolumeAdded:
                qWarning("Detect New Device");
                notice(1);
                break;
            case platform::DeviceEventKind::VolumeRemoved:
                qWarning("Device Remove Complete");
                notice(0);
                break;
            // A locked drive has no volume: its disk tells of it.
            case platform::DeviceEventKind::DiskAdded:
                qInfo("Detect Device Change");
                if (d_->productDisks.arrived(event.device)) {
                    qWarning("Detect New Device");
                    notice(1);
                }
                break;
            case platform::DeviceEventKind::DiskRemoved:
                qInfo("Detect Device Change");
                if (d_->productDisks.left(event.device)) {
                    qWarning("Device Remove Complete");
                    notice(0);
                }
                break;
        }
    }
}

void QWidgetBase::notice(int flag) {
    // Repeats in a row are dropped and a running timer is not restarted, so a burst ends 250 ms
    // after its first notice. A disk arrival, then a volume arrival, then another volume arrival
    // give one signal 1, while 1, 0, 1 give three signals.
    if (d_->notices.empty() || d_->notices.back() != flag) d_->notices.push_back(flag);
    if (!d_->burst.isActive()) d_->burst.start();
}

void QWidgetBase::centerWindow() {
    const QDesktopWidget* desktop = QApplication::desktop();
    // The desktop spans every screen: two 1920-wide screens and an 800-wide window give x = (3840
    // - 800) / 2 = 1520.
    move((desktop->width() - width()) / 2, (desktop->height() - height()) / 2);
}

void QWidgetBase::OnMinWindow() {
    showMinimized();
}

void QWidgetBase::OnMaxWindow() {
    // maximised_ is this toggle's own state and is kept apart from zoomed_, which follows the
    // window system. Restoring sets the saved geometry before showNormal.
    if (!moveEnabled_) return;
    if (maximised_) {
        setGeometry(restoreGeometry_);
        showNormal();
    } else {
        restoreGeometry_ = geometry();
        setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    }
    maximised_ = !maximised_;
}

void QWidgetBase::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void QWidgetBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::transparent);
    painter.setBrush(QColor(255, 255, 255, 255));
    painter.drawRoundedRect(rect(), 15, 15, Qt::AbsoluteSize);
}

void QWidgetBase::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // calculateBorder and isMaximized read this flag, not maximised_.
        zoomed_ = windowState().testFlag(Qt::WindowMaximized);
    }
    QWidget::changeEvent(event);
}

int QWidgetBase::windowHitTest(const QRect& frame, const QPoint& at) {
    const int left = frame.x();
    const int top = frame.y();
    const int right = frame.x() + frame.width();
    const int bottom = frame.y() + frame.height();
    // The side bands are tested before the top and bottom, so a corner press counts as left or
    // right. For a frame at (100, 100) of 800 by 600, a press at (500, 130) is HTCAPTION. A press
    // at (850, 130) is HTCLIENT, since it lies within 100 pixels of the right end, and one at
    // (500, 300) is HTNOWHERE.
    if (at.x() >= left && at.x() < left + kResizeBand) return HTLEFT;
    if (at.x() >= right - kResizeBand && at.x() < right) return HTRIGHT;
    if (at.y() >= top && at.y() < top + kResizeBand) return HTTOP;
    if (at.y() >= bottom - kResizeBand && at.y() < bottom) return HTBOTTOM;
    if (at.y() >= top + kResizeBand && at.y() < top + kCaptionBottom) {
        return at.x() < right - kCaptionButtons ? HTCAPTION : HTCLIENT;
    }
    return HTNOWHERE;
}

bool QWidgetBase::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only mouse presses, moves and releases on widgets inside this top-level window are looked
    // at; every other event passes on unchanged.
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
         type != QEvent::MouseButtonRelease) ||
        !isWindow() || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this) {
        return QWidget::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        const int area = windowHitTest(frameGeometry(), mouse->globalPos());
        QWindow* handle = windowHandle();
        if (area == HTCAPTION) {
            // When the window system cannot start a move, the window is dragged by hand from the
            // mouse moves that follow. The press is consumed either way, so the child under it
            // never sees it.
            if (!handle || !handle->startSystemMove()) {
                d_->dragging = true;
                d_->dragOffset = mouse->globalPos() - pos();
            }
            return true;
        }
        if (edgesOf(area)) {
            // The press is consumed even without a native window, in which case nothing resizes.
            if (handle) handle->startSystemResize(edgesOf(area));
            return true;
        }
    } else if (type == QEvent::MouseMove && d_->dragging) {
        // With the window at (100, 100) and a press at (300, 120), the offset is (200, 20), so the
        // cursor at (500, 400) puts the window at (300, 380).
        move(mouse->globalPos() - d_->dragOffset);
        return true;
    } else if (type == QEvent::MouseButtonRelease && d_->dragging &&
               mouse->button() == Qt::LeftButton) {
        d_->dragging = false;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int QWidgetBase::calculateBorder(const QPoint& pos) {
    if (zoomed_) return HTCLIENT;
    const int w = width();
    const int h = height();
    // The bands do not overlap: the sides start and end 4 pixels in, leaving the 4 by 4 corners to
    // the corner codes. In a 480 by 300 window, (478, 298) is HTBOTTOMRIGHT and (2, 150) is
    // HTLEFT.
    const struct {
        QRect area;
        int code;
    } bands[] = {
        {QRect(0, 0, kBorder, kBorder), HTTOPLEFT},
        {QRect(0, kBorder, kBorder, h - 2 * kBorder), HTLEFT},
        {QRect(w - kBorder, 0, kBorder, kBorder), HTTOPRIGHT},
        {QRect(w - kBorder, kBorder, kBorder, h - 2 * kBorder), HTRIGHT},
        {QRect(kBorder, 0, w - 2 * kBorder, kBorder), HTTOP},
        {QRect(0, h - kBorder, kBorder, kBorder), HTBOTTOMLEFT},
        {QRect(w - kBorder, h - kBorder, kBorder, kBorder), HTBOTTOMRIGHT},
        {QRect(kBorder, h - kBorder, w - 2 * kBorder, kBorder), HTBOTTOM},
    };
    for (const auto& band : bands) {
        if (band.area.contains(pos)) return band.code;
    }
    return HTCLIENT;
}

void QWidgetBase::SetEnableMove(bool enable) {
    // Read only by OnMaxWindow; dragging and edge resizing do not depend on it.
    moveEnabled_ = enable;
}

bool QWidgetBase::isMaximized() const {
    return zoomed_;
}
