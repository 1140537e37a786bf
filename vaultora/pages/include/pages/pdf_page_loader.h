// The background half of the PDF page view: a document read from memory and
// its pages rendered one after another at one pixel per point, each handed on
// as an encoded picture. Document scripts never run: the PDF library (poppler)
// has no script engine, and no form or page action is carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vaultora {

struct RenderedPage {
    int index = 0;  // 0-based page number
    int width = 0;  // pixels
    int height = 0;
    bool png = false;              // PNG (the page has transparency) or BMP
    std::vector<uint8_t> picture;  // the encoded file image
};

struct PdfLoadHooks {
    // Asked before every page; true stops the load after the page in progress.
    std::function<bool()> cancelled;
    // (0, count) once the document is open, then (index + 1, count) after each page.
    std::function<void(int done, int total)> progress;
    std::function<void(RenderedPage page)> page;
};

// Opens the document in bytes and renders its pages in order. Bytes that are
// no PDF, or a document that needs a password, open nothing and report
// nothing. A page that cannot be loaded, rendered or encoded is skipped.
void LoadPdfPages(const std::vector<char>& bytes, const PdfLoadHooks& hooks);

}  // namespace vaultora
