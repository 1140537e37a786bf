// One page of the PDF page view: its encoded picture, decoded the first time
// the view lays it out or paints it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "uikit/control.h"

namespace vaultora {

class PDFPage : public ui::Control {
  public:
    // picture: a BMP or PNG file image of the page.
    PDFPage(const QString& file, int index, QByteArray picture);

    // "<file>#<index>": names the page's picture.
    QString GetKey() const { return key_; }
    int GetIndex() const { return index_; }
    // The decoded picture; null when the bytes cannot be decoded.
    const QImage& GetImage() const;

    // The picture's size.
    QSize EstimateSize(const QSize& available) const override;

  protected:
    void PaintBackground(QPainter& painter) override;

  private:
    QString key_;
    int index_;
    mutable QByteArray picture_;  // dropped once decoded
    mutable QImage image_;
    mutable bool decoded_ = false;
};

}  // namespace vaultora
