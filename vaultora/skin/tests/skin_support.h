// Starts the kit on the password tool's skin for tests. The tool's own
// controls (carousel, PDF view) are stood in for by plain kit boxes.
#pragma once

#include <QApplication>
#include <QDir>

#include "testsupport/gui_test.h"
#include "uikit/builder.h"
#include "uikit/global_manager.h"
#include "uikit/list_element.h"
#include "uikit/scrollable_box.h"
#include "vaultora_skin.h"

// One QApplication shared by all tests, created on the first call. argc and argv are static
// because QApplication keeps referring to them. With no platform and no DISPLAY set, Qt uses the
// offscreen platform so tests run headless.
inline QApplication& SkinTestApp() {
    static int argc = 1;
    static char name[] = "vaultora_skin_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QByteArray SkinZip() {
    // Copies the archive bytes linked in between vaultora_skin_begin and vaultora_skin_end.
    return QByteArray(reinterpret_cast<const char*>(vaultora_skin_begin),
                      static_cast<int>(vaultora_skin_end - vaultora_skin_begin));
}

// Stands in for tags the kit does not know: SwiperBox becomes a row with 20 px between children,
// PDFView becomes a scrollable box, and any other tag returns nullptr.
inline ui::Control* StandInControl(const QString& tag) {
    if (tag == "SwiperBox") {
        auto* row = new ui::HBox;
        row->SetChildMargin(20);
        return row;
    }
    if (tag == "PDFView") return new ui::ScrollableBox;
    return nullptr;
}

// Safe to call again to switch language. Animations are made instant, so fades have finished by
// the time a test checks or photographs.
inline bool StartSkin(const QString& language) {
    SkinTestApp();
    auto store = ui::ResourceStore::OpenZip(SkinZip());
    ui::GlobalManager::Instance().SetAnimationsInstant(true);
    return store && ui::GlobalManager::Instance().Startup(store, "resources\\", "themes\\default",
                                                          "lang\\" + language, StandInControl);
}

inline QString SkinScreenshotPath(const QString& file) {
    return guitest::screenshotFolder() + "/" + file;
}
