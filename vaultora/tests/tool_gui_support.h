// The tool's start-up inside a test, on the test's own X server, with the
// outside world replaced: drives, the browser, the ticker's pauses,
// the locale; settings and locks in a folder of the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/main_thread.h"
#include "app/tool_services.h"
#include "pdf/pdf_view.h"
#include "settings/app_registry.h"
#include "test_scan.h"
#include "testsupport/gui_test.h"
#include "testsupport/test_folder.h"
#include "testsupport/x_input.h"
#include "uikit/global_manager.h"
#include "window/main_form.h"
#include "window/splash_form.h"

namespace vaultora_test {

using namespace vaultora;

inline QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "vaultora_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// The progress ticker's pauses: free, or a given number of them before it waits.
class TickGate {
  public:
    void Allow(int pauses) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = pauses;
        changed_.notify_all();
    }
    // Until the ticker has asked for n pauses (it has reported its value before each).
    void WaitPaused(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pauses_ >= n; });
    }
    platform::Sleeper AsSleeper() {
        return [this](std::chrono::milliseconds) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++pauses_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return allowed_ != 0; });
            if (allowed_ > 0) --allowed_;
        };
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = -1;  // -1: no limit
    int pauses_ = 0;
};

inline QString ScreenshotPath(const QString& file) {
    return guitest::screenshotFolder() + "/" + file;
}

inline void Shoot(QWidget* w, const QString& name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->grab().save(ScreenshotPath(name)));
}

inline void Click(ui::Control* c) {
    ASSERT_TRUE(c);
    QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
}

// A user's click: the pointer goes to the widget's centre and the X server
// delivers press and release to whatever lies there, which may be another
// widget over it. The caller waits for the effect.
inline void UserClick(const QWidget* w) {
    ASSERT_TRUE(w);
    ASSERT_TRUE(guitest::xinput::click(w));
}

// Waits (processing events) until cond holds; the bound only catches a hang.
template <typename F>
bool WaitFor(F cond) {
    return QTest::qWaitFor(cond, 30000);
}

// Whether the real program's main window, in the middle of the screen, lists
// drives: the page's "Next" button below the cards is there only with a
// drive to pick (the page without one shows a picture there).
inline bool ProgramListsDrives() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QColor button =
        screen->grabWindow(0).toImage().pixelColor(screen->geometry().center() + QPoint(-40, 190));
    return button.blue() > 200 && button.red() < 100;
}

// Until the view's document has been read to its end and at least that many
// pages shown.
inline bool PdfShown(PDFView* pdf, int pages = 1) {
    return pdf && WaitFor([&] {
               return pdf->GetLoadTask().IsDone() && !pdf->IsOverlayVisible() &&
                      pdf->GetPageCount() >= pages;
           });
}

template <typename T>
T* FindWindow() {
    for (ui::Window* w : ui::GlobalManager::Instance().Windows()) {
        if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
}

class ToolTest : public ::testing::Test {
  protected:
    ToolTest() {
        GuiApp();
        ui::GlobalManager::Instance().SetAnimationsInstant(true);
    }
    ~ToolTest() override {
        // A test that stopped early must not leave the tool waiting on them.
        scan_->Release();
        ticks_.Allow(-1);
        Stop();
    }

    ToolServices Services() {
        ToolServices s = DefaultServices();
        s.driveScan = scan_;
        s.sleep = ticks_.AsSleeper();
        s.env = [this](const char* name) -> const char* {
            auto it = env_.find(name);
            return it == env_.end() ? nullptr : it->second.c_str();
        };
        s.openLink = [this](const std::string& url) {
            links_.push_back(url);
            return true;
        };
        s.openDeviceWatch = [] {
            return platform::Result<std::unique_ptr<platform::DeviceWatch>>::failure(ENOTSUP);
        };
        return s;
    }

    // Starts the tool; with settle, waits until the main window is up.
    void Start(bool settle = true) { Start(Services(), settle); }
    void Start(ToolServices services, bool settle) {
        tool_ = std::make_unique<MainThread>(std::move(services));
        ASSERT_TRUE(tool_->Init());
        if (!settle) return;
        ASSERT_TRUE(WaitFor([&] { return Main() && Main()->isVisible(); }));
        ASSERT_TRUE(WaitFor([&] { return !FindWindow<SplashForm>(); }));
    }
    void Stop() {
        if (!tool_) return;
        tool_->Cleanup();
        tool_.reset();
    }

    MainForm* Main() { return FindWindow<MainForm>(); }
    template <typename T = ui::Control>
    T* Control(const QString& name) {
        return Main() ? dynamic_cast<T*>(Main()->FindControl(name)) : nullptr;
    }
    AppRegistry& Registry() { return AppRegistry::Instance(); }

    TestFolder home_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    std::map<std::string, std::string> env_{{"LANG", "en_US.UTF-8"}};
    std::shared_ptr<TestScan> scan_ = std::make_shared<TestScan>();
    TickGate ticks_;
    std::vector<std::string> links_;
    std::unique_ptr<MainThread> tool_;
};

}  // namespace vaultora_test
