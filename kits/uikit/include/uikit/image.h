// A picture reference of the skin: file, source rectangle, destination rectangle.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

namespace ui {

class Control;

struct ImageSpec {
    QString file;  // as written in the skin: "../public/x.png" or "public/x.png"
    QRect source;  // part of the picture; empty: all of it
    QRect dest;    // place inside the control; empty: the whole control
    bool IsEmpty() const { return file.isEmpty(); }
    bool operator==(const ImageSpec& o) const {
        return file == o.file && source == o.source && dest == o.dest;
    }
};

// Either a bare path or "file='...' source='l,t,r,b' dest='l,t,r,b'".
ImageSpec ParseImageSpec(const QString& text);

// Full archive path of a picture named in the skin: relative to the folder of
// the form that built the control first, then to the theme folder.
QString ResolveSkinFile(const Control* owner, const QString& file);

// Draws spec into rect (the control's own rectangle) with the given opacity.
// Returns false when the picture cannot be found or decoded.
bool DrawImage(QPainter& painter, const Control* owner, const ImageSpec& spec, const QRect& rect,
               qreal opacity = 1.0);
// The same with the picture of spec at hand.
bool DrawPixmap(QPainter& painter, const QPixmap& pixmap, const ImageSpec& spec, const QRect& rect,
                qreal opacity = 1.0);

}  // namespace ui
