/*
 * Checks ResourceStore, which opens a zip archive held in memory and serves its files by path.
 * Also checks the GIF encoder, whose output is read back with Qt's own reader. The encoder tests
 * compare every decoded pixel with its source, so any palette or LZW error shows.
 */
#include "uikit/resources.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "kit_test_support.h"
#include "kits/uikit/tools/gif_writer.h"

using ui::ResourceStore;

TEST(Resources, ReadsEntriesOfTheArchiveInMemory) {
    auto store = ResourceStore::OpenZip(TestSkinZip());
    ASSERT_TRUE(store);
    auto table = store->Read("resources\\lang\\en_US\\gdstrings.ini");  // Windows-style path
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->contains("STRID_TITLE=Kit test"));
    // A '..' segment is resolved before the lookup.
    EXPECT_TRUE(store->Contains("resources/themes/default/../default/global.xml"));
    EXPECT_FALSE(store->Read("resources/lang/fr_FR/gdstrings.ini"));
    EXPECT_FALSE(store->Contains("resources/lang"));  // folders are no files
}

TEST(Resources, RefusesBytesThatAreNoArchive) {
    EXPECT_FALSE(ResourceStore::OpenZip(QByteArray()));
    // The zip signature alone is not enough, and neither is the first half of a real archive.
    EXPECT_FALSE(ResourceStore::OpenZip(QByteArray("PK\x03\x04 not really a zip")));
    QByteArray cut = TestSkinZip().left(TestSkinZip().size() / 2);
    EXPECT_FALSE(ResourceStore::OpenZip(cut));
}

TEST(GifWriter, FramesDecodeBackWithQtsReader) {
    TestApp();
    std::vector<QImage> frames;
    for (int i = 0; i < 3; ++i) {
        // Each frame holds its fill and up to 37 reds, far under 256 colours, so the palette is
        // exact and pixels must match bit for bit.
        QImage img(37, 21, QImage::Format_ARGB32);
        img.fill(QColor(40 * i, 200, 255 - 60 * i));
        for (int x = 0; x < 37; ++x)
            img.setPixel(x, x % 21, qRgb(x * 6, 0, 0));  // many colours, long codes
        frames.push_back(img);
    }
    for (bool loop : {false, true}) {
        QByteArray gif = uikit_tools::EncodeGif(frames, 5, loop);
        QBuffer buffer(&gif);
        QImageReader reader(&buffer, "gif");
        ASSERT_TRUE(reader.canRead());
        EXPECT_EQ(reader.imageCount(), 3);
        // The reader reports -1 for the endless loop written with loopForever, and 0 without that
        // extension.
        EXPECT_EQ(reader.loopCount(), loop ? -1 : 0);
        for (int i = 0; i < 3; ++i) {
            QImage got = reader.read().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(got.size(), QSize(37, 21));
            for (int y = 0; y < 21; ++y) {
                for (int x = 0; x < 37; ++x)
                    ASSERT_EQ(got.pixel(x, y), frames[i].pixel(x, y)) << x << "," << y;
            }
        }
    }
    // No frames, or frames of different sizes, give an empty array.
    EXPECT_TRUE(uikit_tools::EncodeGif({}, 5, false).isEmpty());
    EXPECT_TRUE(
        uikit_tools::EncodeGif(
            {QImage(2, 2, QImage::Format_RGB32), QImage(3, 2, QImage::Format_RGB32)}, 5, false)
            .isEmpty());
}

TEST(GifWriter, LongRunsResetTheCodeTable) {
    TestApp();
    // Noise makes more than 4096 distinct strings, so the encoder must clear its table.
    QImage img(200, 200, QImage::Format_ARGB32);
    quint32 seed = 7;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            seed = seed * 1103515245u + 12345u;
            int v = (seed >> 16) & 0x0F;
            img.setPixel(x, y, qRgb(v * 16, 255 - v * 16, v * 8));
        }
    }
    // Only 16 colours occur, so the decoded frame must equal the input exactly.
    QByteArray gif = uikit_tools::EncodeGif({img}, 0, false);
    QImage got = QImage::fromData(gif, "gif").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(got, img);
}
