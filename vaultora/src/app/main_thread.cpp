#include "app/main_thread.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "settings/app_registry.h"
#include "settings/language.h"
#include "uikit/global_manager.h"
#include "vaultora/single_instance.h"
#include "vaultora/store_user.h"
#include "window/custom_controls.h"
#include "window/main_form.h"
#include "window/splash_form.h"

namespace vaultora {

MainThread::MainThread(ToolServices services) : services_(std::move(services)) {}

MainThread::~MainThread() = default;

bool MainThread::Init() {
    ui::GlobalManager& kit = ui::GlobalManager::Instance();

    QString language = QString::fromStdString(AppRegistry::Instance().GetValue("Lang"));
    if (language.isEmpty()) language = DefaultLanguage(services_.env);
    // A name that could leave the language folder is taken as a language the skin lacks.
    if (!IsLanguageName(language)) language = kFallbackLanguage;
    SetCurrentLanguage(language);

    auto store = ui::ResourceStore::OpenZip(services_.skin);
    if (!store || !kit.Startup(store, "resources\\", "themes\\default", "lang\\" + language,
                               ControlFactory())) {
        return false;
    }
    if (!kit.HasTexts()) {
        SetCurrentLanguage(kFallbackLanguage);
        kit.ReloadLanguage(ui::JoinResourcePath(kit.ResourceRoot(), "lang/" + kFallbackLanguage));
    }

    auto* splash = new SplashForm;
    if (!splash->Create("Splash", true)) {
        delete splash;
        return false;
    }
    splash->CenterWindow();
    splash->ShowWindow(true, true);
    splash->SetTopMost(true);

    auto* main = new MainForm(services_);
    if (!main->Create(kit.GetText("STRID_TITLE"))) {
        delete main;
        splash->close();
        return false;
    }

    splash->AttachWindowClose(main->ToWeakCallback([main](const ui::EventArgs&) {
        main->CenterWindow();
        main->BringToFront();
        return true;
    }));

    // Progress and the close request come from worker threads; each goes to
    // the UI thread and is dropped there once the splash window is gone.
    auto splashAlive = splash->GetWeakFlag();
    auto progress = [splashAlive, splash](int percent) {
        ui::PostTaskToUi(ui::SupportWeakCallback::BindWeak(
            splashAlive, [splash, percent] { splash->SetProgress(percent); }));
    };
    firstScan_ = main->StartScan(progress).Then([splashAlive, splash](ui::Task) {
        ui::PostTaskToUi(
            ui::SupportWeakCallback::BindWeak(splashAlive, [splash] { splash->close(); }));
    });
    return true;
}

void MainThread::Cleanup() {
    ui::GlobalManager& kit = ui::GlobalManager::Instance();
    for (ui::Window* window : std::vector<ui::Window*>(kit.Windows())) delete window;
    kit.Shutdown();
}

int RunTool(int argc, char** argv) {
    InstanceClaim claim = ClaimInstance();
    if (claim.anotherRuns) return 0;
    // Before any thread starts: the store follows the user who ran sudo.
    if (auto user =
            SudoUser([](const char* n) -> const char* { return std::getenv(n); }, ::geteuid())) {
        UseStoreOf(*user);
    }

    QApplication app(argc, argv);
    // The splash window closing must not end the program; the main window's close does.
    app.setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        MainThread thread(DefaultServices());
        if (thread.Init()) {
            app.exec();
        } else {
            std::fprintf(stderr, "Vaultora: the built-in skin cannot be read\n");
            code = 1;
        }
        thread.Cleanup();
    }
    return code;
}

}  // namespace vaultora
