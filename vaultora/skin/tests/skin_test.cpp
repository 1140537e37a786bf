// The skin as data: every form builds, every text id has a text in every
// language, every picture a form names is in the archive and decodes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>

#include "skin_support.h"
#include "uikit/box.h"
#include "uikit/label.h"
#include "uikit/window.h"

using namespace ui;

namespace {
// The forms every language must build; the build test walks this list.
const QStringList kForms = {
    "main.xml",      "splash.xml",          "devlist.xml",   "devitem.xml",
    "detail.xml",    "login.xml",           "pwd_init.xml",  "pwd_init_result.xml",
    "pwd_reset.xml", "pwd_reset_retry.xml", "pwd_clear.xml", "pwd_clear_result.xml",
    "format.xml"};
const QStringList kLanguages = {"zh_CN", "zh_TW", "en_US"};
}  // namespace

TEST(Skin, ArchiveHoldsTheThreeLanguagesWithTheSameKeysAndDocuments) {
    auto store = ResourceStore::OpenZip(SkinZip());
    ASSERT_TRUE(store);
    QSet<QString> reference;
    for (const QString& lang : kLanguages) {
        // Each language's text table sits in its own folder under resources/lang.
        auto table = store->Read("resources/lang/" + lang + "/gdstrings.ini");
        ASSERT_TRUE(table) << lang.toStdString();
        QSet<QString> keys;
        for (const QString& line : QString::fromUtf8(*table).split('\n')) {
            // Comment lines start with ';' and lines without '=' are skipped; the key is the text
            // before the first '=', e.g. "STRID_TITLE=..." gives STRID_TITLE.
            if (line.startsWith(';') || !line.contains('=')) continue;
            keys.insert(line.left(line.indexOf('=')));
        }
        // The first language read (zh_CN) sets the reference key set, and every other language
        // must have exactly those keys, no more and no fewer.
        if (reference.isEmpty()) reference = keys;
        EXPECT_EQ(keys, reference) << lang.toStdString();
        for (const char* document : {"eula.pdf", "usermanual.pdf", "usermanual_Corvi.pdf"}) {
            auto pdf = store->Read("resources/lang/" + lang + "/" + document);
            ASSERT_TRUE(pdf) << lang.toStdString() << "/" << document;
            // A real PDF starts with the "%PDF-" signature, so this catches empty or wrong files
            // stored under the name.
            EXPECT_TRUE(pdf->startsWith("%PDF-")) << lang.toStdString() << "/" << document;
        }
    }
    EXPECT_TRUE(store->Contains("resources/themes/default/font/wqy-microhei.ttc"));
}

TEST(Skin, TextsTheToolReliesOnAreAsGiven) {
    ASSERT_TRUE(StartSkin("en_US"));
    GlobalManager& gm = GlobalManager::Instance();
    // The en_US texts come first; the loop after it checks texts that must be the same in every
    // language.
    EXPECT_EQ(gm.GetText("STRID_TITLE"), QString::fromUtf8("Belkara | 加密软件"));
    // The expected text ends with a space on purpose; the check fails if loading trims it.
    EXPECT_EQ(gm.GetText("STRID_COMMIT_NEW_PWD"), "Change Password ") << "trailing blank kept";
    EXPECT_EQ(gm.GetText("STRID_USER_UNLOCK"),
              "Enable auto-unlock function for this computer\n(Current User: %s)");
    EXPECT_EQ(gm.GetText("STRID_VERSION_FMT"), "Belkara AES Software V%d.%d");
    for (const QString& lang : kLanguages) {
        ASSERT_TRUE(StartSkin(lang));
        EXPECT_EQ(gm.GetText("STRID_SCANNING"), QString::fromUtf8("正在扫描\n驱动器信息"))
            << lang.toStdString();
        EXPECT_EQ(gm.GetText("STRID_TITLE"), QString::fromUtf8("Belkara | 加密软件"));
        EXPECT_EQ(gm.GetText("STRID_LANG_TW"), QString::fromUtf8("繁"));
        // printf-style placeholders survive translation.
        EXPECT_TRUE(gm.GetText("STRID_USER_UNLOCK").contains("%s"));
        EXPECT_TRUE(gm.GetText("STRID_Veltro_Corvi").contains("%s"));
        EXPECT_EQ(gm.GetText("STRID_VERSION_FMT").count("%d"), 2);
    }
}

