// Shows a PDF document of the skin in a box of the main window. Until the
// tool draws the pages itself, the document opens in the desktop's viewer
// and the box shows the document's loading text.
#pragma once

#include <memory>

#include "uikit/label.h"
#include "uikit/scrollable_box.h"

namespace vaultora {

class OutsideDocuments;

class PDFView : public ui::ScrollableBox {
  public:
    explicit PDFView(std::shared_ptr<OutsideDocuments> documents);

    // "file", "loadingtextid" and "loadingtextid2"; the rest as a scrollable box.
    bool SetAttribute(const QString& name, const QString& value) override;

    // A document of the skin: "resources/lang/en_US/eula.pdf".
    void SetFile(const QString& path);
    QString GetFile() const { return file_; }
    // Removes the pages; the loading overlay (item 0) stays.
    void ClearPages();

  private:
    std::shared_ptr<OutsideDocuments> documents_;
    QString file_;
    QString loadingTextId_;
    QString progressTextId_;
    ui::Box* overlay_ = nullptr;
    ui::Label* loadingLabel_ = nullptr;
};

}  // namespace vaultora
