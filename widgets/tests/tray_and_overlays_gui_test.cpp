// The tray icon's menu and activations, hiding to the tray with and without
// a tray host, overlays that keep covering their parent, the dimming overlay's
// colour, and the image button's frames.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>

#include "offscreen_app.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"
#include "widgets/loading_overlay.h"
#include "widgets/push_button.h"
#include "widgets/qwidget_base.h"
#include "widgets/system_tray.h"

// Stands in for the main window and counts the calls of the two slots that the tray connects by
// name. Because it is declared in this file, it needs the moc include at the end.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    int shown = 0;
    int closed = 0;

  public slots:
    void OnShowWindow() { ++shown; }
    void OnClose() { ++closed; }
};

namespace {

// A tray as it is where the desktop has a notification area.
class HostedTray : public SystemTray {
  public:
    using SystemTray::SystemTray;

  protected:
    // Takes the branch that hides the window, which the offscreen platform, having no tray, never
    // reaches.
    bool trayHostAvailable() const override { return true; }
};

// Collects logged text while keepMessage is the message handler.
QStringList messages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    messages << text;
}

TEST(SystemTray, MenuEntriesReachTheMainWindow) {
    offscreenApp();
    MainWindow main;
    SystemTray tray(&main, nullptr);
    const auto actions = tray.contextMenu()->actions();
    // Three entries and two separators, in menu order; the separators have empty text.
    ASSERT_EQ(5, actions.size());
    const QStringList texts = {"打开主面板", "", "打开设置", "", "退出系统"};
    for (int i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(texts[i], actions[i]->text());
        EXPECT_EQ(i % 2 == 1, actions[i]->isSeparator());
    }
    actions[2]->trigger();  // settings: nothing
    EXPECT_EQ(0, main.shown + main.closed);
    actions[0]->trigger();
    EXPECT_EQ(1, main.shown);
    actions[4]->trigger();
    EXPECT_EQ(1, main.closed);
    ASSERT_FALSE(tray.icon().isNull());
    tray.icon().pixmap(64).save(guitest::screenshotFolder() + "/tray_icon.png");

    messages.clear();
    // The handler is swapped in only around the emit, so the test's other output is logged as
    // usual.
    auto previous = qInstallMessageHandler(keepMessage);
    emit tray.messageClicked();
    qInstallMessageHandler(previous);
    EXPECT_EQ(QStringList{"Click Message"}, messages);
}

TEST(SystemTray, ADoubleClickBringsTheWindowBack) {
    offscreenApp();
    MainWindow main;
    SystemTray tray(&main, nullptr);
    main.hide();
    // Neither a single click nor a context request shows the window.
    emit tray.activated(QSystemTrayIcon::Trigger);
    emit tray.activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(main.isVisible());
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main.isVisible());

    SystemTray orphan(nullptr, nullptr);  // no window: nothing to do, no harm
    emit orphan.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(orphan.hideWindowToTray("t", "m"));
}

TEST(SystemTray, WithoutATrayHostTheWindowIsMinimisedNotHidden) {
    offscreenApp();
    // Without this, the minimising branch would not be the one under test.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    MainWindow main;
    main.show();
    SystemTray tray(&main, nullptr);
    // Minimised, not hidden: the window stays visible.
    EXPECT_FALSE(tray.hideWindowToTray("系统提示", "系统存放至托盘\n双击可再次激活"));
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(main.isMinimized());

    MainWindow hosted;
    hosted.show();
    HostedTray withHost(&hosted, nullptr);
    EXPECT_TRUE(withHost.hideWindowToTray("系统提示", "系统存放至托盘\n双击可再次激活"));
    EXPECT_FALSE(hosted.isVisible());
}

TEST(OverlayWidget, KeepsCoveringItsParent) {
    offscreenApp();
    QWidget parent;
    parent.resize(300, 200);
    // Takes the parent's size at construction, before the parent is shown.
    auto* overlay = new OverlayWidget(&parent);
    EXPECT_EQ(QSize(300, 200), overlay->size());
    parent.show();
    parent.resize(800, 600);
    EXPECT_EQ(QSize(800, 600), overlay->size());

    auto* later = new QWidget(&parent);
    later->setGeometry(0, 0, 800, 600);
    later->show();
    // The later sibling covers the same area, yet the overlay is on top, because it was raised
    // when that child was added.
    EXPECT_EQ(overlay, parent.childAt(400, 300));

    // Moved to another parent, it follows that one only.
    QWidget other;
    other.resize(100, 50);
    other.show();
    // The parent change moves the filter: the new parent's size is taken at once, and the old
    // parent's later resize has no effect.
    overlay->setParent(&other);
    EXPECT_EQ(QSize(100, 50), overlay->size());
    other.resize(120, 60);
    parent.resize(640, 480);
    EXPECT_EQ(QSize(120, 60), overlay->size());
}

