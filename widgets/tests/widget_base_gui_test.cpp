// The frameless window base: what a press where does (drag, resize band,
// the window's own buttons, the page), maximising, keys, painting, and the
// drive arrival and removal signal from simulated drives.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>

#include "drivesim/drive.h"
#include "offscreen_app.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"
#include "widgets/qwidget_base.h"

namespace {

class Window : public QWidgetBase {
  public:
    using QWidgetBase::calculateBorder;
    using QWidgetBase::isMaximized;
    using QWidgetBase::SetEnableMove;
    using QWidgetBase::windowHitTest;
};

// Covers the window as the browser view does, and counts what reaches it.
class Page : public QWidget {
  public:
    using QWidget::QWidget;
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(WindowHitTest, BandsOfTheFrame) {
    const QRect frame(100, 200, 1280, 768);  // right edge 1380, bottom 968
    struct Case {
        int x, y, area;
    };
    const Case cases[] = {
        {105, 230, Window::HTLEFT},      // 5 right of the left edge, 30 below the top
        {1230, 230, Window::HTCAPTION},  // 150 left of the right edge
        {1330, 230, Window::HTCLIENT},   // 50 left of it: the window's own buttons
        {1280, 230, Window::HTCLIENT},  {1279, 230, Window::HTCAPTION},
        {500, 270, Window::HTNOWHERE},  // 70 below the top: the page's
        {1375, 230, Window::HTRIGHT},   {500, 203, Window::HTTOP},
        {500, 965, Window::HTBOTTOM},   {102, 202, Window::HTLEFT},  // no corners
        {1378, 960, Window::HTRIGHT},   {500, 208, Window::HTCAPTION},
        {500, 261, Window::HTCAPTION},  {500, 262, Window::HTNOWHERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(c.area, Window::windowHitTest(frame, QPoint(c.x, c.y)));
    }
}

class WindowBase : public ::testing::Test {
  protected:
    void SetUp() override {
        offscreenApp();
        window = std::make_unique<Window>();
        window->setGeometry(100, 100, 400, 300);
        page = new Page(window.get());
        page->setGeometry(0, 0, 400, 300);
        window->show();
        ASSERT_TRUE(guitest::waitUntil([&] { return window->isVisible(); }));
    }

    // A left press at a window point, a move by delta, a release.
    void dragAt(QPoint at, QPoint delta, Qt::MouseButton button = Qt::LeftButton) {
        sendMouse(page, QEvent::MouseButtonPress, at, button, button);
        sendMouse(page, QEvent::MouseMove, at + delta, Qt::NoButton, button);
        sendMouse(page, QEvent::MouseButtonRelease, at + delta, button, Qt::NoButton);
    }

    std::unique_ptr<Window> window;
    Page* page = nullptr;
};

TEST_F(WindowBase, TheCaptionBandMovesTheWindowAndTheRestIsThePages) {
    const QPoint start = window->pos();
    dragAt(QPoint(400 - 150, 30), QPoint(40, 25));
    EXPECT_EQ(start + QPoint(40, 25), window->pos());
    EXPECT_EQ(0, page->presses);

    struct Case {
        const char* what;
        QPoint at;
        Qt::MouseButton button;
        int pagePresses;  // what reaches the page
    };
    const Case cases[] = {
        {"left resize band", QPoint(5, 30), Qt::LeftButton, 0},
        {"the window's own buttons", QPoint(400 - 50, 30), Qt::LeftButton, 1},
        {"below the caption", QPoint(200, 70), Qt::LeftButton, 1},
        {"right button on the caption", QPoint(200, 30), Qt::RightButton, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page->presses = 0;
        const QPoint before = window->pos();
        dragAt(c.at, QPoint(40, 25), c.button);
        EXPECT_EQ(before, window->pos());
        EXPECT_EQ(c.pagePresses, page->presses);
    }
}

TEST_F(WindowBase, MaximiseTogglesAndCanBeDisabled) {
    const QRect normal = window->geometry();
    window->OnMaxWindow();
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), window->geometry());
    window->OnMaxWindow();
    EXPECT_EQ(normal, window->geometry());

    window->SetEnableMove(false);
    window->OnMaxWindow();
    EXPECT_EQ(normal, window->geometry());
}

TEST_F(WindowBase, KeysStopAtTheWindow) {
    for (int key : {Qt::Key_Escape, Qt::Key_F5, Qt::Key_A}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        press.ignore();
        QApplication::sendEvent(window.get(), &press);
        EXPECT_TRUE(press.isAccepted()) << key;
    }
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowBase, BorderAreasOfAPoint) {
    struct Case {
        int x, y, area;
    };
    const Case cases[] = {
        {0, 0, Window::HTTOPLEFT},      {3, 3, Window::HTTOPLEFT},
        {0, 4, Window::HTLEFT},         {3, 150, Window::HTLEFT},
        {399, 0, Window::HTTOPRIGHT},   {396, 150, Window::HTRIGHT},
        {4, 0, Window::HTTOP},          {200, 3, Window::HTTOP},
        {0, 299, Window::HTBOTTOMLEFT}, {399, 299, Window::HTBOTTOMRIGHT},
        {200, 299, Window::HTBOTTOM},   {200, 150, Window::HTCLIENT},
        {4, 4, Window::HTCLIENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(c.area, window->calculateBorder(QPoint(c.x, c.y)));
    }
    window->showMaximized();
    ASSERT_TRUE(guitest::waitUntil([&] { return window->isMaximized(); }));
    EXPECT_EQ(Window::HTCLIENT, window->calculateBorder(QPoint(0, 0)));
}

TEST_F(WindowBase, CentredOnTheDesktopAndPaintedWhite) {
    window->centerWindow();
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    EXPECT_EQ(QPoint((desktop.width() - 400) / 2, (desktop.height() - 300) / 2), window->pos());

    delete page;  // the window's own painting, without the page over it
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(QColor(Qt::white), shot.pixelColor(200, 150));
    EXPECT_EQ(QColor(Qt::white), shot.pixelColor(15, 1));
    EXPECT_NE(QColor(Qt::white), shot.pixelColor(0, 0));  // the rounded corner
    guitest::saveScreenshot(window.get(), "widget_base_window");
}

// One signal per plug and per pull of a product drive, whether a volume of
// it is mounted (unlocked) or not (locked); a disk of another kind without a
// volume makes none. Each step waits for its own signal, so a second signal
// of a step would stand before the next step's in the sequence.
TEST(WindowDeviceChange, OneSignalPerPlugAndPullOfAProductDrive) {
    offscreenApp();
    TestFolder root;
    ScopedEnv sim("DRIVESIM_ROOT", root.path().string());
    drivesim::DriveSpec present;  // attached before the window opens
    drivesim::DriveSpec unlocked;
    unlocked.attached = false;
    drivesim::DriveSpec locked = unlocked;
    locked.password = "open sesame";
    drivesim::DriveSpec inside = unlocked;  // a SATA disk without a file system
    inside.sata = true;
    inside.fileSystem.clear();
    std::string error;
    for (const auto& [name, spec] :
         {std::pair<const char*, const drivesim::DriveSpec&>{"present", present},
          {"unlocked", unlocked},
          {"locked", locked},
          {"inside", inside}}) {
        ASSERT_TRUE(drivesim::createDrive(root.path(), name, spec, &error)) << error;
    }
    auto drive = [&](const char* name) { return drivesim::Drive::open(root.path(), name); };
    ASSERT_FALSE(drive("locked")->info().volume);

    QWidgetBase window;
    QSignalSpy changes(&window, &QWidgetBase::windowDeviceChange);
    std::vector<int> expected;
    const auto step = [&](const char* name, bool attach, int signal) {
        SCOPED_TRACE(std::string(attach ? "attach " : "detach ") + name);
        ASSERT_TRUE(attach ? drive(name)->attach() : drive(name)->detach());
        expected.push_back(signal);
        ASSERT_TRUE(guitest::waitUntil([&] { return changes.count() >= int(expected.size()); }));
        std::vector<int> got;
        for (const auto& change : changes) got.push_back(change.at(0).toInt());
        EXPECT_EQ(expected, got);
    };
    ASSERT_TRUE(drive("inside")->attach());  // nothing: its signal would come first
    step("present", false, 0);
    step("locked", true, 1);
    step("locked", false, 0);
    step("unlocked", true, 1);
    step("unlocked", false, 0);
    ASSERT_TRUE(drive("inside")->detach());
    step("locked", true, 1);
}

}  // namespace
