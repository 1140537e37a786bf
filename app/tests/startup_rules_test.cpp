// The start-up's rules: the window's size from the primary screen, the
// palette colour the style sheet names, the version the program reports.
#include "app/src/startup_rules.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>

namespace app {
namespace {

TEST(StartupRules, TheWindowSizeFollowsOnlyThePrimaryScreensWidth) {
    const struct {
        int width;
        QSize size;
    } cases[] = {
        {0, {1280, 768}},     {1920, {1280, 768}},  {2560, {1280, 768}},
        {2561, {2560, 1536}}, {3840, {2560, 1536}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.size, windowSizeFor(c.width)) << c.width;
}

TEST(StartupRules, ThePaletteColourStandsAtCharacterTwenty) {
    QFile style(QStringLiteral(":/qss/flatwhite.css"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    const QString text = styleSheetText(style.readAll());
    EXPECT_EQ(QStringLiteral("#F4F6FB"), paletteColourName(text));
    EXPECT_TRUE(QColor(paletteColourName(text)).isValid());

    // Shorter texts give what there is; the text ends at a zero byte.
    EXPECT_EQ(QStringLiteral("abc"), paletteColourName(QStringLiteral("01234567890123456789abc")));
    EXPECT_EQ(QString(), paletteColourName(QStringLiteral("short")));
    EXPECT_EQ(QStringLiteral("ab"), styleSheetText(QByteArray("ab\0cd", 5)));
    EXPECT_EQ(QString::fromLatin1("\xe9t\xe9"), styleSheetText(QByteArray("\xe9t\xe9")));
}

TEST(StartupRules, TheVersionReportWrapsThePluginsInterfaceVersion) {
    EXPECT_EQ("1.0.2", versionReport("0"));
    EXPECT_EQ("1..2", versionReport(""));
    EXPECT_EQ(1023u, versionReport(std::string(2000, '9')).size());
}

}  // namespace
}  // namespace app
