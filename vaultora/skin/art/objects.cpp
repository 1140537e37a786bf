/*
 * Holds the shared drawing helpers of the skin pictures. Canvas and Smooth prepare a blank image
 * and a painter for it, and the other functions paint parts of the scenes (drive, laptop side,
 * plug and cable, badges) into a box or at a point the caller gives. Each of these drawing
 * functions wraps its work in save and restore, so its pen, brush and font changes don't leak back
 * to the caller. Drive proportions follow the box, while the plug and the laptop's port and
 * corners use fixed pixel sizes.
 */
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include "art.h"

namespace art {

QImage Canvas(int width, int height, QColor fill) {
    // QImage leaves new pixel memory uninitialised, so the fill is needed. Its default, from the
    // declaration, is transparent.
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

void Smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Layers go back to front: shadow, front edge, top face, band, ridges, mark and light. For
// example, a 200×100 box gives a body at (10, 12) of 180×70 with corner radius 11.2. The front
// edge is shifted down 7 px, so a 7 px strip shows below the top face.
void DrawDrive(QPainter& p, const QRectF& box, Model model, bool ledOn) {
    p.save();
    // Soft floor shadow.
    QRectF shadow(box.left() + box.width() * 0.08, box.bottom() - box.height() * 0.10,
                  box.width() * 0.84, box.height() * 0.16);
    // A circular gradient over a flat ellipse: the shadow darkens toward the centre and fades out
    // along the long axis.
    QRadialGradient sg(shadow.center(), shadow.width() / 2);
    sg.setColorAt(0, QColor(0, 0, 0, 70));
    sg.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sg);
    p.drawEllipse(shadow);

    // The body: a slab seen slightly from above, its top face and its front edge.
    QRectF body(box.left() + box.width() * 0.05, box.top() + box.height() * 0.12,
                box.width() * 0.90, box.height() * 0.70);
    qreal r = body.height() * 0.16;
    bool corvi = model == Model::kCorvi;
    QColor top = corvi ? QColor(0xd9, 0xdd, 0xe4) : QColor(0x3a, 0x3f, 0x48);
    QColor topLight = corvi ? QColor(0xf4, 0xf6, 0xf9) : QColor(0x55, 0x5c, 0x68);
    QColor edge = corvi ? QColor(0xa7, 0xae, 0xba) : QColor(0x22, 0x25, 0x2b);
    QRectF front = body.translated(0, body.height() * 0.10);
    p.setBrush(edge);
    p.drawRoundedRect(front, r, r);
    QLinearGradient g(body.topLeft(), body.bottomRight());
    g.setColorAt(0, topLight);
    g.setColorAt(1, top);
    p.setBrush(g);
    p.drawRoundedRect(body, r, r);

    // Details: a brand band, the maker's mark and a status light.
    QRectF band(body.left() + body.width() * 0.06, body.top() + body.height() * 0.70,
                body.width() * 0.88, body.height() * 0.08);
    p.setBrush(corvi ? QColor(0x2f, 0x6b, 0xff, 200) : QColor(0x2f, 0x6b, 0xff, 230));
    p.drawRoundedRect(band, band.height() / 2, band.height() / 2);
    if (corvi) {
        // The second edition has ridges across its top.
        p.setPen(QPen(QColor(0xb8, 0xbf, 0xca), std::max<qreal>(1.0, body.height() * 0.02)));
        for (int i = 1; i <= 4; ++i) {
            // Four ridges at 22 % to 52 % of the body's height, across its right part from 55 % of
            // its width.
            qreal y = body.top() + body.height() * (0.12 + 0.1 * i);
            p.drawLine(QPointF(body.left() + body.width() * 0.55, y),
                       QPointF(body.right() - body.width() * 0.06, y));
        }
        p.setPen(Qt::NoPen);
    }
    QFont f("WenQuanYi Micro Hei");
    // The mark is at least 8 px tall. A 70 px body gives int(11.2) = 11.
    f.setPixelSize(std::max(8, static_cast<int>(body.height() * 0.16)));
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, body.height() * 0.02);
    p.setFont(f);
    p.setPen(corvi ? QColor(0x4b, 0x55, 0x63) : QColor(0xe5, 0xe8, 0xee));
    p.drawText(QRectF(body.left() + body.width() * 0.08, body.top() + body.height() * 0.18,
                      body.width() * 0.5, body.height() * 0.3),
               Qt::AlignLeft | Qt::AlignVCenter, "BELKARA");
    p.setPen(Qt::NoPen);
    // The light is drawn in one colour when ledOn is true and in another when it is false.
    p.setBrush(ledOn ? QColor(0x3d, 0xd6, 0x8c) : QColor(0x8a, 0x90, 0x9a));
    qreal led = body.height() * 0.05;
    p.drawEllipse(QPointF(body.right() - body.width() * 0.08, body.top() + body.height() * 0.28),
                  led, led);
    p.restore();
}

