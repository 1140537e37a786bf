#include "documents.h"

#include <QFile>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

namespace art {
namespace {

QString Html(const QString& text) {
    QStringList paragraphs = text.trimmed().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    if (paragraphs.isEmpty()) return {};
    QString html = "<h2>" + paragraphs.takeFirst().toHtmlEscaped() + "</h2>";
    for (const QString& p : paragraphs) html += "<p>" + p.simplified().toHtmlEscaped() + "</p>";
    return html;
}

bool WritePdf(const QString& path, const QString& text) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    writer.setTitle(text.section('\n', 0, 0));
    writer.setCreator("Belkara AES Software");
    QTextDocument document;
    document.setDefaultFont(QFont("WenQuanYi Micro Hei", 10));
    document.setHtml(Html(text));
    document.print(&writer);
    if (QFile(path).size() > 0) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

bool WriteDocuments(const QString& stage, const QString& language) {
    const QString from = stage + "/docs/" + language + "/";
    const QString to = stage + "/resources/lang/" + language + "/";
    auto read = [&](const QString& name) {
        QFile file(from + name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "missing %s\n", qPrintable(file.fileName()));
            return QString();
        }
        return QString::fromUtf8(file.readAll()).replace("\r\n", "\n");
    };
    QString eula = read("eula.txt");
    QString manual = read("usermanual.txt");
    if (eula.isEmpty() || manual.isEmpty()) return false;
    bool ok = WritePdf(to + "eula.pdf", eula);
    ok &= WritePdf(to + "usermanual.pdf", QString(manual).replace("{model}", "Veltro Astera"));
    ok &= WritePdf(to + "usermanual_Corvi.pdf", QString(manual).replace("{model}", "Veltro Corvi"));
    return ok;
}

}  // namespace art
