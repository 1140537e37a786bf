/*
 * Keeps one application-wide translator. Its constructor only records a language id, 1033 when the
 * system locale's language is English and 2052 otherwise, and loads no translation. languageList
 * offers three ids with their display names. Only setLanguage swaps the installed Qt translation
 * and announces the change with languageChanged.
 */
#include "hubwell/translator.h"

#include <QCoreApplication>
#include <QtDebug>

namespace Misc {

namespace {

// One row per offered language: the id that setLanguage and languageList key on, its name in its
// own script, the stem of its translation file under :/translations/, and the Qt locale it is
// loaded with.
struct Language {
    int id;
    const char* displayName;
    const char* translation;
    QLocale::Language locale;
};

constexpr Language kLanguages[] = {
    {1028, "繁体中文", "zh-tr", QLocale::Chinese},
    {1033, "English", "en", QLocale::English},
    {2052, "简体中文", "zh", QLocale::Chinese},
};

}  // namespace

Translator& Translator::instance() {
    static Translator translator;
    return translator;
}

Translator::Translator() : language_(systemLanguageId()) {}

int Translator::systemLanguageId() {
    // Any system language other than English maps to 2052, even one that has a row of its own,
    // such as the one under 1028.
    return QLocale::system().language() == QLocale::English ? 1033 : 2052;
}

QMap<int, QString> Translator::languageList() {
    QMap<int, QString> list;
    for (const Language& l : kLanguages) list.insert(l.id, QString::fromUtf8(l.displayName));
    return list;
}

bool Translator::hasLanguage(int id) {
    // value() gives an empty string for an absent id, so an id counts as known only when it has a
    // non-empty name.
    return !languageList().value(id).isEmpty();
}

void Translator::setLanguage(int language) {
    // An unknown id falls back to the English row, yet language_ still records the id exactly as
    // asked.
    const Language* chosen = &kLanguages[1];
    for (const Language& l : kLanguages) {
        if (l.id == language) chosen = &l;
    }
    language_ = language;
    setLanguage(QLocale(chosen->locale), QString::fromLatin1(chosen->translation));
}

void Translator::setLanguage(const QLocale& locale, const QString& language) {
    // The translator is taken out before it loads and put back after, so the application never
    // holds it while its contents change. If loading fails, an empty translator is installed and
    // texts stay untranslated.
    QCoreApplication::removeTranslator(&translator_);
    translator_.load(locale, ":/translations/" + language + ".qm", QString(), QString(), QString());
    QCoreApplication::installTranslator(&translator_);
    emit languageChanged();
    qDebug() << "Language set to" << language;
}

}  // namespace Misc
