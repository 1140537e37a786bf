// Saves a picture of the whole X screen: `screen-shot [--first-window] FILE.png`.
// With --first-window it waits (up to 30 s) until a window shows on the empty
// screen. scripts/demo shows with it what the password tool looks like on a
// screen nobody watches.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstring>

namespace {

bool Blank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            if (image.pixel(x, y) != first) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    bool waitForWindow = argc == 3 && std::strcmp(argv[1], "--first-window") == 0;
    if (argc != 2 && !waitForWindow) {
        std::fprintf(stderr, "usage: screen-shot [--first-window] FILE.png\n");
        return 2;
    }
    const char* file = argv[argc - 1];
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screen-shot: no screen\n");
        return 1;
    }
    QPixmap shot = screen->grabWindow(0);
    if (waitForWindow) {
        QElapsedTimer waited;
        waited.start();
        while (Blank(shot.toImage()) && waited.elapsed() < 30000) {
            QThread::msleep(50);
            shot = screen->grabWindow(0);
        }
        QThread::msleep(300);  // the window's first frames
        shot = screen->grabWindow(0);
    }
    if (!shot.save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "screen-shot: cannot write %s\n", file);
        return 1;
    }
    return 0;
}
