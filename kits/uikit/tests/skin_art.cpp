// Draws the test skin's animated picture at build time: three frames, played once.
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include "kits/uikit/tools/gif_writer.h"

// Takes the output root as its first argument. Returns 2 without it, 1 if the file cannot be
// opened or written, and 0 otherwise.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) return 2;
    std::vector<QImage> frames;
    for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(c);
        frames.push_back(img);
    }
    QFile out(QString::fromLocal8Bit(argv[1]) + "/resources/themes/default/public/once.gif");
    // Two centiseconds per frame and no loop extension, so the picture plays once.
    return out.open(QIODevice::WriteOnly) && out.write(uikit_tools::EncodeGif(frames, 2, false)) > 0
               ? 0
               : 1;
}
