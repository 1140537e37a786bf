// Page pictures: the PNG encoder read back by libpng, the BMP file image, and
// documents rendered page by page from small PDFs written here.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <sstream>

#include "bytes/order.h"
#include "pages/page_picture.h"
#include "pages/pdf_page_loader.h"
#include "pages/png_encoder.h"

namespace {

using namespace vaultora;

// A PNG read back: header values, text chunks and the rows as stored.
struct DecodedPng {
    // Set only when libpng read the whole stream without an error.
    bool ok = false;
    int width = 0;
    int height = 0;
    int colourType = -1;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::vector<uint8_t>> rows;
};

// Feeds libpng from a byte vector; pos counts the bytes already handed over.
struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Asking for more bytes than remain is a libpng error, so a cut-off stream makes DecodeInto
    // return false instead of reading past the vector.
    if (r->pos + length > r->data->size()) png_error(png, "short");
    std::memcpy(out, r->data->data() + r->pos, length);
    r->pos += length;
}

bool DecodeInto(png_structp png, png_infop info, MemoryReader* reader, DecodedPng* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadMemory);
    png_read_info(png, info);
    out->width = int(png_get_image_width(png, info));
    out->height = int(png_get_image_height(png, info));
    out->colourType = png_get_color_type(png, info);
    out->rows.assign(size_t(out->height), std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& row : out->rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, info);
    png_textp texts = nullptr;
    int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) out->texts.emplace_back(texts[i].key, texts[i].text);
    return true;
}

DecodedPng Decode(const std::vector<uint8_t>& data) {
    DecodedPng out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&data};
    out.ok = DecodeInto(png, info, &reader, &out);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

TEST(PngEncoder, SwapsBlueAndRedAndKeepsOrDropsAlpha) {
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodeBgraToPng(pixels, 2, 1, 8, false, png));
    // The stream opens with the 8-byte PNG signature; the last chunk's type sits 8 bytes from the
    // end, just before its 4-byte CRC.
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND") << "ends with the end chunk";
    DecodedPng d = Decode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    // Two BGRA pixels 1, 2, 3, 4 and 5, 6, 7, 8 come back as RGBA 3, 2, 1, 4 and 7, 6, 5, 8.
    EXPECT_EQ(d.rows, (std::vector<std::vector<uint8_t>>{{3, 2, 1, 4, 7, 6, 5, 8}}));

    std::vector<uint8_t> rgb;
    ASSERT_TRUE(EncodeBgraToPng(pixels, 2, 1, 8, true, rgb));
    d = Decode(rgb);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB);
    // Dropping alpha leaves 3 bytes per pixel, so the 4 and the 8 disappear.
    EXPECT_EQ(d.rows, (std::vector<std::vector<uint8_t>>{{3, 2, 1, 7, 6, 5}}));
    EXPECT_TRUE(d.texts.empty());
}

TEST(PngEncoder, TakesRowsOfExactlyOnePixelRowAndSizesLibpngAccepts) {
    std::vector<uint8_t> pixels(4 * 3 * 2, 0x80);
    // Only a stride of exactly width x 4 passes the encoder's own check: 16 and 8 for width 3 fail
    // there, as does a negative width. Width 0 or height 0 pass that check, but libpng refuses the
    // header, so the call still returns false.
    struct Case {
        int width, height, stride;
        bool ok;
    } cases[] = {
        {3, 2, 12, true},   {3, 2, 16, false}, {3, 2, 8, false},
        {-1, 2, -4, false}, {0, 2, 0, false},  {3, 0, 12, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> png;
        EXPECT_EQ(EncodeBgraToPng(pixels.data(), c.width, c.height, c.stride, false, png), c.ok)
            << c.width << "x" << c.height << " stride " << c.stride;
    }
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodeBgraToPng(pixels.data(), 3, 2, 12, false, png));
    DecodedPng d = Decode(png);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
}

TEST(PngEncoder, CommentKeysAreBoundedByPngsLimit) {
    const uint8_t pixel[] = {0, 0, 0, 255};
    const std::string key79(79, 'k');
    // A 79-character key is accepted but cut to 78; an 80-character one is left out without
    // failing the encode.
    PngComments comments = {
        {"Title", "Agreement"}, {key79, "cut"}, {std::string(80, 'x'), "left out"}};
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodeBgraToPng(pixel, 1, 1, 4, false, comments, png));
    DecodedPng d = Decode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.texts, (std::vector<std::pair<std::string, std::string>>{
                           {"Title", "Agreement"}, {std::string(78, 'k'), "cut"}}));
}