TEST(Skin, EveryFormBuildsWithKnownTextsAndPictures) {
    for (const QString& lang : kLanguages) {
        ASSERT_TRUE(StartSkin(lang));
        GlobalManager& gm = GlobalManager::Instance();
        for (const QString& form : kForms) {
            SCOPED_TRACE((lang + "/" + form).toStdString());
            // Each form is built into its own fresh Window, so controls from one form never show
            // up in another's check.
            Window window;
            auto* root = new Box;
            root->SetFormFolder("form");
            ASSERT_TRUE(FillBoxFromForm(root, "form/" + form, &window));
            window.SetRoot(root);
            for (QWidget* w : window.findChildren<QWidget*>()) {
                auto* c = dynamic_cast<Control*>(w);
                if (!c) continue;
                // A label whose text still equals its text id has no text in this language.
                if (auto* label = dynamic_cast<Label*>(c); label && !label->GetTextId().isEmpty()) {
                    EXPECT_NE(label->GetText(), label->GetTextId())
                        << "no text for " << label->GetTextId().toStdString();
                }
                QString file = c->GetBkImage().file;
                if (!file.isEmpty()) {
                    // The picture name is resolved relative to the control, then read through the
                    // manager, so the check covers the same lookup the kit uses.
                    auto bytes = gm.ReadResource(ResolveSkinFile(c, file));
                    ASSERT_TRUE(bytes) << file.toStdString();
                    QBuffer buffer(&*bytes);
                    // canRead checks that the bytes have a readable image format, not only that
                    // the file exists.
                    EXPECT_TRUE(QImageReader(&buffer).canRead()) << file.toStdString();
                }
            }
        }
    }
}

TEST(Skin, PicturesThatCodeNamesAreThere) {
    ASSERT_TRUE(StartSkin("en_US"));
    auto store = GlobalManager::Instance().Store();
    // Names the tool's code uses directly under themes/default/public; each must be present and
    // decode to a non-null image.
    QStringList pictures = {"logo/zh_CN.png",     "logo/zh_TW.png",   "logo/en_US.png",
                            "Veltro_Astera.png",  "Veltro_Corvi.png", "Veltro_Astera_2.png",
                            "Veltro_Corvi_2.png", "devborder.png",    "swiper/refresh.png",
                            "swiper/bullet.png",  "swiper/prev.png",  "swiper/next.png",
                            "plugin.gif",         "splash.gif",       "plugout_1.gif",
                            "plugout_2.gif",      "info2.png",        "open.png",
                            "warn_normal.png",    "warn_red.png"};
    for (const QString& p : pictures) {
        auto bytes = store->Read("resources/themes/default/public/" + p);
        ASSERT_TRUE(bytes) << p.toStdString();
        QImage image = QImage::fromData(*bytes);
        EXPECT_FALSE(image.isNull()) << p.toStdString();
    }
    // Carousel strips: three 24 x 24 states, two 10 x 10 states.
    EXPECT_EQ(
        QImage::fromData(*store->Read("resources/themes/default/public/swiper/refresh.png")).size(),
        QSize(72, 24));
    // Checks the strip sizes: 72 x 24 is three 24 px states side by side, and 20 x 10 is two 10 px
    // states.
    EXPECT_EQ(
        QImage::fromData(*store->Read("resources/themes/default/public/swiper/bullet.png")).size(),
        QSize(20, 10));
    // The result steps play once (their end switches the step); the others loop.
    for (auto [name, loops] : {std::pair{"plugout_1.gif", 0},
                               {"plugout_2.gif", 0},
                               {"plugin.gif", -1},
                               {"splash.gif", -1}}) {
        // The loop count must be 0 for a GIF that plays once and -1 for one that loops forever.
        // More than one frame proves the file is animated.
        QByteArray gif = *store->Read(QString("resources/themes/default/public/") + name);
        QBuffer buffer(&gif);
        QImageReader reader(&buffer, "gif");
        EXPECT_EQ(reader.loopCount(), loops) << name;
        EXPECT_GT(reader.imageCount(), 1) << name;
    }
}
