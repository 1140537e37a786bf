// The swipe carousel on a page of the tool's window: selection and its dots,
// clicks, drags, arrow keys, the refresh button's place, the edge pictures,
// and the slide list's changes.
#include <QMouseEvent>

#include "devices/swiper_box.h"
#include "tool_gui_support.h"
#include "uikit/button.h"

using namespace vaultora_test;

namespace {

// Every slide gets this fixed width. The gap, drag and centring arithmetic below is built on it.
constexpr int kSlideWidth = 428;

// A scene page holding one carousel 380 pixels high. It records every select notice of the slide
// row, so tests can tell which changes send one and which select silently.
class CarouselPage : public SceneView {
  public:
    CarouselPage() : swiper(new SwiperBox) {
        SetBkColor("page");
        swiper->SetFixedHeight(380);
        Add(swiper);
        swiper->GetWrapper()->AttachEvent(ui::kEventSelect, [this](const ui::EventArgs& args) {
            // wParam carries the new index and lParam the previous one. The first automatic
            // selection is recorded as {0, -1}.
            selects.emplace_back(int(args.wParam), int(args.lParam));
            return true;
        });
    }
    void ResetView() override {}

    SwiperSlide* AddSlide(const QString& colour) {
        auto* slide = NewSlide(colour);
        swiper->Add(slide);
        return slide;
    }
    // Static so that tests can make slides that are not yet in the carousel, for AddAt. Each slide
    // is 428 by 300 with rounded corners.
    static SwiperSlide* NewSlide(const QString& colour) {
        auto* slide = new SwiperSlide;
        slide->SetBkColor(colour);
        slide->SetBorderRound(QSize(14, 14));
        slide->SetFixedWidth(kSlideWidth);
        slide->SetFixedHeight(300);
        slide->SetSelectedStateImage("../public/devborder.png");
        slide->SetMouseEnabled(false);
        return slide;
    }

    SwiperBox* swiper;
    std::vector<std::pair<int, int>> selects;  // new index, previous index
};

// False when the index has no item or the item is not an Option.
bool BulletSelected(SwiperBox* swiper, int index) {
    auto* bullet = dynamic_cast<ui::Option*>(swiper->GetBulletBar()->GetItemAt(index));
    return bullet && bullet->IsSelected();
}

// The dot of index is selected and no other.
bool OnlyBulletSelected(SwiperBox* swiper, int index) {
    // Fails as soon as any dot's state differs from whether it is the wanted index.
    for (int i = 0; i < swiper->GetBulletBar()->GetCount(); ++i) {
        if (BulletSelected(swiper, i) != (i == index)) return false;
    }
    // After the loop, an index past the last dot still fails even when no dot is selected.
    return index < swiper->GetBulletBar()->GetCount();
}

// Where a slide is drawn now, in the row's coordinates.
QRect Drawn(SwiperWrapper* row, int index) {
    // SlideRect is in the row's content coordinates, so the scroll position is taken off. For
    // example, a slide at x 448 with the row scrolled to 300 is drawn at 148.
    return row->SlideRect(index).translated(-row->GetScrollPos(), 0);
}

// A point inside a slide's part that shows in the row.
QPoint InView(SwiperWrapper* row, int index) {
    // Intersecting with the row keeps the point on the visible part of a slide that is partly
    // scrolled out.
    const QRect shown = Drawn(row, index).intersected(row->rect());
    return shown.center();
}

// The scroll position that puts the slide's centre on the row's centre, x + w/2 - rowWidth/2,
// doubled so it is rounded only once. For a slide at x 448 in an 800-wide row: (896 + 428 - 800) /
// 2 = 262.
int Centring(SwiperWrapper* row, int index) {
    const QRect r = row->SlideRect(index);
    return (2 * r.x() + r.width() - row->width()) / 2;
}

void Send(QWidget* to, QEvent::Type type, QPoint at) {
    // During a press or a move the left button is reported as held, and after the release none is.
    // A move names no button of its own.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, to->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

// A drag by hand: press, a few moves, release.
void Drag(QWidget* row, QPoint from, QPoint to) {
    Send(row, QEvent::MouseButtonPress, from);
    // Four even moves, the last one landing on the release point, so the row sees a drag and not a
    // jump.
    for (int step = 1; step <= 4; ++step) {
        Send(row, QEvent::MouseMove, from + (to - from) * step / 4);
    }
    Send(row, QEvent::MouseButtonRelease, to);
}

class Carousel : public ToolTest {
  protected:
    // Each test gets a fresh page pushed after the device list, and row points at that page's
    // slide row.
    void SetUp() override {
        Registry().SetDisclaimer();
        Start();
        page = new CarouselPage;
        Main()->GetDeviceView()->ShowNext(page);
        row = page->swiper->GetWrapper();
    }
    CarouselPage* page = nullptr;
    SwiperWrapper* row = nullptr;
};

}  // namespace

TEST_F(Carousel, EmptyThenOneThenThreeSlides) {
    SwiperBox* swiper = page->swiper;
    ui::Button* refresh = swiper->GetRefreshButton();
    EXPECT_EQ(swiper->GetCurrentIndex(), -1);
    EXPECT_EQ(swiper->GetCount(), 0);
    EXPECT_FALSE(swiper->GetBulletBar()->IsVisible());
    EXPECT_NEAR(refresh->geometry().center().x(), swiper->width() / 2, 1) << "centred";
    // With no slides, neither a drag nor a click has anything to select, and the index stays -1.
    Drag(row, QPoint(400, 150), QPoint(100, 150));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(400, 150));
    EXPECT_EQ(swiper->GetCurrentIndex(), -1) << "nothing to drag or click";

