// The PDF page view on the skin's own documents: pages drawn in order under
// the loading overlay, turned with the wheel, the bars and by dragging, and
// loads that are replaced, fail or outlive their view.
#include <QMouseEvent>
#include <QWheelEvent>

#include "pdf/pdf_page.h"
#include "pdf/pdf_view.h"
#include "tool_gui_support.h"

using namespace vaultora_test;

namespace {

const QString kEula = "resources/lang/en_US/eula.pdf";
const QString kManual = "resources/lang/en_US/usermanual.pdf";

// Loads started and finished: nothing more is on its way to the view.
void Settle(PDFView* pdf) {
    pdf->GetLoadTask().Wait();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

class PdfViewTest : public ToolTest {
  protected:
    // A view of its own in the page area, size given.
    PDFView* NewView(int width, int height) {
        auto* view = new PDFView;
        view->SetBkColor("panel");
        view->SetFixedWidth(width);
        view->SetFixedHeight(height);
        view->SetAttribute("loadingtextid", "STRID_EULA_LOADING");
        Main()->GetPageStack()->Add(view);
        return view;
    }
};

TEST_F(ToolTest, TheAgreementIsDrawnPageByPageAndItsPagesTurn) {
    Start();
    auto* box = dynamic_cast<ui::Box*>(Control("disclaimer_box"));
    ASSERT_TRUE(box && box->IsVisible());
    auto* pdf = box->Find<PDFView>("lbl_content");
    ASSERT_TRUE(pdf);
    ASSERT_TRUE(PdfShown(pdf, 2)) << "the agreement runs over more than one page";
    Settle(pdf);

    const int count = pdf->GetPageCount();
    int y = 0;
    for (int i = 0; i < count; ++i) {
        PDFPage* page = pdf->GetPage(i);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->GetKey(), kEula + "#" + QString::number(i));
        // A5 landscape at one pixel per point.
        EXPECT_EQ(page->GetImage().size(), QSize(595, 420)) << i;
        EXPECT_EQ(page->size(), QSize(595, 420));
        EXPECT_NEAR(page->x(), (pdf->width() - page->width()) / 2, 1) << "centred";
        if (i > 0) {
            EXPECT_EQ(page->y(), y + 10) << "10 pixels between pages";
        }
        y = page->geometry().bottom() + 1;
        // A sheet of white paper with the text on it.
        EXPECT_EQ(page->GetImage().pixelColor(5, 5), QColor(Qt::white));
    }
    EXPECT_GT(pdf->GetScrollRange().height(), 0);
    EXPECT_EQ(pdf->GetScrollPos(), QPoint(0, 0));
    Shoot(Main(), "vaultora_pdf_agreement_page1_en_US.png");

    // The wheel turns towards the next page.
    QWheelEvent wheel(QPointF(100, 100), QPointF(pdf->mapToGlobal(QPoint(100, 100))), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(pdf, &wheel);
    EXPECT_GT(pdf->GetScrollPos().y(), 0);

    // Where the first page ends and the second begins, in the middle of the view.
    PDFPage* second = pdf->GetPage(1);
    pdf->SetScrollPos(QPoint(0, second->y() + pdf->GetScrollPos().y() - pdf->height() / 2));
    EXPECT_EQ(second->y(), pdf->height() / 2);
    Shoot(Main(), "vaultora_pdf_agreement_turning_en_US.png");

    // The second page's top at the view's top.
    pdf->SetScrollPos(QPoint(0, second->y() + pdf->GetScrollPos().y()));
    EXPECT_EQ(second->y(), 0);
    Shoot(Main(), "vaultora_pdf_agreement_page2_en_US.png");

    // To the end: the last page's bottom meets the view's bottom.
    pdf->SetScrollPos(QPoint(0, 1 << 20));
    EXPECT_EQ(pdf->GetPage(count - 1)->geometry().bottom() + 1, pdf->height());
}

TEST_F(PdfViewTest, DraggingMovesTheColumnWithThePointer) {
    Registry().SetDisclaimer();
    Start();
    PDFView* pdf = NewView(640, 300);
    pdf->SetFile(kEula);
    ASSERT_TRUE(PdfShown(pdf, 2));
    pdf->SetScrollPos(QPoint(0, 40));

    SendMouse(pdf, QEvent::MouseButtonPress, QPoint(300, 250), Qt::LeftButton);
    SendMouse(pdf, QEvent::MouseMove, QPoint(300, 150), Qt::LeftButton);
    // The timer applies it: start position + press point - current point.
    ASSERT_TRUE(WaitFor([&] { return pdf->GetScrollPos() == QPoint(0, 140); }));
    SendMouse(pdf, QEvent::MouseMove, QPoint(300, 200), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return pdf->GetScrollPos() == QPoint(0, 90); }));
    SendMouse(pdf, QEvent::MouseButtonRelease, QPoint(300, 200), Qt::NoButton);

