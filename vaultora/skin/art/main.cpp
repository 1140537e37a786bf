// Writes the skin's pictures and documents into a staged skin folder: `vaultora_skin_art <stage>`.
// The font the pictures use is already staged under themes/default/font.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>

#include "art.h"
#include "documents.h"
#include "icons.h"
#include "kits/uikit/tools/gif_writer.h"

namespace {

// Set once in main before any Png or Gif call. Both helpers resolve their names relative to this
// folder.
QString g_public;

bool Png(const QString& name, const QImage& image) {
    QString path = g_public + "/" + name;
    // Names such as "logo/…" or "swiper/…" need their subfolder created first, or the save fails.
    QDir().mkpath(QFileInfo(path).path());
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// Fails on an empty encoding, a file that won't open or a short write. Unlike Png, it creates no
// folder, so these names must sit directly under the public folder.
bool Gif(const QString& name, const std::vector<QImage>& frames, int delayCs, bool loopForever) {
    QFile out(g_public + "/" + name);
    QByteArray bytes = uikit_tools::EncodeGif(frames, delayCs, loopForever);
    if (!bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before fonts can be registered or text painted.
    QGuiApplication app(argc, argv);
    // Exit code 2 marks wrong usage, and 1 marks a missing font or any failed file.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vaultora_skin_art <stage folder>\n");
        return 2;
    }
    QString theme = QString::fromLocal8Bit(argv[1]) + "/resources/themes/default";
    g_public = theme + "/public";
    // Registering the staged font lets the family name used when drawing resolve to it. Without
    // the font, nothing is written.
    if (QFontDatabase::addApplicationFont(theme + "/font/wqy-microhei.ttc") < 0) {
        std::fprintf(stderr, "font missing under %s/font\n", qPrintable(theme));
        return 1;
    }
    using namespace art;
    bool ok = true;
    // &= keeps the run going after a failure, so every file is attempted and each error is printed
    // before the final result.
    for (const char* lang : {"zh_CN", "zh_TW", "en_US"}) {
        ok &= Png(QString("logo/%1.png").arg(lang), Logo(lang));
        // Documents take the stage folder itself, not the theme folder, because they go under
        // resources/lang.
        ok &= WriteDocuments(QString::fromLocal8Bit(argv[1]), lang);
    }
    ok &= Png("Veltro_Astera.png", DrivePicture(Model::kAstera, false));
    ok &= Png("Veltro_Corvi.png", DrivePicture(Model::kCorvi, false));
    ok &= Png("Veltro_Astera_2.png", DrivePicture(Model::kAstera, true));
    ok &= Png("Veltro_Corvi_2.png", DrivePicture(Model::kCorvi, true));
    ok &= Png("caption_min.png", CaptionMinimise());
    ok &= Png("caption_close.png", CaptionClose());
    ok &= Png("lang_sel.png", LanguageSelected());
    ok &= Png("edit.png", Pencil());
    ok &= Png("eye.png", Eye());
    ok &= Png("checkbox.png", CheckBoxes());
    ok &= Png("radio.png", RadioButtons());
    ok &= Png("info2.png", InfoBadge());
    ok &= Png("warn_normal.png", Warning(28, kWarn));
    ok &= Png("warn_red.png", Warning(18, kError));
    ok &= Png("open.png", OpenFolder());
    ok &= Png("devborder.png", CardBorder());
    ok &= Png("swiper/refresh.png", Refresh());
    ok &= Png("swiper/bullet.png", Bullets());
    ok &= Png("swiper/prev.png", EdgeFade(true));
    ok &= Png("swiper/next.png", EdgeFade(false));
    // Pictures that loop, and the two steps of the result page, which play once.
    ok &= Gif("splash.gif", SplashFrames(), 10, true);
    ok &= Gif("plugin.gif", PluginFrames(), 8, true);
    ok &= Gif("plugout_1.gif", PlugoutFrames(false), 10, false);
    ok &= Gif("plugout_2.gif", PlugoutFrames(true), 10, false);
    return ok ? 0 : 1;
}
