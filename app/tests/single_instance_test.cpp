// One copy at a time: a second start finds the first and asks it for its
// window; a first that answers no more (it is closing) is waited for, and
// once it has gone the next start runs.
#include "app/src/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testsupport/qt_wait.h"
#include "testsupport/test_folder.h"

namespace app {
namespace {

using RunningCopy = SingleInstance::RunningCopy;
using namespace std::chrono_literals;

// The first copy, answering from an event loop of its own as the running
// program does from its GUI thread.
class FirstCopy : public QThread {
  public:
    explicit FirstCopy(const QString& name) : name_(name) {
        std::future<void> claimed = claimed_.get_future();
        start();
        claimed.wait();
    }
    ~FirstCopy() override {
        quit();
        wait();
    }

    bool holdsClaim() const { return holds_; }
    int asked() const { return asked_; }
    // Runs work on the copy's instance, in its thread, and waits for it.
    template <typename Work>
    void inside(Work work) {
        SingleInstance* instance = instance_;
        QMetaObject::invokeMethod(
            instance, [instance, work] { work(*instance); }, Qt::BlockingQueuedConnection);
    }

  protected:
    void run() override {
        SingleInstance instance(name_);
        holds_ = instance.activateRunningInstance() == RunningCopy::none;
        QObject::connect(&instance, &SingleInstance::activationRequested, [this] { ++asked_; });
        instance_ = &instance;
        claimed_.set_value();
        exec();
    }

  private:
    const QString name_;
    std::promise<void> claimed_;
    std::atomic<bool> holds_{false};
    std::atomic<int> asked_{0};
    SingleInstance* instance_ = nullptr;
};

class SingleCopy : public ::testing::Test {
  protected:
    SingleCopy() { unsetenv("DRIVESIM_ROOT"); }

    TestFolder runtime_;
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    int argc_ = 1;
    char name_[21] = "single_instance_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    const QString title_ = QStringLiteral("Belkara_Quindle_ZUZU_test");
};

TEST_F(SingleCopy, ASecondStartAsksTheFirstForItsWindowAndEnds) {
    auto first = std::make_unique<FirstCopy>(title_);
    ASSERT_TRUE(first->holdsClaim());
    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(title_);
        EXPECT_EQ(second.activateRunningInstance(), RunningCopy::broughtForward);
        EXPECT_EQ(first->asked(), start);
    }

    // Once the first copy has ended, the next start runs.
    first.reset();
    SingleInstance next(title_);
    EXPECT_EQ(next.activateRunningInstance(), RunningCopy::none);
}

// A first copy that answers no more, whether it stopped listening (its
// event loop has ended: it is closing) or its loop is held: a start learns
// so, and may wait for it to end, but not for ever.
TEST_F(SingleCopy, AFirstThatAnswersNoMoreIsWaitedFor) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "its loop held" : "no longer listening");
        auto first = std::make_unique<FirstCopy>(title_);
        ASSERT_TRUE(first->holdsClaim());
        std::atomic<bool> holding{false};
        std::atomic<bool> let{false};
        std::thread holder;
        if (held) {
            holder = std::thread([&] {
                first->inside([&](SingleInstance&) {
                    holding = true;
                    while (!let) QThread::msleep(5);
                });
            });
            while (!holding) QThread::msleep(5);
        } else {
            first->inside([](SingleInstance& instance) { instance.stopListening(); });
        }
        SingleInstance second(title_);
        EXPECT_EQ(second.activateRunningInstance(), RunningCopy::notAnswering);
        EXPECT_EQ(first->asked(), 0);
        // Still there: the wait ends at its bound.
        EXPECT_FALSE(second.waitForEarlierCopy(100ms));

        let = true;
        if (holder.joinable()) holder.join();
        std::thread ender([&] {
            QThread::msleep(100);
            first.reset();
        });
        EXPECT_TRUE(second.waitForEarlierCopy(30s));
        ender.join();
        // The second copy holds the claim now.
        SingleInstance third(title_);
        EXPECT_FALSE(third.waitForEarlierCopy(0ms));
    }
}

// The running copy is looked for on the display a start is made on, as the
// window it would raise is: copies on other X servers of the same user are
// none of its business.
TEST_F(SingleCopy, OneCopyPerDisplay) {
    unsetenv("WAYLAND_DISPLAY");
    std::unique_ptr<FirstCopy> first;
    {
        ScopedEnv display("DISPLAY", ":5");
        first = std::make_unique<FirstCopy>(title_);
        ASSERT_TRUE(first->holdsClaim());
    }
    const struct {
        const char* display;
        bool found;
    } starts[] = {{":5", true},  {":5.0", true},     {"unix:5.1", true},
                  {":6", false}, {"other:5", false}, {":50", false}};
    for (const auto& start : starts) {
        ScopedEnv display("DISPLAY", start.display);
        SingleInstance later(title_);
        EXPECT_EQ(start.found ? RunningCopy::broughtForward : RunningCopy::none,
                  later.activateRunningInstance())
            << start.display;
    }
}

}  // namespace
}  // namespace app
