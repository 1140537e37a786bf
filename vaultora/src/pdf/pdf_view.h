// Shows a PDF document of the skin as a scrollable column of page pictures.
// Pages are rendered on a background task and appended as they come, under a
// loading overlay; the column scrolls with the bars and the wheel, or follows
// the mouse while the left button drags it.
#pragma once

#include <QPoint>
#include <cstdint>

#include "uikit/label.h"
#include "uikit/scrollable_box.h"
#include "uikit/task.h"
#include "uikit/weak_callback.h"

namespace vaultora {

class PDFPage;

class PDFView : public ui::ScrollableBox {
  public:
    PDFView();
    // Stops the running load and waits for it.
    ~PDFView() override;

    // "file", "loadingtextid" and "loadingtextid2"; the rest as a scrollable box.
    bool SetAttribute(const QString& name, const QString& value) override;

    // A document of the skin ("resources/lang/en_US/eula.pdf"): stops and
    // waits for the running load, removes its pages, shows the loading text
    // and starts loading this one.
    void SetFile(const QString& path);
    QString GetFile() const { return file_; }
    // Removes the pages; the loading overlay (item 0) stays.
    void ClearPages();

    int GetPageCount() const { return GetCount() - 1; }
    PDFPage* GetPage(int index) const;
    bool IsOverlayVisible() const;
    QString GetOverlayText() const;
    // The running load (its last step); done when no load runs.
    ui::Task GetLoadTask() const { return loadTask_; }

    void Arrange() override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void StopLoad();
    void ShowProgress(int done, int total);
    void OnDragTimer();

    QString file_;
    QString loadingTextId_;
    QString progressTextId_;
    QPoint dragStartScroll_;
    QPoint dragOffset_;
    QPoint dragStartPoint_;
    ui::WeakCallbackFlag dragTimer_;
    ui::HAlign pageAlign_ = ui::HAlign::kCenter;
    ui::Box* overlay_ = nullptr;
    ui::Label* loadingLabel_ = nullptr;
    ui::Task loadTask_;
    ui::CancellationSource cancel_;
    // Counts the loads; steps posted by a superseded load find another number and are dropped.
    uint64_t load_ = 0;
};

}  // namespace vaultora
