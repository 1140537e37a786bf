// Belkara_Quindle_ZUZU: the management application. Its window shows the page
// from "dist" beside the program; the router answers the page's requests
// through the portable-SSD plugin.
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPluginLoader>
#include <QScreen>
#include <QtDebug>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>

#include "basalt/hesk_system.h"
#include "browserview/qcef_config.h"
#include "browserview/qcef_context.h"
#include "diskleaf/interface_plugin.h"
#include "hostrack/qt_plugins_manager.h"
#include "hubwell/api_router.h"
#include "src/app_identity.h"
#include "src/app_log.h"
#include "src/crash_handler.h"
#include "src/main_frame.h"
#include "src/message_handler.h"
#include "src/single_instance.h"
#include "src/startup_rules.h"
#include "src/teardown_watch.h"

namespace {

// A copy that answers no more is closing: it ends within its own bounds
// (the stop of its work, then its teardown), which this wait covers.
constexpr std::chrono::seconds kEarlierCopyWait(15);
// What follows the event loop: the window, the router, the plugin and the
// browser going.
constexpr std::chrono::seconds kTeardownBound(10);

// Said where a user starting the program from a terminal sees it, and in the log.
void tell(unsigned level, const char* text) {
    std::fprintf(stderr, "%s: %s\n", app::kProductTitle, text);
    utility::writeLogLine(-1, level, "main", __LINE__, text);
}

// Another copy holds the claim: it brought its window forward (true: this
// start ends), or it is closing and this start waits for it (false: it ended
// and this copy runs).
bool anotherCopyRuns(app::SingleInstance& instance) {
    switch (instance.activateRunningInstance()) {
        case app::SingleInstance::RunningCopy::none:
            return false;
        case app::SingleInstance::RunningCopy::broughtForward:
            APP_LOG(LOG_NOTICE, "main", "The running copy brought its window forward");
            return true;
        case app::SingleInstance::RunningCopy::notAnswering:
            break;
    }
    tell(utility::LOG_WARNING,
         "An earlier copy is still running without a window that answers (it is closing): "
         "waiting for it to end");
    if (instance.waitForEarlierCopy(kEarlierCopyWait)) {
        tell(utility::LOG_NOTICE, "The earlier copy has ended: this one starts");
        return false;
    }
    tell(utility::LOG_CRITICAL, "The earlier copy did not end: this start ends");
    QMessageBox::warning(
        nullptr, QStringLiteral("%1 is still running").arg(QLatin1String(app::kProductTitle)),
        QStringLiteral("An earlier copy of %1 is still running and does not answer: it may be "
                       "finishing work on a drive. Start the program again once it has ended.")
            .arg(QLatin1String(app::kProductTitle)));
    return true;
}

// Logs the screens; answers the primary screen's width.
int logScreens() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    APP_LOG(LOG_INFO, "main", "main Screen Width:%d, Height:%d, primaryScreen:%d", primary.width(),
            primary.height(), int(screens.indexOf(QGuiApplication::primaryScreen())));
    for (QScreen* screen : screens) {
        APP_LOG(LOG_INFO, "main", "Check Screen Width:%d, Height:%d", screen->geometry().width(),
                screen->geometry().height());
    }
    return primary.width();
}

void reportVersion() {
    QtPluginsManager* manager = QtPluginsManager::getInstance();
    manager->loadAllPlugins();
    QPluginLoader* loader = manager->getPlugin(QLatin1String(app::kPluginName));
    auto* plugin = loader ? qobject_cast<InterfacePlugin*>(loader->instance()) : nullptr;
    if (!plugin) {
        APP_LOG(LOG_CRITICAL, "main", "未能找到%s插件", app::kPluginName);
        return;
    }
    int code = 0;
    std::string message;
    const std::string version =
        app::versionReport(plugin->queryCommand(QStringLiteral("getVersion"), {}, code, message));
    APP_LOG(LOG_NOTICE, "main", "<<<<<开启系统:%s, release version:%s>>>>>",
            CHeskSystem::getHeskInstance()->getSystemName().c_str(), version.c_str());
    if (CHeskSystem::UpdateAppVersion("Tamrin Pallwick", version)) {
        APP_LOG(LOG_INFO, "main", "Update System Version Success");
    } else {
        APP_LOG(LOG_WARNING, "main", "Update System Version Info Fail");
    }
}