TEST(PagePicture, BmpFileImageHoldsTheRowsAsRendered) {
    // Two rows of two pixels with stride 8: the file is 54 + 16 = 70 bytes.
    const uint8_t rows[] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    std::vector<uint8_t> bmp = PageToBmp(rows, 8, 2, 2);
    ASSERT_EQ(bmp.size(), 54u + 16u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bytes::le32(&bmp[2]), 70u);
    EXPECT_EQ(bytes::le32(&bmp[6]), 0u);
    EXPECT_EQ(bytes::le32(&bmp[10]), 54u);
    EXPECT_EQ(bytes::le32(&bmp[14]), 40u);
    EXPECT_EQ(int32_t(bytes::le32(&bmp[18])), 2);
    EXPECT_EQ(int32_t(bytes::le32(&bmp[22])), -2) << "top-down";
    EXPECT_EQ(bytes::le16(&bmp[26]), 1u);
    EXPECT_EQ(bytes::le16(&bmp[28]), 32u);
    // From offset 30 on, the header is all zero: compression, image size, resolution and colour
    // counts.
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 30, bmp.begin() + 54),
              std::vector<uint8_t>(24, 0));
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()),
              std::vector<uint8_t>(rows, rows + 16));

    std::vector<uint8_t> png = PageToPng(rows, 8, 2, 2);
    DecodedPng d = Decode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    // The PNG route for the same rows: the second row 7, 8, 9, 255, 10, 11, 12, 255 comes back
    // with blue and red swapped.
    EXPECT_EQ(d.rows[1], (std::vector<uint8_t>{9, 8, 7, 255, 12, 11, 10, 255}));
}

TEST(PagePicture, DimensionsOutsideTheLimitsStoreNothing) {
    const uint8_t rows[4] = {};
    // 46341 squared is 2,147,488,281, just above the signed 32-bit maximum of 2,147,483,647, while
    // 46340 squared is 2,147,395,600. A width of 2,147,483,647 fits only with height 1. Stride is
    // checked only for its sign here.
    struct Case {
        int stride, width, height;
        bool fit;
    } cases[] = {
        {4, 1, 1, true},         {-4, 1, 1, false},        {4, -1, 1, false},
        {4, 1, -1, false},       {0, 0, 0, true},          {4, 46341, 46341, false},
        {4, 46340, 46340, true}, {4, 2147483647, 1, true}, {4, 2147483647, 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageDimensionsFit(c.stride, c.width, c.height), c.fit)
            << c.stride << " " << c.width << "x" << c.height;
    }
    EXPECT_TRUE(PageToBmp(rows, -4, 1, 1).empty());
    // stride x height above 715,827,882 bytes: refused before anything is copied.
    EXPECT_TRUE(PageToBmp(rows, 80000, 20000, 10000).empty());
    // A stride of 16 for a one-pixel row is not exactly 4 bytes, so the encoder fails and
    // PageToPng prints its message.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PageToPng(rows, 16, 1, 1).empty()) << "the encoder refuses the stride";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to convert bitmap to PNG\n");
}

// A PDF of pages drawn with plain path operators.
struct TestPage {
    // The PDF rectangle in points as written into the MediaBox: width 200 and height 100 by
    // default.
    std::string box = "0 0 200 100";
    std::string content;
    // Written as the page's /Rotate; 90 makes the loader swap width and height.
    int rotate = 0;
};