    // Released: moving no longer drags.
    SendMouse(pdf, QEvent::MouseMove, QPoint(300, 20), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(pdf->GetScrollPos(), QPoint(0, 90));
    // Presses over a page go to the view.
    EXPECT_TRUE(pdf->GetPage(0)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(PdfViewTest, APageWiderThanTheViewPutsEveryPageLeftAndScrollsSideways) {
    Registry().SetDisclaimer();
    Start();
    PDFView* pdf = NewView(400, 300);
    pdf->SetFile(kEula);
    ASSERT_TRUE(PdfShown(pdf, 2));
    Settle(pdf);
    for (int i = 0; i < pdf->GetPageCount(); ++i) EXPECT_EQ(pdf->GetPage(i)->x(), 0) << i;
    EXPECT_EQ(pdf->GetScrollRange().width(), 595 - 400);
    pdf->SetScrollPos(QPoint(100, 0));
    EXPECT_EQ(pdf->GetPage(0)->x(), -100);
    Shoot(Main(), "vaultora_pdf_narrow_view.png");

    pdf->SetFixedWidth(800);
    EXPECT_EQ(pdf->GetPage(0)->x(), (800 - 595) / 2) << "centred again";
    EXPECT_EQ(pdf->GetScrollRange().width(), 0);
}

TEST_F(PdfViewTest, LoadingTextAndProgressInTheOverlay) {
    Registry().SetDisclaimer();
    Start();
    PDFView* pdf = NewView(640, 300);
    pdf->SetFile(kEula);
    EXPECT_TRUE(pdf->IsOverlayVisible());
    EXPECT_EQ(pdf->GetOverlayText(), QString::fromUtf8("End User Software License Agreement…"));
    Shoot(Main(), "vaultora_pdf_loading.png");
    ASSERT_TRUE(PdfShown(pdf));
    Settle(pdf);
    EXPECT_EQ(pdf->GetOverlayText(), QString::fromUtf8("End User Software License Agreement…"))
        << "the shipped text has no placeholder";

    // A progress text with a placeholder shows the share of pages done.
    pdf->SetAttribute("loadingtextid2", "%d%% read");
    pdf->SetFile(kEula);
    ASSERT_TRUE(PdfShown(pdf));
    Settle(pdf);
    EXPECT_EQ(pdf->GetOverlayText(), "100% read");
    EXPECT_FALSE(pdf->IsOverlayVisible());
}

TEST_F(PdfViewTest, FilesThatAreMissingOrNoPdfEndWithoutPages) {
    Registry().SetDisclaimer();
    Start();
    PDFView* pdf = NewView(640, 300);
    for (const QString& file : {QString("resources/lang/en_US/missing.pdf"),
                                QString("resources/lang/en_US/gdstrings.ini")}) {
        pdf->SetFile(file);
        ASSERT_TRUE(WaitFor([&] {
            return pdf->GetLoadTask().IsDone() && !pdf->IsOverlayVisible();
        })) << file.toStdString();
        Settle(pdf);
        EXPECT_EQ(pdf->GetPageCount(), 0) << file.toStdString();
    }
}

TEST_F(PdfViewTest, ANewFileReplacesTheLoadInProgress) {
    Registry().SetDisclaimer();
    Start();
    PDFView* pdf = NewView(640, 300);
    for (int round = 0; round < 5; ++round) {
        pdf->SetFile(kEula);
        pdf->SetFile(kManual);
        ASSERT_TRUE(PdfShown(pdf));
        Settle(pdf);
        for (int i = 0; i < pdf->GetPageCount(); ++i) {
            EXPECT_EQ(pdf->GetPage(i)->GetKey(), kManual + "#" + QString::number(i));
        }
    }
    pdf->ClearPages();
    EXPECT_EQ(pdf->GetCount(), 1) << "the overlay stays";
    EXPECT_EQ(pdf->GetPageCount(), 0);
}

TEST_F(PdfViewTest, AViewDestroyedWhileLoadingDropsWhatArrivesLater) {
    Registry().SetDisclaimer();
    Start();
    for (int round = 0; round < 5; ++round) {
        QPointer<PDFView> pdf = NewView(640, 300);
        pdf->SetFile(kEula);
        // Its destruction waits for the load; steps posted later find the view gone.
        Main()->GetPageStack()->Remove(pdf);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(pdf.isNull());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(Main()->GetPageStack()->GetCount(), 1) << "only the device list";
}

}  // namespace
