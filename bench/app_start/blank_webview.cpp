// The floor of the management application's start: a window of the
// application's size whose web view (an off-the-record profile, as the
// application's) shows the page given, a blank one that notes when its first
// frame was painted. app_start_bench starts and measures it as it starts and
// measures the application.
//
//   blank_webview PAGE.html
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: blank_webview PAGE.html\n");
        return 2;
    }
    // As the application: the engine's sandbox refuses root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineProfile profile;
    QWebEngineView view;
    QWebEnginePage page(&profile, &view);
    view.setPage(&page);
    view.resize(1280, 768);
    view.setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.show();
    return application.exec();
}
