#include "pdf/pdf_view.h"

#include <QMouseEvent>
#include <algorithm>
#include <memory>
#include <vector>

#include "pages/pdf_page_loader.h"
#include "pdf/pdf_page.h"
#include "settings/text_format.h"
#include "uikit/global_manager.h"
#include "uikit/timer.h"

namespace vaultora {
namespace {

constexpr int kDragPeriodMs = 50;

}  // namespace

PDFView::PDFView() {
    overlay_ = new ui::Box;
    overlay_->SetFloat(true);
    overlay_->SetBkColor("transbkblack");
    overlay_->SetVisible(false);
    loadingLabel_ = new ui::Label;
    loadingLabel_->SetHAlign(ui::HAlign::kCenter);
    loadingLabel_->SetVAlign(ui::VAlign::kCenter);
    loadingLabel_->SetFont("system_16");
    loadingLabel_->SetTextColor("textgray");
    overlay_->Add(loadingLabel_);
    Add(overlay_);
    SetChildMargin(10);
    EnableScrollBars(true, true);
}

PDFView::~PDFView() {
    StopLoad();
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

void PDFView::StopLoad() {
    cancel_.Cancel();
    // The worker stops after the page in progress.
    loadTask_.Wait();
}

void PDFView::SetFile(const QString& path) {
    StopLoad();
    ClearPages();
    const uint64_t load = ++load_;
    ui::GlobalManager& kit = ui::GlobalManager::Instance();
    if (!loadingTextId_.isEmpty()) {
        loadingLabel_->SetText(kit.GetText(loadingTextId_));
        overlay_->SetVisible(true);
    }
    file_ = path;

    // The worker's own copy; an unreadable file leaves it empty and opens nothing.
    auto bytes = std::make_shared<std::vector<char>>();
    if (auto read = kit.ReadResource(path)) bytes->assign(read->begin(), read->end());

    cancel_ = ui::CancellationSource();
    const ui::CancellationSource cancel = cancel_;
    const auto alive = GetWeakFlag();
    // Every step reaches the view on the UI thread, and only while the view
    // lives and this load is still its current one.
    auto post = [this, alive, load](std::function<void()> step) {
        ui::PostTaskToUi(ui::SupportWeakCallback::BindWeak(alive, [this, load, step] {
            if (load == load_) step();
        }));
    };
    loadTask_ = ui::Task::Run([this, bytes, cancel, post, path] {
                    PdfLoadHooks hooks;
                    hooks.cancelled = [cancel] { return cancel.IsCanceled(); };
                    hooks.progress = [this, post](int done, int total) {
                        post([this, done, total] { ShowProgress(done, total); });
                    };
                    hooks.page = [this, post, path](RenderedPage page) {
                        auto picture = std::make_shared<QByteArray>(
                            reinterpret_cast<const char*>(page.picture.data()),
                            static_cast<int>(page.picture.size()));
                        const int index = page.index;
                        // The control is made on the UI thread, which owns every widget.
                        post([this, path, index, picture] {
                            auto* page = new PDFPage(path, index, std::move(*picture));
                            page->SetHAlign(pageAlign_);
                            Add(page);
                        });
                    };
                    LoadPdfPages(*bytes, hooks);
                }).Then([this, post](ui::Task task) {
        try {
            task.Get();
        } catch (...) {
            // However the load ended, the overlay goes.
        }
        post([this] { overlay_->SetVisible(false); });
    });
}

void PDFView::ClearPages() {
    while (GetCount() > 1) RemoveAt(1);
}

PDFPage* PDFView::GetPage(int index) const {
    return dynamic_cast<PDFPage*>(GetItemAt(index + 1));
}

bool PDFView::IsOverlayVisible() const {
    return overlay_->IsVisible();
}

QString PDFView::GetOverlayText() const {
    return loadingLabel_->GetText();
}

void PDFView::ShowProgress(int done, int total) {
    const QString& id = total > 1 && !progressTextId_.isEmpty() ? progressTextId_ : loadingTextId_;
    if (id.isEmpty()) return;
    // A document without pages is at 0 %.
    const int percent = total > 0 ? done * 100 / total : 0;
    loadingLabel_->SetText(
        FormatText(ui::GlobalManager::Instance().GetText(id), {QString::number(percent)}));
}

void PDFView::Arrange() {
    // Pages narrower than the view are centred; once one is wider, all start at the left.
    int widest = 0;
    for (int i = 1; i < GetCount(); ++i) {
        ui::Control* page = GetItemAt(i);
        if (page->IsVisible()) widest = std::max(widest, page->EstimateSize(size()).width());
    }
    const ui::HAlign align = widest <= width() ? ui::HAlign::kCenter : ui::HAlign::kLeft;
    if (align != pageAlign_) {
        pageAlign_ = align;
        // Each change asks for one more pass, which then finds nothing to change.
        for (int i = 1; i < GetCount(); ++i) GetItemAt(i)->SetHAlign(align);
    }
    ui::ScrollableBox::Arrange();
}

void PDFView::mousePressEvent(QMouseEvent* event) {
    ui::ScrollableBox::mousePressEvent(event);
    if (!IsEnabled() || event->button() != Qt::LeftButton) return;
    dragTimer_.Cancel();
    ui::AddCancelableTimer(
        dragTimer_.GetWeakFlag(), [this] { OnDragTimer(); }, kDragPeriodMs, -1);
    dragOffset_ = QPoint();
    dragStartPoint_ = event->pos();
    dragStartScroll_ = GetScrollPos();
}

void PDFView::mouseMoveEvent(QMouseEvent* event) {
    // Moves arrive here only while a button holds the mouse on the view.
    if (event->buttons() & Qt::LeftButton) dragOffset_ = dragStartPoint_ - event->pos();
    ui::ScrollableBox::mouseMoveEvent(event);
}

void PDFView::mouseReleaseEvent(QMouseEvent* event) {
    ui::ScrollableBox::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    dragOffset_ = QPoint();
    dragTimer_.Cancel();
}

void PDFView::OnDragTimer() {
    SetScrollPos(dragStartScroll_ + dragOffset_);
}

}  // namespace vaultora
