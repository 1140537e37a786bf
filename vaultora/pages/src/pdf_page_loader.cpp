#include "pages/pdf_page_loader.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "pages/page_picture.h"

namespace vaultora {
namespace {

// The renderer ignores the paper's alpha and hands opaque pixels, so a page
// is drawn on white and on black paper: where the two differ the page leaves
// the sheet (partly) uncovered. From the pair, alpha = 255 - (white - black)
// and the straight colour = black * 255 / alpha.
void SeparateAlpha(const uint8_t* white, uint8_t* black, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(stride);
        const uint8_t* w = white + row;
        uint8_t* b = black + row;
        for (int x = 0; x < width; ++x, w += 4, b += 4) {
            int uncovered = 0;
            for (int c = 0; c < 3; ++c) uncovered = std::max(uncovered, w[c] - b[c]);
            const int alpha = 255 - std::min(255, uncovered);
            for (int c = 0; c < 3; ++c) {
                b[c] = alpha == 0
                           ? 0
                           : static_cast<uint8_t>(std::min(255, (b[c] * 255 + alpha / 2) / alpha));
            }
            b[3] = static_cast<uint8_t>(alpha);
        }
    }
}

poppler::image Render(const poppler::page& page, int width, int height, poppler::argb paper) {
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(paper);
    poppler::image image = renderer.render_page(&page, 72.0, 72.0, 0, 0, width, height);
    if (!image.is_valid() || image.format() != poppler::image::format_argb32 ||
        image.width() != width || image.height() != height) {
        return poppler::image();
    }
    return image;
}

std::optional<RenderedPage> RenderPage(const poppler::document& document, int index) {
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return std::nullopt;

    // One pixel per point, the page's own rotation applied.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double w = box.width();
    double h = box.height();
    const auto turn = page->orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(w, h);
    if (!(w >= 1 && h >= 1)) return std::nullopt;
    // The same limit as the stored picture's, checked before any bitmap exists.
    if (w * h * 4 > double(kMaxPagePixelBytes)) {
        std::fprintf(stderr, "Page was too large to be rendered.\n");
        return std::nullopt;
    }
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);

    poppler::image white = Render(*page, width, height, 0xFFFFFFFF);
    poppler::image black = Render(*page, width, height, 0xFF000000);
    if (!white.is_valid() || !black.is_valid() || white.bytes_per_row() != black.bytes_per_row()) {
        return std::nullopt;
    }

    // Native-endian ARGB words: blue, green, red, alpha in memory.
    const int stride = white.bytes_per_row();
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const auto* whiteRows = reinterpret_cast<const uint8_t*>(white.const_data());
    RenderedPage out;
    out.index = index;
    out.width = width;
    out.height = height;
    if (std::memcmp(whiteRows, black.const_data(), bytes) == 0) {
        out.picture = PageToBmp(whiteRows, stride, width, height);
    } else {
        out.png = true;
        auto* rows = reinterpret_cast<uint8_t*>(black.data());
        SeparateAlpha(whiteRows, rows, stride, width, height);
        out.picture = PageToPng(rows, stride, width, height);
    }
    if (out.picture.empty()) return std::nullopt;
    return out;
}

}  // namespace

void LoadPdfPages(const std::vector<char>& bytes, const PdfLoadHooks& hooks) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return;
    // The bytes outlive the document: poppler reads them in place.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document || document->is_locked()) return;

    const int count = document->pages();
    if (hooks.progress) hooks.progress(0, count);
    for (int index = 0; index < count; ++index) {
        if (hooks.cancelled && hooks.cancelled()) break;
        if (auto page = RenderPage(*document, index); page && hooks.page) {
            hooks.page(std::move(*page));
        }
        if (hooks.progress) hooks.progress(index + 1, count);
    }
}

}  // namespace vaultora
