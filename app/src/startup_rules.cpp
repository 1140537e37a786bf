/*
 * Start-up values that need no window. applyStyleSheet chains the helpers: the resource's bytes
 * become text, the colour taken from that text sets the palette, then the text becomes the style
 * sheet.
 */
#include "startup_rules.h"

#include <QApplication>
#include <QFile>
#include <QPalette>

#include "utility/text.h"

namespace app {

namespace {
constexpr int kLargeScreenWidth = 2560;
constexpr size_t kVersionLimit = 1023;
}  // namespace

// Strictly wider: a screen exactly 2560 pixels wide still gets 1280 x 768.
bool largeWindowFor(int primaryScreenWidth) {
    return primaryScreenWidth > kLargeScreenWidth;
}

QSize windowSizeFor(int primaryScreenWidth) {
    return largeWindowFor(primaryScreenWidth) ? QSize(2560, 1536) : QSize(1280, 768);
}

QString styleSheetText(const QByteArray& bytes) {
    // qstrnlen stops at the first zero byte, so the bytes "ab\0cd" give "ab".
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), bytes.size())));
}

QString paletteColourName(const QString& styleSheet) {
    return styleSheet.mid(20, 7);
}

void applyStyleSheet(QApplication& application) {
    QFile style(QStringLiteral(":/qss/flatwhite.css"));
    if (!style.open(QIODevice::ReadOnly)) return;
    const QString text = styleSheetText(style.readAll());
    application.setPalette(QPalette(QColor(paletteColourName(text))));
    application.setStyleSheet(text);
}

std::string versionReport(const std::string& pluginVersion) {
    std::string text = utility::formatString("%s.%s.%s", "1", pluginVersion.c_str(), "2");
    // Plugin version "3" gives "1.3.2", well under the cut.
    if (text.size() > kVersionLimit) text.resize(kVersionLimit);
    return text;
}

}  // namespace app
