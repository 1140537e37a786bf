/*
 * Stands in for a page view of a skin PDF: it reads the document from the skin resources and hands
 * its bytes to an outside viewer, while the box shows a dimmed overlay with the loading text.
 */
#include "pdf_view.h"

#include "outside_documents.h"
#include "uikit/global_manager.h"

namespace vaultora {

PDFView::PDFView(std::shared_ptr<OutsideDocuments> documents) : documents_(std::move(documents)) {
    overlay_ = new ui::Box;
    overlay_->SetFloat(true);
    overlay_->SetBkColor("transbkblack");
    overlay_->SetVisible(false);
    loadingLabel_ = new ui::Label;
    loadingLabel_->SetWidthSpec(ui::SizeSpec::Auto());
    loadingLabel_->SetHeightSpec(ui::SizeSpec::Auto());
    loadingLabel_->SetHAlign(ui::HAlign::kCenter);
    loadingLabel_->SetVAlign(ui::VAlign::kCenter);
    loadingLabel_->SetFont("system_16");
    loadingLabel_->SetTextColor("textgray");
    overlay_->Add(loadingLabel_);
    Add(overlay_);
    SetChildMargin(10);
}

bool PDFView::SetAttribute(const QString& name, const QString& value) {
    if (name == "file") {
        SetFile(value);
    } else if (name == "loadingtextid") {
        loadingTextId_ = value;
    } else if (name == "loadingtextid2") {
        progressTextId_ = value;
    } else {
        return ui::ScrollableBox::SetAttribute(name, value);
    }
    return true;
}

void PDFView::SetFile(const QString& path) {
    // The overlay is item 0 and survives ClearPages; it is shown only when a loading text id was
    // set, and nothing here hides it again.
    ClearPages();
    if (!loadingTextId_.isEmpty()) {
        loadingLabel_->SetTextId(loadingTextId_);
        overlay_->SetVisible(true);
    }
    file_ = path;
    auto bytes = ui::GlobalManager::Instance().ReadResource(path);
    // An unreadable resource or a missing viewer opens nothing, though the path is still recorded.
    if (bytes && documents_) documents_->Open(path, *bytes);
}

void PDFView::ClearPages() {
    while (GetCount() > 1) RemoveAt(1);
}

}  // namespace vaultora
