// Small pictures of the skin (see icons.cpp).
#pragma once

#include <QImage>

namespace art {

QImage CaptionMinimise();
QImage CaptionClose();
QImage LanguageSelected();
QImage Pencil();
QImage Eye();
QImage CheckBoxes();
QImage RadioButtons();
QImage InfoBadge();
QImage Warning(int size, QColor colour);
QImage OpenFolder();
QImage CardBorder();
QImage Refresh();
QImage Bullets();
QImage EdgeFade(bool left);

}  // namespace art
