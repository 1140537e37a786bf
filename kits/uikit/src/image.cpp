/*
 * Parses image descriptions from markup, resolves their file inside the current theme, and draws
 * them into a rectangle. Optional source and destination sub-rectangles and an extra opacity are
 * applied.
 */
#include "uikit/image.h"

#include <QPainter>

#include "uikit/attributes.h"
#include "uikit/control.h"
#include "uikit/global_manager.h"

namespace ui {

ImageSpec ParseImageSpec(const QString& text) {
    ImageSpec spec;
    // Text without "=" is taken as a bare file name. Otherwise it is read as an attribute list of
    // file, source and dest, and other names are ignored.
    if (!text.contains('=')) {
        spec.file = text.trimmed();
        return spec;
    }
    for (const auto& [name, value] : ParseAttributeList(text)) {
        if (name == "file") spec.file = value;
        if (name == "source") spec.source = ParseRectLtrb(value).value_or(QRect());
        if (name == "dest") spec.dest = ParseRectLtrb(value).value_or(QRect());
    }
    return spec;
}

QString ResolveSkinFile(const Control* owner, const QString& file) {
    GlobalManager& gm = GlobalManager::Instance();
    QString folder = owner ? owner->GetFormFolder() : QString();
    if (!folder.isEmpty()) {
        // The file is looked up first in the owner's form folder under the theme. When the store
        // has no such entry, it falls back to the theme root.
        QString path = JoinResourcePath(gm.ThemePath() + "/" + folder, file);
        if (gm.Store() && gm.Store()->Contains(path)) return path;
    }
    return JoinResourcePath(gm.ThemePath(), file);
}

bool DrawImage(QPainter& painter, const Control* owner, const ImageSpec& spec, const QRect& rect,
               qreal opacity) {
    if (spec.IsEmpty()) return false;
    return DrawPixmap(painter,
                      GlobalManager::Instance().LoadPixmap(ResolveSkinFile(owner, spec.file)), spec,
                      rect, opacity);
}

bool DrawPixmap(QPainter& painter, const QPixmap& pixmap, const ImageSpec& spec, const QRect& rect,
                qreal opacity) {
    if (spec.IsEmpty() || pixmap.isNull()) return false;
    QRect source = spec.source.isEmpty() ? pixmap.rect() : spec.source;
    // dest is relative to rect: a dest at (2,2) inside a rect at (100,50) draws at (102,52).
    QRect dest = spec.dest.isEmpty() ? rect : spec.dest.translated(rect.topLeft());
    qreal old = painter.opacity();
    // The opacity multiplies the painter's current one and is restored afterwards, so nested
    // opacities compose.
    painter.setOpacity(old * opacity);
    painter.drawPixmap(dest, pixmap, source);
    painter.setOpacity(old);
    return true;
}

}  // namespace ui
