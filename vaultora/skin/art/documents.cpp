/*
 * Turns the plain texts of the agreement and the manual into PDF files at build time.
 * WriteDocuments reads each text, evens out its line endings and hands it to WritePdf. WritePdf
 * converts the text to HTML through Html, lays it out in a QTextDocument sized to one page, and
 * paints the pages one by one onto a QPdfWriter. The manual is typeset twice, once per model name.
 * Failures are printed on stderr and folded into one boolean result.
 */
#include "documents.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

namespace art {
namespace {

// The first paragraph becomes the heading, and each later one becomes a paragraph element. Every
// paragraph is escaped so that characters such as < or & print as themselves. Text that is empty
// or only whitespace gives an empty string.
QString Html(const QString& text) {
    QStringList paragraphs = text.trimmed().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    if (paragraphs.isEmpty()) return {};
    QString html = "<h2>" + paragraphs.takeFirst().toHtmlEscaped() + "</h2>";
    // simplified() turns single line breaks inside a paragraph into spaces, so the text's own
    // wrapping doesn't show in the layout.
    for (const QString& p : paragraphs) html += "<p>" + p.simplified().toHtmlEscaped() + "</p>";
    return html;
}

// Sheets of a landscape A5 page with white paper: the tool shows one pixel per
// point, so a page is about as large as the box that shows it, and the pages
// stand apart from the box's own colour.
bool WritePdf(const QString& path, const QString& text) {
    QPdfWriter writer(path);
    // With 72 units per inch, device units equal points. The page size read from fullRectPoints
    // below can then serve both as the document's page size and as painting coordinates.
    writer.setResolution(72);  // one unit per point
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(text.section('\n', 0, 0));
    writer.setCreator("Belkara AES Software");
    const QSizeF page = writer.pageLayout().fullRectPoints().size();

    QTextDocument document;
    // Without this the layout would measure text with screen metrics, and its page breaks could
    // differ from what the writer paints.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDefaultFont(QFont("WenQuanYi Micro Hei", 12));
    document.setDocumentMargin(36);
    document.setHtml(Html(text));
    // pageCount() below depends on this page size.
    document.setPageSize(page);

    QPainter painter(&writer);
    for (int i = 0; i < document.pageCount(); ++i) {
        if (i > 0) writer.newPage();
        painter.fillRect(QRectF(QPointF(0, 0), page), Qt::white);
        painter.save();
        // Each pass shifts the document up by i pages and draws only that page's slice. With a
        // landscape A5 height of about 420 points, page i = 1 draws document y 420 to 840 at the
        // top of its sheet.
        painter.translate(0, -i * page.height());
        document.drawContents(&painter, QRectF(QPointF(0, i * page.height()), page));
        painter.restore();
    }
    // A failed end() or an empty file both count as a failed write.
    if (!painter.end() || QFile(path).size() == 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

// Both texts must be read and non-empty, or nothing is written. The &= chain keeps going after a
// failed PDF, so every file is still attempted.
bool WriteDocuments(const QString& stage, const QString& language) {
    const QString from = stage + "/docs/" + language + "/";
    const QString to = stage + "/resources/lang/" + language + "/";
    auto read = [&](const QString& name) {
        QFile file(from + name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "missing %s\n", qPrintable(file.fileName()));
            return QString();
        }
        // CRLF is turned into LF so the blank-line split in Html also works on texts saved with
        // Windows line endings.
        return QString::fromUtf8(file.readAll()).replace("\r\n", "\n");
    };
    QString eula = read("eula.txt");
    QString manual = read("usermanual.txt");
    if (eula.isEmpty() || manual.isEmpty()) return false;
    bool ok = WritePdf(to + "eula.pdf", eula);
    // replace() changes the string in place, so each edition works on its own copy. That keeps
    // "{model}" in manual for the next edition.
    ok &= WritePdf(to + "usermanual.pdf", QString(manual).replace("{model}", "Veltro Astera"));
    ok &= WritePdf(to + "usermanual_Corvi.pdf", QString(manual).replace("{model}", "Veltro Corvi"));
    return ok;
}

}  // namespace art
