// One copy at a time: a second start finds the first, asks it for its window
// and is told to end; once the first has gone, the next start runs.
#include "app/src/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testsupport/qt_wait.h"
#include "testsupport/test_folder.h"

namespace app {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstAndEnds) {
    TestFolder runtime;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    unsetenv("DRIVESIM_ROOT");
    int argc = 1;
    char name[] = "single_instance_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString title = QStringLiteral("Belkara_Quindle_ZUZU_test");

    auto first = std::make_unique<SingleInstance>(title);
    ASSERT_FALSE(first->activateRunningInstance());
    int asked = 0;
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++asked; });

    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(title);
        EXPECT_TRUE(second.activateRunningInstance());
        EXPECT_TRUE(guitest::waitUntil([&] { return asked == start; }));
    }

    // Once the first copy has ended, the next start runs.
    first.reset();
    SingleInstance next(title);
    EXPECT_FALSE(next.activateRunningInstance());
    SingleInstance after(title);
    EXPECT_TRUE(after.activateRunningInstance());
}

// The running copy is looked for on the display a start is made on, as the
// window it would raise is: copies on other X servers of the same user are
// none of its business.
TEST(SingleInstance, OneCopyPerDisplay) {
    TestFolder runtime;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    unsetenv("DRIVESIM_ROOT");
    unsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    char name[] = "single_instance_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString title = QStringLiteral("Belkara_Quindle_ZUZU_test");

    std::unique_ptr<SingleInstance> first;
    {
        ScopedEnv display("DISPLAY", ":5");
        first = std::make_unique<SingleInstance>(title);
        ASSERT_FALSE(first->activateRunningInstance());
    }
    const struct {
        const char* display;
        bool found;
    } starts[] = {{":5", true},  {":5.0", true},     {"unix:5.1", true},
                  {":6", false}, {"other:5", false}, {":50", false}};
    for (const auto& start : starts) {
        ScopedEnv display("DISPLAY", start.display);
        SingleInstance later(title);
        EXPECT_EQ(start.found, later.activateRunningInstance()) << start.display;
    }
}

}  // namespace
}  // namespace app