    // The first slide is selected by itself, with a notice, and is centred.
    page->AddSlide("accent");
    EXPECT_EQ(swiper->GetCurrentIndex(), 0);
    EXPECT_EQ(page->selects, (std::vector<std::pair<int, int>>{{0, -1}}));
    EXPECT_TRUE(BulletSelected(swiper, 0));
    EXPECT_FALSE(swiper->GetBulletBar()->IsVisible()) << "one slide: no dots";
    EXPECT_EQ(row->GetScrollPos(), Centring(row, 0));

    page->AddSlide("warn");
    page->AddSlide("secondary");
    EXPECT_EQ(swiper->GetCount(), 3);
    EXPECT_EQ(swiper->GetCurrentIndex(), 0);
    EXPECT_EQ(page->selects.size(), 1u)
        << "adding to a carousel with a current slide selects nothing";
    EXPECT_TRUE(swiper->GetBulletBar()->IsVisible());
    const QRect bar = swiper->GetBulletBar()->geometry();
    // The refresh button moves from the centre to 32 pixels right of the dots once they are shown.
    EXPECT_EQ(refresh->geometry().left(), bar.x() + bar.width() + 32) << "beside the dots";
    EXPECT_EQ(row->SlideRect(1).x() - (row->SlideRect(0).x() + kSlideWidth), 20) << "gap";
    EXPECT_FALSE(row->IsPrevIndicatorShown());
    EXPECT_TRUE(row->IsNextIndicatorShown()) << "more slides to the right";
    Shoot(Main(), "vaultora_carousel_first_of_three.png");
}

TEST_F(Carousel, ClicksKeysAndDotsSelect) {
    SwiperBox* swiper = page->swiper;
    for (const char* colour : {"accent", "warn", "secondary"}) page->AddSlide(colour);
    page->selects.clear();

    QTest::mouseClick(row, Qt::LeftButton, {}, InView(row, 1));
    EXPECT_EQ(swiper->GetCurrentIndex(), 1);
    EXPECT_EQ(page->selects, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_TRUE(BulletSelected(swiper, 1));
    EXPECT_EQ(row->GetScrollPos(), Centring(row, 1)) << "animated to the centre";
    EXPECT_TRUE(row->IsPrevIndicatorShown());
    EXPECT_TRUE(row->IsNextIndicatorShown());
    Shoot(Main(), "vaultora_carousel_middle_of_three.png");

    // A click on the current slide, and one 6 pixels left of slide 1 (inside the 20-pixel gap),
    // change nothing and send no notice.
    QTest::mouseClick(row, Qt::LeftButton, {}, InView(row, 1));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(Drawn(row, 1).x() - 6, 150));
    EXPECT_EQ(page->selects.size(), 1u) << "the current slide, or the gap between slides";

    // Arrow keys stop at the ends. The notices are counted as the click to 1, Right to 2, Left to
    // 1 and Left to 0: four in all, with no notice for the two key presses that hit an end.
    QTest::keyClick(row, Qt::Key_Right);
    EXPECT_EQ(swiper->GetCurrentIndex(), 2);
    EXPECT_FALSE(row->IsNextIndicatorShown());
    QTest::keyClick(row, Qt::Key_Right);
    EXPECT_EQ(swiper->GetCurrentIndex(), 2) << "the last stays";
    QTest::keyClick(row, Qt::Key_Left);
    QTest::keyClick(row, Qt::Key_Left);
    QTest::keyClick(row, Qt::Key_Left);
    EXPECT_EQ(swiper->GetCurrentIndex(), 0) << "the first stays";
    EXPECT_EQ(page->selects.size(), 4u);

    // Clicking a dot selects its slide, and the dots follow it.
    Click(dynamic_cast<ui::Control*>(swiper->GetBulletBar()->GetItemAt(2)));
    EXPECT_EQ(swiper->GetCurrentIndex(), 2);
    EXPECT_TRUE(BulletSelected(swiper, 2));
    EXPECT_FALSE(BulletSelected(swiper, 0));
}

