// The notification-area icon of the main window, with the menu that brings
// the window back or closes the application.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "widgets/panelry_export.h"

class QAction;
class QMenu;

class PANELRY_EXPORT SystemTray : public QSystemTrayIcon {
    Q_OBJECT

  public:
    // mainWindow (may be null) has the slots OnShowWindow() and OnClose().
    SystemTray(QWidget* mainWindow, QWidget* parent);
    ~SystemTray() override;

    void translateLanguage();

    // Hides the main window to the tray with a balloon when a tray host shows
    // the icon; without one the window is minimised instead, so it stays
    // reachable. True when it went to the tray.
    bool hideWindowToTray(const QString& title, const QString& message);

  public slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageClicked();

  protected:
    virtual bool trayHostAvailable() const;

  private:
    void createAction();

    std::unique_ptr<QMenu> menu_;
    QAction* openMainPanel_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* openSettings_ = nullptr;
    QPointer<QWidget> mainWindow_;
};
