/*
 * Parses UTF-8 "key=value" lines into texts_, replacing whatever was loaded before. A leading
 * byte-order mark, trailing carriage returns, blank lines and lines starting with ';' are dropped.
 */
#include "uikit/string_table.h"

#include <QString>

#include "uikit/attributes.h"

namespace ui {

void StringTable::Load(const QByteArray& utf8) {
    texts_.clear();
    QString all = QString::fromUtf8(utf8);
    if (all.startsWith(QChar(0xFEFF))) all.remove(0, 1);
    for (QString line : all.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';')) continue;
        int eq = line.indexOf('=');
        // Lines with no '=' or with '=' first are skipped. Only the first '=' splits, so a value
        // may itself contain '='.
        if (eq <= 0) continue;
        QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        // Keys are trimmed but values are not, apart from having their line breaks unescaped.
        texts_.insert(key, UnescapeLineBreaks(line.mid(eq + 1)));
    }
}

}  // namespace ui