void DrawLaptopSide(QPainter& p, const QRectF& box, bool portLit) {
    p.save();
    p.setPen(Qt::NoPen);
    // Base of the computer seen from its side, with the port on its left face.
    QRectF base(box.left(), box.bottom() - box.height() * 0.32, box.width(), box.height() * 0.18);
    QLinearGradient g(base.topLeft(), base.bottomLeft());
    g.setColorAt(0, QColor(0xe9, 0xec, 0xf1));
    g.setColorAt(1, QColor(0xc9, 0xce, 0xd6));
    p.setBrush(g);
    p.drawRoundedRect(base, 8, 8);
    // Its screen leaning back.
    QPainterPath screen;
    // The screen is a thin quadrilateral from the base's top to the box's top, leaning so its top
    // edge sits further right.
    screen.moveTo(box.left() + box.width() * 0.18, base.top());
    screen.lineTo(box.left() + box.width() * 0.34, box.top());
    screen.lineTo(box.left() + box.width() * 0.42, box.top());
    screen.lineTo(box.left() + box.width() * 0.27, base.top());
    screen.closeSubpath();
    p.setBrush(QColor(0xb4, 0xbb, 0xc6));
    p.drawPath(screen);
    // The port.
    QRectF port(base.left() - 2, base.center().y() - base.height() * 0.18, 14,
                base.height() * 0.36);
    p.setBrush(portLit ? kAccent : QColor(0x5a, 0x60, 0x6b));
    p.drawRoundedRect(port, 3, 3);
    p.restore();
}

void DrawPlugAndCable(QPainter& p, const QPointF& tip, const QPointF& cableFrom) {
    p.save();
    QPainterPath cable;
    // plugBack is the rear of the plug body, 46 px behind the tip.
    QPointF plugBack(tip.x() - 46, tip.y());
    cable.moveTo(cableFrom);
    // The first control point sends the cable right and down from its start. The second arrives
    // level from the left, so the cable meets the plug horizontally.
    cable.cubicTo(QPointF(cableFrom.x() + 60, cableFrom.y() + 40),
                  QPointF(plugBack.x() - 70, plugBack.y()), plugBack);
    p.setPen(QPen(QColor(0x3a, 0x3f, 0x48), 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x2f, 0x36));
    // The body spans tip-46 to tip-12, and the metal part spans tip-14 to tip. The 2 px overlap
    // hides any seam.
    p.drawRoundedRect(QRectF(tip.x() - 46, tip.y() - 10, 34, 20), 5, 5);
    p.setBrush(QColor(0xb4, 0xbb, 0xc6));
    p.drawRoundedRect(QRectF(tip.x() - 14, tip.y() - 5, 14, 10), 2, 2);
    p.restore();
}

namespace {
// alpha is a 0 to 1 fraction that replaces the colour's own alpha.
void Badge(QPainter& p, const QPointF& c, qreal radius, qreal alpha, QColor colour) {
    QColor fill = colour;
    fill.setAlphaF(alpha);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(c, radius, radius);
}
}  // namespace

void DrawCheckBadge(QPainter& p, const QPointF& c, qreal radius, qreal alpha) {
    p.save();
    Badge(p, c, radius, alpha, kGreen);
    QPainterPath tick;
    tick.moveTo(c.x() - radius * 0.45, c.y() + radius * 0.02);
    tick.lineTo(c.x() - radius * 0.1, c.y() + radius * 0.38);
    tick.lineTo(c.x() + radius * 0.5, c.y() - radius * 0.35);
    // The tick fades with the disc. 255·alpha is truncated, so 0.5 gives 127.
    p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * alpha)), radius * 0.22,
                  Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

// A white triangle over a white bar, both faded by alpha together with the disc.
void DrawEjectBadge(QPainter& p, const QPointF& c, qreal radius, qreal alpha) {
    p.save();
    Badge(p, c, radius, alpha, kAccent);
    QColor white(255, 255, 255, static_cast<int>(255 * alpha));
    p.setBrush(white);
    QPainterPath tri;
    tri.moveTo(c.x(), c.y() - radius * 0.5);
    tri.lineTo(c.x() + radius * 0.45, c.y() + radius * 0.05);
    tri.lineTo(c.x() - radius * 0.45, c.y() + radius * 0.05);
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawRoundedRect(
        QRectF(c.x() - radius * 0.45, c.y() + radius * 0.2, radius * 0.9, radius * 0.18), 1, 1);
    p.restore();
}

}  // namespace art
