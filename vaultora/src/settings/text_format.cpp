#include "settings/text_format.h"

namespace vaultora {

QString FormatText(const QString& text, const QStringList& values) {
    QString out;
    int next = 0;
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        QChar kind = i + 1 < text.size() ? text[i + 1] : QChar();
        // "Loading %d%%" with {"42"} gives "Loading 42%": %d takes the text "42" as it is, then %%
        // becomes one sign; a '%' at the very end is copied.
        if (c == '%' && kind == '%') {
            out += '%';
            ++i;
        } else if (c == '%' && (kind == 's' || kind == 'd') && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vaultora
