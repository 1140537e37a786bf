/*
 * Derives the display language from the locale variables and keeps the chosen one in a
 * process-wide string.
 */
#include "settings/language.h"

namespace vaultora {
namespace {

QString g_current;

}  // namespace

bool IsLanguageName(const QString& name) {
    // Only ASCII letters and underscores pass, so "en_US" does but "zh-CN" and "de1" do not.
    if (name.isEmpty() || name.size() > 32) return false;
    for (QChar c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!ok) return false;
    }
    return true;
}

QString DefaultLanguage(const EnvLookup& env) {
    const QString fallback = QStringLiteral("en_US");
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env ? env(name) : nullptr;
        // A variable set to an empty text is skipped like an unset one.
        if (value && *value) {
            locale = QString::fromUtf8(value);
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    for (QChar end : {QChar('.'), QChar('@')}) {
        // Cutting at '.' and then at '@' turns "sr_RS.UTF-8@latin" into "sr_RS".
        int cut = locale.indexOf(end);
        if (cut >= 0) locale.truncate(cut);
    }
    locale.replace('-', '_');
    if (locale == "C" || locale == "POSIX" || !IsLanguageName(locale)) return fallback;
    return locale;
}

QString CurrentLanguage() {
    return g_current;
}

void SetCurrentLanguage(const QString& language) {
    g_current = language;
}

}  // namespace vaultora
