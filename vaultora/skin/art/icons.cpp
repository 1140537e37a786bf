// Small pictures of the skin: caption buttons, check boxes, eyes, badges, carousel parts.
#include "icons.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <functional>

#include "art.h"

namespace art {

namespace {

// Pictures with several states side by side: draw(painter, cell, state).
QImage Strip(int cellW, int cellH, int states,
             const std::function<void(QPainter&, QRectF, int)>& draw) {
    // The cells sit left to right, one per state. For example, 3 states of 32×32 make a 96×32
    // image, and state 2 draws in x 64 to 96.
    QImage img = Canvas(cellW * states, cellH);
    QPainter p(&img);
    Smooth(p);
    for (int s = 0; s < states; ++s) draw(p, QRectF(s * cellW, 0, cellW, cellH), s);
    return img;
}

// Round caps and joins give the short strokes of these icons soft ends.
QPen Line(QColor c, qreal w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

}  // namespace

// State 0 is a bare dash. States 1 and 2 add a rounded backdrop inset 2 px, in two different
// shades.
QImage CaptionMinimise() {
    return Strip(32, 32, 3, [](QPainter& p, QRectF r, int s) {
        if (s > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(s == 1 ? QColor(0xee, 0xf1, 0xf6) : QColor(0xe2, 0xe7, 0xef));
            p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
        }
        p.setPen(Line(kInk, 1.6));
        p.drawLine(QPointF(r.center().x() - 6, r.center().y()),
                   QPointF(r.center().x() + 6, r.center().y()));
    });
}

// The cross is drawn in ink on state 0 and in white on the filled backdrop of states 1 and 2.
QImage CaptionClose() {
    return Strip(32, 32, 3, [](QPainter& p, QRectF r, int s) {
        if (s > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(s == 1 ? QColor(0xe8, 0x4a, 0x4a) : QColor(0xc0, 0x31, 0x31));
            p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
        }
        p.setPen(Line(s > 0 ? Qt::white : kInk, 1.6));
        QPointF c = r.center();
        p.drawLine(c + QPointF(-5.5, -5.5), c + QPointF(5.5, 5.5));
        p.drawLine(c + QPointF(5.5, -5.5), c + QPointF(-5.5, 5.5));
    });
}

QImage LanguageSelected() {
    // A single rounded pill in the pale accent colour, inset 1 px on each side of a 36×28 canvas.
    QImage img = Canvas(36, 28);
    QPainter p(&img);
    Smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentPale);
    p.drawRoundedRect(QRectF(1, 1, 34, 26), 8, 8);
    return img;
}

// The three states differ only in colour: gray, accent and dark accent.
QImage Pencil() {
    return Strip(24, 24, 3, [](QPainter& p, QRectF r, int s) {
        QColor c = s == 0 ? kGray : s == 1 ? kAccent : kAccentDark;
        p.save();
        // The pencil is drawn level around the cell's centre and then turned 45 degrees. save and
        // restore keep that rotation off the underline drawn after it.
        p.translate(r.center());
        p.rotate(-45);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-7, -2.5, 12, 5), 1, 1);
        QPainterPath nib;
        // The body runs from x = -7 to 5, and the nib from 5.8 to its point at 9, which leaves a
        // thin gap between them.
        nib.moveTo(5.8, -2.5);
        nib.lineTo(9, 0);
        nib.lineTo(5.8, 2.5);
        nib.closeSubpath();
        p.drawPath(nib);
        p.restore();
        p.setPen(Line(c, 1.4));
        p.drawLine(QPointF(r.left() + 5, r.bottom() - 4), QPointF(r.left() + 19, r.bottom() - 4));
    });
}

QImage Eye() {
    // Left: masked (closed eye), right: shown (open eye).
    return Strip(24, 24, 2, [](QPainter& p, QRectF r, int s) {
        QPointF c = r.center();
        // State 0 is a closed lid, a downward curve with three lashes. State 1 is an almond
        // outline with a filled pupil.
        p.setPen(Line(s == 0 ? kGray : kAccent, 1.6));
        p.setBrush(Qt::NoBrush);
        if (s == 0) {
            QPainterPath lid;
            lid.moveTo(c.x() - 8, c.y() - 1);
            lid.quadTo(c.x(), c.y() + 7, c.x() + 8, c.y() - 1);
            p.drawPath(lid);
            // The lashes for i = -1, 0 and 1 fan out: each starts at 4.5·i from the centre and
            // ends at 5.5·i.
            for (int i = -1; i <= 1; ++i) {
                p.drawLine(QPointF(c.x() + i * 4.5, c.y() + 3.2),
                           QPointF(c.x() + i * 5.5, c.y() + 6));
            }
            return;
        }
        QPainterPath eye;
        eye.moveTo(c.x() - 9, c.y());
        eye.quadTo(c.x(), c.y() - 9, c.x() + 9, c.y());
        eye.quadTo(c.x(), c.y() + 9, c.x() - 9, c.y());
        p.drawPath(eye);
        p.setBrush(s == 0 ? kGray : kAccent);
        p.drawEllipse(c, 2.6, 2.6);
    });
}

