// The user-interface language of the whole application: its id (a Windows
// language id), the list of languages offered and the installed Qt translation.
#pragma once

#include <QLocale>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <atomic>

#include "hubwell/hubwell_export.h"

namespace Misc {

class HUBWELL_EXPORT Translator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)

  public:
    static Translator& instance();

    // 1033 when the system's language is English, else 2052.
    static int systemLanguageId();

    int language() const { return language_.load(); }
    // Id -> display name, ascending by id.
    static QMap<int, QString> languageList();
    static bool hasLanguage(int id);

  signals:
    void languageChanged();

  public slots:
    // Any id outside the list loads English but is kept as given.
    void setLanguage(int language);
    // Loads ":/translations/<language>.qm" for the locale and installs it
    // again (also when it did not load).
    void setLanguage(const QLocale& locale, const QString& language);

  private:
    Translator();

    QTranslator translator_;
    std::atomic<int> language_;  // read by the router's worker threads
};

}  // namespace Misc