std::vector<char> MakePdf(const std::vector<TestPage>& pages,
                          const std::string& catalogExtra = {}) {
    std::vector<std::string> objects;
    std::string kids;
    const size_t first = 4;  // 1 catalog, 2 page tree, 3 graphics state
    // Each page takes two objects, the page and its content stream, so page i is object 4 + 2i and
    // its stream is 5 + 2i; the second page is object 6.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    // Every page names this state /Half; its ca of 0.5 makes fills half transparent.
    objects.push_back("<< /Type /ExtGState /ca 0.5 >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const TestPage& p = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + p.box + "] /Rotate " +
                          std::to_string(p.rotate) +
                          " /Resources << /ExtGState << /Half 3 0 R >> >> /Contents " +
                          std::to_string(first + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                          p.content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Offsets are taken before each object is appended, so they point at its "n 0 obj" line,
        // as the cross-reference table needs.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table starts with the free entry for object 0, so it holds one more entry than there are
    // objects; /Size below matches.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes: a 10-digit offset, the generation 00000, n and a
        // two-character line end, within the 24-byte buffer.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    // startxref gives the byte offset of the xref keyword, recorded before the table was appended.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::vector<char>(pdf.begin(), pdf.end());
}

// White sheet, then a red square at the top left (10..30 from the top-left corner).
const std::string kOpaque = "1 1 1 rg 0 0 1000 1000 re f 1 0 0 rg 10 60 20 30 re f";
// Only a half-transparent blue square; the rest of the sheet stays uncovered.
const std::string kTransparent = "/Half gs 0 0 1 rg 50 20 40 40 re f";

struct Loaded {
    std::vector<std::pair<int, int>> progress;
    std::vector<RenderedPage> pages;
};

Loaded Load(const std::vector<char>& bytes, std::function<bool()> cancelled = {}) {
    Loaded out;
    PdfLoadHooks hooks;
    hooks.cancelled = std::move(cancelled);
    // The hooks capture out by reference; LoadPdfPages calls them before it returns, so out is
    // still alive.
    hooks.progress = [&](int done, int total) { out.progress.emplace_back(done, total); };
    hooks.page = [&](RenderedPage p) { out.pages.push_back(std::move(p)); };
    LoadPdfPages(bytes, hooks);
    return out;
}

// Blue, green, red, alpha of a BMP page's pixel.
std::vector<uint8_t> BmpPixel(const RenderedPage& p, int x, int y) {
    // Skips the 54-byte header; rows are width x 4 bytes apart and top row first, matching the
    // negative height.
    const uint8_t* at = p.picture.data() + 54 + (size_t(y) * p.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

TEST(PdfPageLoader, RendersEveryPageInOrderAtOnePixelPerPoint) {
    // The open action's script is never run; the document renders as any other.
    auto pdf = MakePdf(
        {{"0 0 200.7 100.2", kOpaque}, {"0 0 200 100", kOpaque, 90}, {"0 0 300 150", kOpaque}},
        "/OpenAction << /S /JavaScript /JS (app.alert\\('x'\\);) >> ");
    // The first MediaBox of 200.7 x 100.2 is truncated to 200 x 100; the second, rotated 90,
    // becomes 100 x 200.
    Loaded l = Load(pdf);
    EXPECT_EQ(l.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(l.pages.size(), 3u);
    struct Want {
        int width, height;
    } want[] = {{200, 100}, {100, 200}, {300, 150}};
    for (int i = 0; i < 3; ++i) {
        const RenderedPage& p = l.pages[size_t(i)];
        EXPECT_EQ(p.index, i);
        EXPECT_EQ(p.width, want[i].width) << i;
        EXPECT_EQ(p.height, want[i].height) << i;
        EXPECT_FALSE(p.png) << "an opaque page is a BMP";
        ASSERT_EQ(p.picture.size(), 54u + size_t(p.width) * p.height * 4);
        EXPECT_EQ(int32_t(bytes::le32(&p.picture[22])), -p.height);
    }
    // The red square covers x 10 to 30 and 10 to 40 down from the top, so pixel (20, 20) is red,
    // listed as blue, green, red, alpha; (100, 50) is bare white sheet.
    EXPECT_EQ(BmpPixel(l.pages[0], 20, 20), (std::vector<uint8_t>{0, 0, 255, 255})) << "red";
    EXPECT_EQ(BmpPixel(l.pages[0], 100, 50), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(PdfPageLoader, APageWithTransparencyIsAPngWithStraightColours) {
    Loaded l = Load(MakePdf({{"0 0 200 100", kTransparent}}));
    ASSERT_EQ(l.pages.size(), 1u);
    ASSERT_TRUE(l.pages[0].png);
    DecodedPng d = Decode(l.pages[0].picture);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(d.height, 100);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &d.rows[size_t(y)][size_t(x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // (5, 5) lies outside the only fill, so the white and black renderings differ fully there and
    // alpha is 0.
    EXPECT_EQ(pixel(5, 5)[3], 0) << "uncovered";
    std::vector<int> inside = pixel(70, 60);  // the square spans x 50..90, y 40..80 from the top
    // With ca 0.5 the square gets about half alpha, and dividing the colour by it (about 128 x 255
    // / 128) restores full blue.
    EXPECT_NEAR(inside[3], 128, 2);
    EXPECT_LE(inside[0], 2);
    EXPECT_LE(inside[1], 2);
    EXPECT_GE(inside[2], 253) << "blue, not darkened by the alpha";
}

TEST(PdfPageLoader, OversizedPagesAreSkippedAndTheRestRendered) {
    testing::internal::CaptureStderr();
    // 14400 x 14400 points at 4 bytes a pixel is 829,440,000 bytes, over the 715,827,882 limit, so
    // only the second page renders.
    Loaded l = Load(MakePdf({{"0 0 14400 14400", kOpaque}, {"0 0 200 100", kOpaque}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Page was too large to be rendered.\n"),
              std::string::npos);
    ASSERT_EQ(l.pages.size(), 1u);
    EXPECT_EQ(l.pages[0].index, 1);
    EXPECT_EQ(l.progress.back(), std::make_pair(2, 2));
}

TEST(PdfPageLoader, CancellingStopsAfterThePageInProgress) {
    auto pdf =
        MakePdf({{"0 0 200 100", kOpaque}, {"0 0 200 100", kOpaque}, {"0 0 200 100", kOpaque}});
    int asked = 0;
    // The first query returns false and page 0 renders; the second query, before page 1, returns
    // true and ends the load, so progress stops at (1, 3).
    Loaded l = Load(pdf, [&] { return ++asked > 1; });
    ASSERT_EQ(l.pages.size(), 1u);
    EXPECT_EQ(l.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
}

TEST(PdfPageLoader, BytesThatAreNoDocumentOpenNothing) {
    const std::string text = "not a PDF at all";
    const std::vector<std::vector<char>> inputs = {
        {}, std::vector<char>(text.begin(), text.end()), [] {
            auto pdf = MakePdf({{"0 0 200 100", kOpaque}});
            pdf.resize(20);  // cut off
            return pdf;
        }()};
    for (const auto& bytes : inputs) {
        Loaded l = Load(bytes);
        EXPECT_TRUE(l.pages.empty());
        // Either there is no report at all, or only the opening report of a document with no
        // pages.
        EXPECT_TRUE(l.progress.empty() || l.progress == (std::vector<std::pair<int, int>>{{0, 0}}));
    }
}

}  // namespace