QImage CheckBoxes() {
    return Strip(18, 18, 2, [](QPainter& p, QRectF r, int s) {
        // The box is inset 1 px, so each 18×18 cell holds a 16×16 box.
        QRectF box = r.adjusted(1, 1, -1, -1);
        // An unticked box has a light outline on white. A ticked one is filled with the accent
        // colour and carries a white tick.
        if (s == 0) {
            p.setPen(QPen(kLightGray, 1.4));
            p.setBrush(Qt::white);
            p.drawRoundedRect(box, 4, 4);
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(box, 4, 4);
        p.setPen(Line(Qt::white, 2));
        QPainterPath tick;
        tick.moveTo(box.left() + 4, box.center().y());
        tick.lineTo(box.left() + 7, box.bottom() - 4.5);
        tick.lineTo(box.right() - 3.5, box.top() + 4.5);
        // The brush is cleared so the open tick path is stroked but not filled.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    });
}

QImage RadioButtons() {
    return Strip(18, 18, 2, [](QPainter& p, QRectF r, int s) {
        QPointF c = r.center();
        // Both states share a white disc with a 7.5 outline radius. Only the outline colour and
        // the inner dot of state 1 differ.
        p.setPen(QPen(s == 0 ? kLightGray : kAccent, 1.6));
        p.setBrush(Qt::white);
        p.drawEllipse(c, 7.5, 7.5);
        if (s == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            p.drawEllipse(c, 4, 4);
        }
    });
}

QImage InfoBadge() {
    // A 12×12 filled disc with a white dot above a white bar, forming an "i".
    QImage img = Canvas(12, 12);
    QPainter p(&img);
    Smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9c, 0xa3, 0xaf));
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(6, 3.4), 1.1, 1.1);
    p.drawRoundedRect(QRectF(5.1, 5, 1.8, 4.6), 0.8, 0.8);
    return img;
}

// Every coordinate is a fraction of size, so the 28 and 18 px uses get the same shape. For
// example, at size 28 the apex sits at (14, 1.68) and the base at y = 25.2.
QImage Warning(int size, QColor colour) {
    QImage img = Canvas(size, size);
    QPainter p(&img);
    Smooth(p);
    qreal s = size;
    QPainterPath tri;
    tri.moveTo(s / 2, s * 0.06);
    tri.lineTo(s * 0.97, s * 0.9);
    tri.lineTo(s * 0.03, s * 0.9);
    tri.closeSubpath();
    // Stroking the filled triangle with a wide round-join pen rounds its corners.
    p.setPen(QPen(colour, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(tri);
    p.setPen(Line(Qt::white, s * 0.1));
    p.drawLine(QPointF(s / 2, s * 0.36), QPointF(s / 2, s * 0.6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(s / 2, s * 0.74), s * 0.055, s * 0.055);
    return img;
}

QImage OpenFolder() {
    QImage img = Canvas(24, 24);
    QPainter p(&img);
    Smooth(p);
    p.setPen(Qt::NoPen);
    // The partly transparent tab is drawn first so the opaque body overlaps its lower part.
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawRoundedRect(QRectF(2, 4, 9, 5), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2, 7, 20, 13), 2.5, 2.5);
    return img;
}

QImage CardBorder() {
    // The 2.5 px stroke is centred on a rectangle inset 1.5 px, so its outer edge stays 0.25 px
    // inside the 428×300 image.
    QImage img = Canvas(428, 300);
    QPainter p(&img);
    Smooth(p);
    p.setPen(QPen(kAccent, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 1.5, 425, 297), 14, 14);
    return img;
}

QImage Refresh() {
    return Strip(24, 24, 3, [](QPainter& p, QRectF r, int s) {
        QColor c = s == 0 ? kGray : s == 1 ? kAccent : kAccentDark;
        QPointF centre = r.center();
        p.setPen(Line(c, 2));
        p.setBrush(Qt::NoBrush);
        QRectF arc(centre.x() - 7, centre.y() - 7, 14, 14);
        // Angles are in sixteenths of a degree. The arc starts at 60 degrees and sweeps 280
        // counter-clockwise, leaving an 80 degree gap at the upper right.
        p.drawArc(arc, 60 * 16, 280 * 16);
        QPainterPath head;
        // The arrow head sits just above the arc's start, near the top of the 14 px circle.
        QPointF tip(centre.x() + 3.5, centre.y() - 8.4);
        head.moveTo(tip + QPointF(4, 0.6));
        head.lineTo(tip + QPointF(-1.8, -3.2));
        head.lineTo(tip + QPointF(-0.8, 3.6));
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(head);
    });
}

QImage Bullets() {
    // Two 10×10 dots: state 0 in light gray, state 1 in the accent colour.
    return Strip(10, 10, 2, [](QPainter& p, QRectF r, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(s == 0 ? kLightGray : kAccent);
        p.drawEllipse(r.center(), 4, 4);
    });
}

// The gradient runs across the full 76 px width. The left piece is nearly opaque white at x = 0
// and clear at x = 76, and the right piece is its mirror.
QImage EdgeFade(bool left) {
    // The carousel's edge: the page colour fading out, with a chevron.
    QImage img = Canvas(76, 300);
    QPainter p(&img);
    Smooth(p);
    QLinearGradient g(0, 0, 76, 0);
    g.setColorAt(left ? 0 : 1, QColor(255, 255, 255, 245));
    g.setColorAt(left ? 1 : 0, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), g);
    p.setPen(Line(kLightGray, 2.4));
    // The chevron's point is at x = 26 for the left piece and x = 50 for the right one, centred at
    // y = 150 of 300. d sends its arms inward, so the left one points left and the right one
    // points right.
    qreal x = left ? 26 : 50;
    qreal d = left ? 8 : -8;
    p.drawLine(QPointF(x + d, 136), QPointF(x, 150));
    p.drawLine(QPointF(x, 150), QPointF(x + d, 164));
    return img;
}

}  // namespace art
