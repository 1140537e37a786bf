/*
 * Paints the tool's pictures in code with QPainter: a logo, a drive picture and frame sequences
 * for the splash, plug-in and plug-out animations. Each picture starts from a fresh Canvas with
 * Smooth turned on, then uses the drawing helpers and colours from art.h. The frame functions
 * return their images in play order. Each frame index is turned into a 0 to 1 progress with
 * Clamp01 and shaped with Ease.
 */
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "art.h"

namespace art {

namespace {
// Quadratic ease-out: motion starts fast and slows into its end, e.g. t = 0.5 gives 1 - 0.25 =
// 0.75 and t = 1 gives 1.
qreal Ease(qreal t) {
    return 1 - (1 - t) * (1 - t);
}
// Holds frame indices outside a motion's window at its start or end, so frames before or after the
// motion keep the plug still.
qreal Clamp01(qreal t) {
    return std::max<qreal>(0, std::min<qreal>(1, t));
}
}  // namespace

QImage Logo(const QString& language) {
    QImage img = Canvas(250, 40);
    QPainter p(&img);
    Smooth(p);
    // A shield with a keyhole.
    QPainterPath shield;
    // Shield outline within the 40 px high canvas: a flat-ish top from (16,3) to (29,8), with
    // curved sides meeting in a point at (16,37).
    shield.moveTo(16, 3);
    shield.lineTo(29, 8);
    shield.cubicTo(29, 22, 24, 32, 16, 37);
    shield.cubicTo(8, 32, 3, 22, 3, 8);
    shield.closeSubpath();
    QLinearGradient g(0, 0, 0, 40);
    g.setColorAt(0, QColor(0x4f, 0x83, 0xff));
    g.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(shield);
    // The white keyhole is a circle plus a rounded stem, painted on top of the filled shield.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 17), 4, 4);
    p.drawRoundedRect(QRectF(14.5, 18, 3, 9), 1.5, 1.5);

    QFont word("WenQuanYi Micro Hei");
    word.setPixelSize(22);
    word.setBold(true);
    p.setFont(word);
    p.setPen(kInk);
    p.drawText(QRectF(38, 0, 110, 40), Qt::AlignLeft | Qt::AlignVCenter, "Belkara");
    // The divider and subtitle are placed from the word's measured width, so they follow whatever
    // width the font gives: the divider sits 10 px after it and the subtitle 21 px after it.
    qreal wordEnd = 38 + QFontMetricsF(word).horizontalAdvance("Belkara");
    p.fillRect(QRectF(wordEnd + 10, 12, 1, 16), kLightGray);
    // Only zh_TW and en_US get their own subtitle; every other language value gets the simplified
    // Chinese one.
    QString subtitle = language == "zh_TW"   ? QString::fromUtf8("加密軟體")
                       : language == "en_US" ? QString("Encryption")
                                             : QString::fromUtf8("加密软件");
    QFont sub("WenQuanYi Micro Hei");
    sub.setPixelSize(15);
    p.setFont(sub);
    p.setPen(kGray);
    p.drawText(QRectF(wordEnd + 21, 0, 120, 40), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    return img;
}

QImage DrivePicture(Model model, bool large) {
    QImage img = large ? Canvas(300, 190) : Canvas(240, 140);
    QPainter p(&img);
    Smooth(p);
    // The drive is inset 8 px left and right, 4 px at the top and 2 px at the bottom of the
    // canvas.
    DrawDrive(p, QRectF(img.rect()).adjusted(8, 4, -8, -2), model);
    return img;
}

std::vector<QImage> SplashFrames() {
    // A quiet background: a pale wash and rings that widen from the upper right.
    std::vector<QImage> frames;
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        QImage img = Canvas(552, 400, Qt::white);
        QPainter p(&img);
        Smooth(p);
        QLinearGradient wash(0, 0, 552, 400);
        wash.setColorAt(0, Qt::white);
        wash.setColorAt(1, kAccentPale);
        p.fillRect(img.rect(), wash);
        QPointF centre(500, 60);
        for (int ring = 0; ring < 4; ++ring) {
            // Rings are a quarter apart and each frame advances them by i/12 of a quarter, so the
            // loop is seamless: ring 0 in frame 11 has t = 0.229, and ring 1 in frame 0 has t =
            // 0.25.
            qreal t = (ring + static_cast<qreal>(i) / count) / 4.0;
            qreal radius = 40 + t * 260;
            QColor c = kAccent;
            // Rings fade as they widen: alpha 0.22 at radius 40 (t = 0), down to 0 at radius 300
            // (t = 1).
            c.setAlphaF(0.22 * (1 - t));
            p.setPen(QPen(c, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, radius, radius);
        }
        frames.push_back(img);
    }
    return frames;
}

std::vector<QImage> PluginFrames() {
    // The drive's cable goes into the computer, the port lights, and again.
    std::vector<QImage> frames;
    // 14 frames of the plug moving, then 6 frames held connected, so 20 frames in all.
    const int travel = 14;
    const int hold = 6;
    for (int i = 0; i < travel + hold; ++i) {
        QImage img = Canvas(672, 288, Qt::white);
        QPainter p(&img);
        Smooth(p);
        DrawDrive(p, QRectF(40, 120, 220, 130), Model::kAstera, i >= travel);
        DrawLaptopSide(p, QRectF(470, 50, 190, 220), i >= travel);
        // Dividing by travel - 1 makes frame 13 reach t = 1 exactly, so the tip goes from x 380 to
        // 468; the hold frames clamp at 1.
        qreal t = Ease(Clamp01(static_cast<qreal>(i) / (travel - 1)));
        QPointF tip(380 + t * 88, 202);
        DrawPlugAndCable(p, tip, QPointF(240, 190));
        // The check badge fades in over the hold: 1/3 in the first hold frame, 2/3 in the second,
        // then full.
        if (i >= travel) DrawCheckBadge(p, QPointF(560, 90), 18, Clamp01((i - travel + 1) / 3.0));
        frames.push_back(img);
    }
    return frames;
}

std::vector<QImage> PlugoutFrames(bool reconnect) {
    // Step 1: eject, then the plug leaves the port. Step 2: the plug goes back in.
    std::vector<QImage> frames;
    // 8 eject-badge frames, 14 travel frames and 8 hold frames give 30 frames.
    const int badge = 8;
    const int travel = 14;
    const int hold = 8;
    for (int i = 0; i < badge + travel + hold; ++i) {
        QImage img = Canvas(480, 230, Qt::white);
        QPainter p(&img);
        Smooth(p);
        // During the badge frames i - badge is negative, so t stays 0 there; frames 8 to 21 move,
        // and later frames clamp at 1.
        qreal t = Ease(Clamp01(static_cast<qreal>(i - badge) / (travel - 1)));
        // Unplugging runs the motion backwards: the tip goes from x 320 back to 250; reconnecting
        // goes from 250 to 320.
        qreal inserted = reconnect ? t : 1 - t;
        // Unplugging shows the port connected only in the badge frames; reconnecting shows it only
        // after the travel is done.
        bool connected = reconnect ? i >= badge + travel : i < badge;
        DrawDrive(p, QRectF(10, 92, 190, 112), Model::kAstera, connected);
        DrawLaptopSide(p, QRectF(320, 20, 150, 190), connected);
        QPointF tip(250 + inserted * 70, 165);
        DrawPlugAndCable(p, tip, QPointF(180, 150));
        // Pulses between 0.1 and 1.0, advancing 0.8 rad per frame, to blink the eject badge.
        qreal pulse = 0.55 + 0.45 * std::sin(i * 0.8);
        if (!reconnect && i < badge) DrawEjectBadge(p, QPointF(110, 50), 20, Clamp01(pulse));
        if (reconnect && i >= badge + travel)
            DrawCheckBadge(p, QPointF(395, 50), 20, Clamp01((i - badge - travel + 1) / 3.0));
        frames.push_back(img);
    }
    return frames;
}

}  // namespace art
