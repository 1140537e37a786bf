// The tool's display language: the name of the skin folder of its texts, logo and documents.
#pragma once

#include <QString>

#include "vaultora/env_lookup.h"

namespace vaultora {

// The language whose texts the tool shows when the chosen one has none.
inline const QString kFallbackLanguage = QStringLiteral("zh_CN");

// Only such names reach resource paths: 1 to 32 letters and underscores.
bool IsLanguageName(const QString& name);

// The user's language from the locale (LC_ALL, else LC_MESSAGES, else LANG):
// "zh_CN.UTF-8" gives "zh_CN", "-" becomes "_". "en_US" when nothing is set,
// for the C and POSIX locales, and for a name that is no language name.
QString DefaultLanguage(const EnvLookup& env);

// The language in use, process-wide; read and written on the UI thread.
QString CurrentLanguage();
void SetCurrentLanguage(const QString& language);

}  // namespace vaultora
