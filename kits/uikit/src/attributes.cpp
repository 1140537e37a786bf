/*
 * Turns attribute strings from forms into typed values: sizes, margins, rectangles, size pairs,
 * booleans, alignments, a list of name/value pairs and text with escaped line breaks. The
 * number-based parsers share ParseInts, which splits on commas and rejects the whole string if any
 * piece is not an integer, so callers get either every value or none. Parsers that return an
 * optional leave it to the caller whether bad input is ignored.
 */
#include "uikit/attributes.h"

namespace ui {

namespace {
std::optional<std::vector<int>> ParseInts(const QString& text) {
    std::vector<int> out;
    for (const QString& part : text.split(',')) {
        QString t = part.trimmed();
        // A trailing "px" unit is accepted and removed, so "4px, 2" gives {4, 2}.
        if (t.endsWith("px")) t.chop(2);
        bool ok = false;
        int v = t.toInt(&ok);
        // One bad piece fails the whole list. An empty string also fails, since splitting it
        // yields one empty piece that toInt rejects.
        if (!ok) return std::nullopt;
        out.push_back(v);
    }
    return out;
}
}  // namespace

std::optional<SizeSpec> ParseSize(const QString& text) {
    QString t = text.trimmed().toLower();
    if (t == "auto") return SizeSpec::Auto();
    if (t == "stretch") return SizeSpec::Stretch();
    auto v = ParseInts(t);
    // Only a single non-negative integer is a fixed size. "12px" gives Fixed(12), while "-3" or
    // "1,2" give nothing.
    if (!v || v->size() != 1 || (*v)[0] < 0) return std::nullopt;
    return SizeSpec::Fixed((*v)[0]);
}

std::optional<QMargins> ParseMargins(const QString& text) {
    auto v = ParseInts(text);
    if (!v) return std::nullopt;
    // One value applies to all four sides. Otherwise four values are read in QMargins order (left,
    // top, right, bottom), and any other count fails.
    if (v->size() == 1) return QMargins((*v)[0], (*v)[0], (*v)[0], (*v)[0]);
    if (v->size() != 4) return std::nullopt;
    return QMargins((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

std::optional<QRect> ParseRectLtrb(const QString& text) {
    auto v = ParseInts(text);
    if (!v || v->size() != 4) return std::nullopt;
    // The third and fourth values are exclusive right and bottom edges: "0,0,10,20" gives a rect
    // from (0,0) to (9,19), which is 10 by 20.
    return QRect(QPoint((*v)[0], (*v)[1]), QPoint((*v)[2] - 1, (*v)[3] - 1));
}

std::optional<QSize> ParseSizePair(const QString& text) {
    auto v = ParseInts(text);
    if (!v || v->size() != 2) return std::nullopt;
    return QSize((*v)[0], (*v)[1]);
}

bool ParseBool(const QString& text) {
    QString t = text.trimmed().toLower();
    // Anything other than true, 1 or yes reads as false, including unknown words.
    return t == "true" || t == "1" || t == "yes";
}

std::optional<HAlign> ParseHAlign(const QString& text) {
    QString t = text.trimmed().toLower();
    if (t == "left") return HAlign::kLeft;
    if (t == "center") return HAlign::kCenter;
    if (t == "right") return HAlign::kRight;
    return std::nullopt;
}

std::optional<VAlign> ParseVAlign(const QString& text) {
    QString t = text.trimmed().toLower();
    if (t == "top") return VAlign::kTop;
    if (t == "center") return VAlign::kCenter;
    if (t == "bottom") return VAlign::kBottom;
    return std::nullopt;
}

// Scans name="value" or name='value' pairs from left to right. A value runs to the next matching
// quote, so it may contain the other kind of quote. Parsing stops at the first malformed pair and
// keeps the pairs read before it.
std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& text) {
    std::vector<std::pair<QString, QString>> out;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && text[i].isSpace()) ++i;
        int nameStart = i;
        while (i < n && text[i] != '=' && !text[i].isSpace()) ++i;
        QString name = text.mid(nameStart, i - nameStart);
        while (i < n && text[i].isSpace()) ++i;
        if (name.isEmpty() || i >= n || text[i] != '=') break;
        ++i;
        while (i < n && text[i].isSpace()) ++i;
        if (i >= n || (text[i] != '"' && text[i] != '\'')) break;
        QChar quote = text[i++];
        int valueStart = i;
        while (i < n && text[i] != quote) ++i;
        if (i >= n) break;  // unterminated: the pair is dropped
        out.emplace_back(name, text.mid(valueStart, i - valueStart));
        ++i;
    }
    return out;
}

QString UnescapeLineBreaks(const QString& text) {
    QString out = text;
    // Only the two-character sequence backslash-n becomes a newline; other escapes are left as
    // they are.
    out.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return out;
}

}  // namespace ui