TEST_F(Carousel, DragsStopAtTheEndsAndSettleOnTheSlideAtTheCentre) {
    SwiperBox* swiper = page->swiper;
    for (const char* colour : {"accent", "warn", "secondary"}) page->AddSlide(colour);
    int min = 0, max = 0;
    // The range runs from the first slide centred to the last slide centred.
    ASSERT_TRUE(row->GetScrollRange(&min, &max));
    EXPECT_EQ(min, Centring(row, 0));
    EXPECT_EQ(max, Centring(row, 2));

    // Far to the left: the row stops with the last slide in the centre.
    const QPoint middle(row->width() / 2, 150);
    // 3000 pixels is far past the range, so the scroll position is clamped at max.
    Drag(row, middle, middle - QPoint(3000, 0));
    EXPECT_EQ(row->GetScrollPos(), max);
    EXPECT_EQ(swiper->GetCurrentIndex(), 2);

    // Half a slide and a bit back: the middle slide is under the centre line.
    Drag(row, middle, middle + QPoint(kSlideWidth / 2 + 40, 0));
    EXPECT_EQ(swiper->GetCurrentIndex(), 1);
    EXPECT_EQ(row->GetScrollPos(), Centring(row, 1));

    // A drag that ends in the gap counts half of it to each neighbour.
    const int edge = row->SlideRect(1).x() - 10;  // the last point that belongs to slide 0
    // The drag shifts the row so the centre line, now at scroll + width/2, lands exactly on edge.
    Drag(row, middle, middle + QPoint(row->GetScrollPos() + row->width() / 2 - edge, 0));
    EXPECT_EQ(swiper->GetCurrentIndex(), 0);
}

