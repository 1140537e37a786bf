// Pure parsers for the attribute values of skin XML.
#pragma once

#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

// A size along one axis: a fixed number of pixels, the content's own size, or
// a share of what the parent box has left.
struct SizeSpec {
    enum Kind { kFixed, kAuto, kStretch };
    Kind kind = kStretch;
    int value = 0;
    static SizeSpec Fixed(int v) { return {kFixed, v}; }
    static SizeSpec Auto() { return {kAuto, 0}; }
    static SizeSpec Stretch() { return {kStretch, 0}; }
    bool operator==(const SizeSpec& o) const { return kind == o.kind && value == o.value; }
};

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

// "auto", "stretch" or a number ("300" or "300px").
std::optional<SizeSpec> ParseSize(const QString& text);
// "l,t,r,b"; a single number applies to all four sides.
std::optional<QMargins> ParseMargins(const QString& text);
// "l,t,r,b" as a rectangle from (l,t) to (r,b), exclusive of r and b.
std::optional<QRect> ParseRectLtrb(const QString& text);
// "w,h".
std::optional<QSize> ParseSizePair(const QString& text);
bool ParseBool(const QString& text);
std::optional<HAlign> ParseHAlign(const QString& text);
std::optional<VAlign> ParseVAlign(const QString& text);

// The name/value pairs of an attribute list: name="value" name2='value2'.
std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& text);

// Text with the two characters backslash and n turned into a line break.
QString UnescapeLineBreaks(const QString& text);

}  // namespace ui
