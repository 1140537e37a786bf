// Fills the placeholders of a language text with values, without printf.
#pragma once

#include <QString>
#include <QStringList>

namespace vaultora {

// "%s" and "%d" take the next value, "%%" is a percent sign. The text is
// never a printf format: a placeholder without a value, or one of another
// kind, stays as it stands.
QString FormatText(const QString& text, const QStringList& values);

}  // namespace vaultora
