// The skin's PDF documents (agreement and manuals), typeset at build time from
// the plain texts under docs/<language>/.
#pragma once

#include <QString>

namespace art {

// Reads <stage>/docs/<language>/{eula,usermanual}.txt and writes eula.pdf,
// usermanual.pdf (first edition) and usermanual_Corvi.pdf (second edition)
// into <stage>/resources/lang/<language>/. A text's first line is its title,
// blank lines part paragraphs, "{model}" stands for the drive's model.
bool WriteDocuments(const QString& stage, const QString& language);

}  // namespace art
