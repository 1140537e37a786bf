// Pictures of the password tool's skin, drawn at build time with QPainter.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <vector>

namespace art {

// The skin's palette (global.xml names the same colours for texts).
inline const QColor kAccent{0x2f, 0x6b, 0xff};
inline const QColor kAccentDark{0x24, 0x58, 0xd6};
inline const QColor kAccentPale{0xe8, 0xef, 0xff};
inline const QColor kInk{0x20, 0x24, 0x2c};
inline const QColor kGray{0x6b, 0x72, 0x80};
inline const QColor kLightGray{0xc9, 0xce, 0xd6};
inline const QColor kPanel{0xf6, 0xf8, 0xfb};
inline const QColor kWarn{0xd9, 0x82, 0x2b};
inline const QColor kError{0xc0, 0x31, 0x31};
inline const QColor kGreen{0x2e, 0xa0, 0x5a};

enum class Model { kAstera, kCorvi };

// A transparent picture with an antialiased painter ready on it.
QImage Canvas(int width, int height, QColor fill = Qt::transparent);
void Smooth(QPainter& p);

// Scenes and objects.
// ledOn: the status light shows the drive has power (it is connected).
void DrawDrive(QPainter& p, const QRectF& box, Model model, bool ledOn = true);
void DrawLaptopSide(QPainter& p, const QRectF& box, bool portLit);
// A plug with its cable going off to the left; tip is the plug's front point.
void DrawPlugAndCable(QPainter& p, const QPointF& tip, const QPointF& cableFrom);
void DrawCheckBadge(QPainter& p, const QPointF& centre, qreal radius, qreal alpha);
void DrawEjectBadge(QPainter& p, const QPointF& centre, qreal radius, qreal alpha);

// The pictures, each returning its image or frames.
QImage Logo(const QString& language);
QImage DrivePicture(Model model, bool large);
std::vector<QImage> SplashFrames();
std::vector<QImage> PluginFrames();
std::vector<QImage> PlugoutFrames(bool reconnect);

}  // namespace art
