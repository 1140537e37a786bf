// Rules of the start-up that need no window: the window's size, the palette
// colour the style sheet names, the version the program reports.
#pragma once

#include <QSize>
#include <QString>
#include <string>

class QApplication;

namespace app {

// 2560 x 1536 when the primary screen is wider than 2560 pixels, else
// 1280 x 768; the window is fixed at that size.
QSize windowSizeFor(int primaryScreenWidth);
bool largeWindowFor(int primaryScreenWidth);

// The style sheet's bytes as text: Latin-1 up to the first zero byte.
QString styleSheetText(const QByteArray& bytes);
// The colour name at characters 20 to 26 of the style sheet (shorter, or
// empty, when the text is).
QString paletteColourName(const QString& styleSheet);

// The application's style sheet ":/qss/flatwhite.css" and the palette it
// names; nothing when the resource is missing.
void applyStyleSheet(QApplication& application);

// "1.<plugin's interface version>.2", at most 1023 characters.
std::string versionReport(const std::string& pluginVersion);

}  // namespace app