TEST(LoadingOverlay, PaintsTheDimmingColourAtItsOpacity) {
    offscreenApp();
    QWidget parent;
    parent.resize(64, 48);
    LoadingOverlay overlay(&parent);
    // -1 keeps the default 0.3, so the alpha is int(255 * 0.3) = int(76.5) = 76, and 0.5 gives
    // int(127.5) = 127. The colour of a fully clear pixel is not checked.
    for (const auto& [opacity, alpha] : {std::pair{-1.0, 76}, {0.5, 127}, {1.0, 255}, {0.0, 0}}) {
        if (opacity >= 0) overlay.setOpacity(opacity);
        QImage image(overlay.size(), QImage::Format_ARGB32);
        // Filling with transparent first leaves only what the overlay paints.
        image.fill(Qt::transparent);
        overlay.render(&image);
        const QColor c = image.pixelColor(32, 24);
        EXPECT_EQ(alpha, c.alpha()) << opacity;
        if (alpha == 0) continue;
        EXPECT_NEAR(45, c.red(), 1);
        EXPECT_NEAR(45, c.green(), 1);
        EXPECT_NEAR(69, c.blue(), 1);
    }
}

// A strip of frames, one solid colour each, saved as a picture file.
QString strip(const TestFolder& folder, const QString& name, const QList<QColor>& colours) {
    // Frames are 30 by 30, side by side, so three colours make a 90 by 30 picture.
    QImage image(30 * colours.size(), 30, QImage::Format_RGB32);
    QPainter p(&image);
    for (int i = 0; i < colours.size(); ++i) p.fillRect(30 * i, 0, 30, 30, colours[i]);
    p.end();
    const QString path = QString::fromStdString((folder.path() / name.toStdString()).string());
    image.save(path);
    return path;
}

QColor shown(push_button& button) {
    // The centre of a 30 by 30 frame.
    return button.grab().toImage().pixelColor(15, 15);
}

TEST(PushButton, ShowsTheFrameOfItsState) {
    offscreenApp();
    TestFolder folder;
    push_button button;
    button.loadPixmap(strip(folder, "b.png", {Qt::red, Qt::green, Qt::blue}), 3);
    // 90 pixels over 3 frames gives 30 by 30.
    EXPECT_EQ(QSize(30, 30), button.size());
    button.show();
    QSignalSpy clicks(&button, &QPushButton::clicked);

    EXPECT_EQ(QColor(Qt::red), shown(button));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(QColor(Qt::green), shown(button));
    sendMouse(&button, QEvent::MouseButtonPress, {15, 15}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(QColor(Qt::blue), shown(button));
    sendMouse(&button, QEvent::MouseButtonRelease, {15, 15}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(QColor(Qt::green), shown(button));
    // The base handlers still run, so the release counts as a click.
    EXPECT_EQ(1, clicks.count());  // still a button
    // A right press leaves the hover frame in place.
    sendMouse(&button, QEvent::MouseButtonPress, {15, 15}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(QColor(Qt::green), shown(button));
    sendMouse(&button, QEvent::MouseButtonRelease, {15, 15}, Qt::RightButton, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(QColor(Qt::red), shown(button));
}

TEST(PushButton, OneFrameForEveryStateAndImagesThatDoNotLoad) {
    offscreenApp();
    TestFolder folder;
    // 0 and -3 count as 1, so every state shows the one yellow frame, 30 pixels wide.
    for (int count : {1, 0, -3}) {
        SCOPED_TRACE(count);
        push_button button;
        button.loadPixmap(strip(folder, "one.png", {Qt::yellow}), count);
        EXPECT_EQ(QSize(30, 30), button.size());
        button.show();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&button, &enter);
        sendMouse(&button, QEvent::MouseButtonPress, {15, 15}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(QColor(Qt::yellow), shown(button));
    }
    push_button missing;
    missing.loadPixmap(QString::fromStdString((folder.path() / "none.png").string()), 3);
    // A file that does not exist leaves a null image, so the button is 0 by 0.
    EXPECT_EQ(QSize(0, 0), missing.size());
    missing.grab();  // paints nothing, and does not fail
}

TEST(PanelryWidgets, AWindowWithButtonsUnderTheLoadingOverlay) {
    offscreenApp();
    TestFolder folder;
    QWidgetBase window;
    window.resize(480, 300);
    const QString picture = strip(folder, "close.png", {"#8a94b8", "#c0392b", "#7b241c"});
    // Three buttons at x = 360, 396 and 432, each 30 by 30, near the top right of a 480 by 300
    // window.
    int x = 480 - 3 * 40;
    for (int i = 0; i < 3; ++i, x += 36) {
        auto* button = new push_button(&window);
        button->loadPixmap(picture, 3);
        button->move(x, 15);
    }
    window.show();
    guitest::saveScreenshot(&window, "widgets_window");
    auto* overlay = new LoadingOverlay(&window);
    overlay->show();
    // The overlay already has the window's size, so the whole grab is dimmed.
    const QImage dimmed = window.grab().toImage();
    guitest::saveScreenshot(&window, "widgets_window_loading");
    // White under 30 % of the dimming colour.
    const QColor mid = dimmed.pixelColor(240, 150);
    // White blended with alpha 76/255, about 0.3, gives red 0.7 * 255 + 0.3 * 45 = 192 and blue
    // 178.5 + 20.7, about 199; the tolerance covers 76/255 not being exactly 0.3.
    EXPECT_NEAR(255 * 0.7 + 45 * 0.3, mid.red(), 2);
    EXPECT_NEAR(255 * 0.7 + 69 * 0.3, mid.blue(), 2);
}

}  // namespace

#include "tray_and_overlays_gui_test.moc"
