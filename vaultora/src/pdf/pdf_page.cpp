#include "pdf/pdf_page.h"

#include <QPainter>

namespace vaultora {

PDFPage::PDFPage(const QString& file, int index, QByteArray picture)
    : key_(QStringLiteral("%1#%2").arg(file).arg(index)),
      index_(index),
      picture_(std::move(picture)) {
    SetWidthSpec(ui::SizeSpec::Auto());
    SetHeightSpec(ui::SizeSpec::Auto());
    // Presses over a page reach the view, which drags the column.
    SetMouseEnabled(false);
}

const QImage& PDFPage::GetImage() const {
    if (!decoded_) {
        decoded_ = true;
        image_ = QImage::fromData(picture_);
        // Decoded once; the bytes are not needed again.
        picture_ = QByteArray();
    }
    return image_;
}

QSize PDFPage::EstimateSize(const QSize&) const {
    return GetImage().size();
}

void PDFPage::PaintBackground(QPainter& painter) {
    ui::Control::PaintBackground(painter);
    const QImage& image = GetImage();
    if (!image.isNull()) painter.drawImage(QPoint(0, 0), image);
}

}  // namespace vaultora
