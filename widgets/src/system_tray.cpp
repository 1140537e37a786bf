/*
 * Puts up a tray icon with a drawn picture and a context menu as soon as it is constructed. The
 * menu's open and exit entries are connected by slot name to the main window. A double click shows
 * that window again, and hideWindowToTray either hides it with a balloon or, without a tray host,
 * minimises it. The window is held by a QPointer, so it reads null once destroyed, and each use
 * checks it.
 */
#include "widgets/system_tray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QWidget>
#include <QtDebug>

namespace {

// The icon: a portable drive, drawn here rather than kept as a picture.
QIcon trayIcon() {
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#222F59"));
    p.drawRoundedRect(QRectF(10, 4, 44, 56), 10, 10);
    p.setBrush(QColor("#4FC3F7"));
    p.drawRoundedRect(QRectF(18, 12, 28, 8), 3, 3);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 44), 6, 6);
    return QIcon(picture);
}

}  // namespace

SystemTray::SystemTray(QWidget* mainWindow, QWidget* parent)
    : QSystemTrayIcon(parent), mainWindow_(mainWindow) {
    createAction();
    connect(this, &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
    connect(this, &QSystemTrayIcon::messageClicked, this, &SystemTray::onMessageClicked);
    translateLanguage();
    setIcon(trayIcon());
    show();
}

SystemTray::~SystemTray() = default;

void SystemTray::createAction() {
    // The menu has no parent and is owned here; the actions are children of the tray and go with
    // it.
    menu_ = std::make_unique<QMenu>();
    openMainPanel_ = new QAction(this);
    openSettings_ = new QAction(this);
    exit_ = new QAction(this);
    menu_->addAction(openMainPanel_);
    menu_->addSeparator();
    menu_->addAction(openSettings_);
    menu_->addSeparator();
    menu_->addAction(exit_);
    // Connected by name because the window is a plain QWidget; the settings entry is connected to
    // nothing.
    if (mainWindow_) {
        connect(openMainPanel_, SIGNAL(triggered()), mainWindow_, SLOT(OnShowWindow()));
        connect(exit_, SIGNAL(triggered()), mainWindow_, SLOT(OnClose()));
    }
    setContextMenu(menu_.get());
}

// Needs the actions that createAction makes, so it must run after it.
void SystemTray::translateLanguage() {
    // The same in every language of the user interface.
    openMainPanel_->setText(QStringLiteral("打开主面板"));
    openSettings_->setText(QStringLiteral("打开设置"));
    exit_->setText(QStringLiteral("退出系统"));
}

bool SystemTray::hideWindowToTray(const QString& title, const QString& message) {
    if (!mainWindow_) return false;
    if (!trayHostAvailable() || !isVisible()) {
        // No tray would show the icon: a hidden window could not be found again.
        mainWindow_->showMinimized();
        return false;
    }
    showMessage(title, message, QSystemTrayIcon::Information, 2000);
    mainWindow_->hide();
    return true;
}

bool SystemTray::trayHostAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Single clicks and context requests do nothing; showNormal brings back a hidden or minimised
// window alike.
void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick && mainWindow_) mainWindow_->showNormal();
}

void SystemTray::onMessageClicked() {
    qDebug("Click Message");
}