TEST_F(Carousel, RemovalsAndInsertionsKeepASensibleSelectionWithoutNotice) {
    SwiperBox* swiper = page->swiper;
    std::vector<SwiperSlide*> slides;
    for (const char* colour : {"accent", "warn", "secondary"})
        slides.push_back(page->AddSlide(colour));
    // Starting from the last slide, with the notices cleared, shows that none of the changes below
    // send one.
    swiper->GetWrapper()->SelectItem(2, false, true);
    page->selects.clear();

    // Removing the current last slide moves the selection to the one before it.
    ASSERT_TRUE(swiper->RemoveAt(2));
    EXPECT_EQ(swiper->GetCurrentIndex(), 1) << "the current last slide gone: the one before";
    EXPECT_EQ(swiper->GetCount(), 2);
    EXPECT_EQ(swiper->GetBulletBar()->GetCount(), 2);
    EXPECT_TRUE(OnlyBulletSelected(swiper, 1)) << "the dots follow the current slide";

    // Removing slide 0 keeps the same slide current, now at index 0.
    ASSERT_TRUE(swiper->Remove(slides[0]));
    EXPECT_EQ(swiper->GetCurrentIndex(), 0);
    EXPECT_TRUE(OnlyBulletSelected(swiper, 0));
    EXPECT_EQ(swiper->GetItemAt(0), slides[1]) << "the same slide, at its new place";
    // A slide no longer in the row, an index out of range and a null slide are all refused with
    // false.
    EXPECT_FALSE(swiper->Remove(slides[0])) << "not in the row any more";
    EXPECT_FALSE(swiper->RemoveAt(5));
    EXPECT_FALSE(swiper->Add(nullptr));
    EXPECT_TRUE(page->selects.empty());

    // An empty carousel has no current slide.
    swiper->RemoveAll();
    EXPECT_EQ(swiper->GetCurrentIndex(), -1);
    EXPECT_EQ(swiper->GetCount(), 0);
    // Inserting into an empty carousel selects the new slide, but without a notice.
    ASSERT_TRUE(swiper->AddAt(CarouselPage::NewSlide("accent"), 0));
    EXPECT_EQ(swiper->GetCurrentIndex(), 0);
    EXPECT_TRUE(page->selects.empty()) << "an insertion selects without notice";
    EXPECT_TRUE(OnlyBulletSelected(swiper, 0)) << "the dot follows all the same";
    // Inserting before the current slide moves its index from 0 to 1, again silently.
    ASSERT_TRUE(swiper->AddAt(CarouselPage::NewSlide("warn"), 0));
    EXPECT_EQ(swiper->GetCurrentIndex(), 1) << "the same slide, moved on";
    EXPECT_TRUE(OnlyBulletSelected(swiper, 1));
    EXPECT_TRUE(page->selects.empty());
}

// Slides farther than 730 pixels beyond the view let their pictures go, and
// take them again as they come near.
TEST_F(Carousel, OnlySlidesNearTheViewHoldTheirPictures) {
    SwiperBox* swiper = page->swiper;
    std::vector<ui::Control*> pictures;
    // Eight slides with one picture each, so that from any end some slides lie beyond the margin.
    for (int i = 0; i < 8; ++i) {
        SwiperSlide* slide = CarouselPage::NewSlide(i % 2 ? "accent" : "warn");
        auto* picture = new ui::Control;
        picture->SetWidthSpec(ui::SizeSpec::Auto());
        picture->SetHeightSpec(ui::SizeSpec::Auto());
        picture->SetHAlign(ui::HAlign::kCenter);
        picture->SetBkImage("public/Veltro_Astera.png");
        slide->Add(picture);
        swiper->Add(slide);
        pictures.push_back(picture);
    }
    // Each picture must be loaded exactly when its slide overlaps the view widened by the margin.
    // far > 0 makes sure each check also covers a picture that is let go.
    auto expectNearOnesLoaded = [&](const char* where) {
        SCOPED_TRACE(where);
        // The visible part in content coordinates is the row's rect shifted by the scroll
        // position, then widened by the margin on both sides.
        const QRect view = row->rect()
                               .translated(row->GetScrollPos(), 0)
                               .adjusted(-SwiperWrapper::kImageCacheMargin, 0,
                                         SwiperWrapper::kImageCacheMargin, 0);
        int far = 0;
        for (int i = 0; i < 8; ++i) {
            const bool near = row->SlideRect(i).intersects(view);
            far += !near;
            EXPECT_EQ(pictures[i]->IsImageCacheLoaded(), near) << i;
        }
        EXPECT_GT(far, 0) << "the row reaches beyond the margin";
    };
    // The third-argument form of SelectItem is expected to put the slide at the centre, which the
    // ASSERT checks before the pictures are.
    row->SelectItem(3, false, true);
    ASSERT_EQ(row->GetScrollPos(), Centring(row, 3));
    expectNearOnesLoaded("third");
    // Jumping to the last slide leaves slide 0 far away, so its picture must be released.
    row->SelectItem(7, false, true);
    expectNearOnesLoaded("last");
    EXPECT_FALSE(pictures[0]->IsImageCacheLoaded());
    // Coming back to the start loads slide 0's picture again and lets slide 7's go.
    row->SelectItem(0, false, true);
    expectNearOnesLoaded("first");
    EXPECT_TRUE(pictures[0]->IsImageCacheLoaded());
    EXPECT_FALSE(pictures[7]->IsImageCacheLoaded());
    // A layout pass measures the far ones without their pictures.
    row->Relayout();
    expectNearOnesLoaded("laid out again");
}