QCefConfig browserConfig(bool debug) {
    QCefConfig config;
    config.setUserAgent(QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/87.0 Safari/537.36 ") +
                        QLatin1String(app::kVirtualHost));
    config.setLogLevel(0);
    config.setBridgeObjectName(QStringLiteral("CefCallBridge"));
    // The debugging protocol can read and drive the page: debug mode only
    // (and on 127.0.0.1 only, which the browser view enforces).
    if (debug) config.setRemoteDebuggingPort(9000);
    config.setBackgroundColor(QColor(QStringLiteral("#222F59")));
    config.setWindowlessRenderingEnabled(true);
    config.addCommandLineSwitch(QStringLiteral("use-mock-keychain"));
    config.addCommandLineSwitchWithValue(QStringLiteral("renderer-process-limit"),
                                         QStringLiteral("1"));
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    utility::initUtilityLibrary();
    std::setlocale(LC_ALL, "");
    // The engine's sandbox refuses root, and real drives need root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // Attributes count only before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    auto application = std::make_unique<QApplication>(argc, argv);
    auto crashHandler = std::make_unique<app::CrashHandlerHolder>(app::installCrashHandler(true));

    CHeskSystem* settings = CHeskSystem::getHeskInstance();
    settings->Initialize(0);
    const bool debug = settings->getOption()->Getdebug() == 1;

    app::SingleInstance instance(QLatin1String(app::kProductTitle));
    if (anotherCopyRuns(instance)) {
        crashHandler.reset();
        application.reset();
        return 1;
    }

    qInstallMessageHandler(app::myMessageOutput);
    QApplication::setApplicationName(QString::fromStdString(utility::getAppName()));
    QApplication::setOrganizationName(QStringLiteral("Heskel"));
    QApplication::setApplicationVersion(QStringLiteral("2"));
    qDebug() << "Current AppPath" << QString::fromLocal8Bit(utility::getAppDir().c_str());
    QGuiApplication::setQuitOnLastWindowClosed(true);

    const int primaryWidth = logScreens();
    const QLocale locale = QLocale::system();
    qDebug() << "Country" << QLocale::countryToString(locale.country()) << "Language"
             << QLocale::languageToString(locale.language()) << "Locale" << locale.name();
    qDebug() << QDateTime::currentDateTime().toString(locale.dateTimeFormat(QLocale::LongFormat));

    app::applyStyleSheet(*application);
    reportVersion();

    const QCefConfig config = browserConfig(debug);
    auto context = std::make_unique<QCefContext>(application.get(), argc, argv, &config);

    auto window = std::make_unique<CMainFrame>();
    QObject::connect(&instance, &app::SingleInstance::activationRequested, window.get(),
                     &CMainFrame::OnShowWindow);
    APP_LOG(LOG_NOTICE, "main",
            app::largeWindowFor(primaryWidth) ? "View Rect 4K" : "View Rect 2K");
    const QSize size = app::windowSizeFor(primaryWidth);
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    window->centerWindow();
    window->show();
    const int result = application->exec();
    // A start from now on waits for this copy to end.
    instance.stopListening();

    settings->Uninitialize(0);
    // The close stopped what it could; work left (a stop that did not reach
    // it) would hold every step below.
    if (!window->router()->runningWork().idle()) {
        APP_LOG(LOG_CRITICAL, "main", "Work left running: the program ends without it");
        app::endProcessNow(result);
    }
    const app::TeardownWatch watch(kTeardownBound, [result] {
        APP_LOG(LOG_CRITICAL, "main", "The program did not end within %lld s: it ends now",
                static_cast<long long>(kTeardownBound.count()));
        app::endProcessNow(result);
    });
    window.reset();
    context.reset();
    crashHandler.reset();
    application.reset();
    // The engine's helper processes end with this one: nothing to stop by name.
    return result;
}
