// One copy at a time: a second start finds the first, asks it for its window
// and is told to end; once the first has gone, the next start runs.
#include "single_instance.h"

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

}  // namespace
}  // namespace app
