// Shared by the kit's tests: the Qt application (offscreen unless a display is
// chosen), the test skin started on the kit, and where screenshots go.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QString>

#include "testsupport/gui_test.h"
#include "uikit/global_manager.h"
#include "uikit_test_skin.h"

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "uikit_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QByteArray TestSkinZip() {
    return QByteArray(reinterpret_cast<const char*>(uikit_test_skin_begin),
                      static_cast<int>(uikit_test_skin_end - uikit_test_skin_begin));
}

inline bool StartTestSkin(const QString& language = "lang/en_US",
                          ui::CreateControlCallback factory = {}) {
    TestApp();
    auto store = ui::ResourceStore::OpenZip(TestSkinZip());
    ui::GlobalManager& gm = ui::GlobalManager::Instance();
    gm.SetAnimationsInstant(true);
    return gm.Startup(store, "resources/", "themes/default", language, std::move(factory));
}

inline QString ScreenshotPath(const QString& file) {
    return guitest::screenshotFolder() + "/" + file;
}
