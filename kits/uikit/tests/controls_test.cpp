// The kit on Qt's offscreen platform: a form from the test skin, driven by
// mouse and keys as a user would, and grabbed as a picture.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "kit_test_support.h"
#include "uikit/box.h"
#include "uikit/builder.h"
#include "uikit/button.h"
#include "uikit/checkbox.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "uikit/progress.h"
#include "uikit/rich_edit.h"
#include "uikit/scrollable_box.h"
#include "uikit/task.h"
#include "uikit/window_impl_base.h"

using namespace ui;

namespace {

// A form from the test skin that counts InitWindow and OnClosing calls, so tests can check each
// one runs once.
class TestForm : public WindowImplBase {
  public:
    QString GetWindowClassName() const override { return "Test"; }
    QString GetSkinFolder() const override { return "form"; }
    QString GetSkinFile() const override { return "test.xml"; }
    int inits = 0;
    int closings = 0;

  protected:
    void InitWindow() override {
        WindowImplBase::InitWindow();
        ++inits;
    }
    void OnClosing() override { ++closings; }
};

class KitForm : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory makes a Label for the "Widget" tag and nothing for any other tag.
        ASSERT_TRUE(StartTestSkin("lang/en_US", [](const QString& tag) -> Control* {
            if (tag == "Widget") return new Label;
            return nullptr;
        }));
        form = new TestForm;
        ASSERT_TRUE(form->Create("Kit test"));
        form->ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    void TearDown() override {
        if (form) form->close();
        // Delivers deferred deletes so a window closed with WA_DeleteOnClose is gone before the
        // next test. The QPointer then reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Restores instant animations for the next test, since some tests turn them off.
        GlobalManager::Instance().SetAnimationsInstant(true);
    }
    template <typename T>
    T* Find(const QString& name) {
        return dynamic_cast<T*>(form->FindControl(name));
    }
    // A left click at the control's centre, in the control's own coordinates.
    void Click(Control* c) { QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center()); }

    QPointer<TestForm> form;
};

}  // namespace

TEST_F(KitForm, BuildsTheFormAndFindsControlsByName) {
    EXPECT_EQ(form->inits, 1);
    EXPECT_EQ(form->objectName(), "Test");
    EXPECT_EQ(form->GetShadow(), QMargins(6, 6, 6, 6));
    // A 400x300 client plus a shadow of 6 on each side.
    EXPECT_EQ(form->size(), QSize(412, 312));
    EXPECT_TRUE(Find<RichEdit>("passwd"));
    EXPECT_TRUE(Find<Option>("opt_b"));
    EXPECT_TRUE(Find<Progress>("ProgressCtrl"));
    EXPECT_TRUE(Find<Label>("custom")) << "the factory made the unknown tag";
    EXPECT_FALSE(form->FindControl("nothing"));
    auto* content = Find<Box>("content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->FindSubControl("btn_next"), form->FindControl("btn_next"));
    // The title lies outside the content box, so only the window-wide search finds it.
    EXPECT_FALSE(content->FindSubControl("title")) << "only inside the subtree";
    // A class gives the base, the element's own attributes win.
    auto* pwd = Find<RichEdit>("passwd");
    EXPECT_TRUE(pwd->IsPassword());
    EXPECT_EQ(pwd->GetMaxChars(), 16);
    EXPECT_EQ(pwd->width(), 200);
}

TEST_F(KitForm, LaysOutStackedAutoAndFloatingControls) {
    auto* title = Find<Label>("title");
    EXPECT_EQ(title->width(), title->EstimateSize(QSize(400, 40)).width());
    EXPECT_EQ(title->GetPos().left(), 6 + 8);  // shadow + padding
    auto* prev = Find<Button>("btn_prev");
    auto* next = Find<Button>("btn_next");
    EXPECT_EQ(prev->size(), QSize(100, 30));
    // right() is inclusive, hence the -1 when measuring the 10-pixel gap.
    EXPECT_EQ(next->GetPos().left() - prev->GetPos().right() - 1, 10);
    EXPECT_EQ(next->GetPos().right(), 6 + 400 - 16 - 1);  // right-packed by the spacer
    // The overlay floats at the bottom right with its margin.
    auto* overlay = Find<Box>("overlay");
    overlay->SetVisible(true);
    // Example: x is 6+400-10-120, which is 276, and y is 6+300-10-60, which is 236.
    EXPECT_EQ(overlay->GetPos(), QRect(6 + 400 - 10 - 120, 6 + 300 - 10 - 60, 120, 60));
    // Hiding a stacked control pulls the ones below it up.
    auto* info = Find<Label>("lbl_info");
    int before = Find<Control>("dot")->GetPos().top();
    info->SetVisible(false);
    // The dot moves up by the hidden label's height plus the 8 between them.
    EXPECT_EQ(Find<Control>("dot")->GetPos().top(), before - info->height() - 8);
    EXPECT_EQ(Find<Control>("dot")->size(), QSize(8, 8)) << "auto size from its picture";
}

TEST_F(KitForm, ClicksBubbleUpUntilAHandlerStopsThem) {
    QStringList atRoot;
    form->GetRoot()->AttachBubbledEvent(kEventClick, [&](const EventArgs& e) {
        atRoot << e.sender->GetName();
        return true;
    });
    Click(Find<Button>("btn_prev"));
    // With no handler of its own, the click bubbles to the root, carrying the button as sender.
    EXPECT_EQ(atRoot, QStringList{"btn_prev"});

    int own = 0;
    Find<Button>("btn_prev")->AttachClick([&](const EventArgs&) {
        ++own;
        return false;  // handled here
    });
    Click(Find<Button>("btn_prev"));
    EXPECT_EQ(own, 1);
    // The root saw no second click because the button's handler returned false.
    EXPECT_EQ(atRoot.size(), 1);

    Click(Find<Button>("btn_next"));  // disabled at load
    EXPECT_EQ(atRoot.size(), 1);
    // A space key press on the button also counts as a click.
    QTest::keyClick(Find<Button>("btn_prev"), Qt::Key_Space);  // keyboard click
    EXPECT_EQ(own, 2);
}

TEST_F(KitForm, SkinRulesAndGroupsFollowSelection) {
    auto* agree = Find<CheckBox>("cbx_agree");
    auto* next = Find<Button>("btn_next");
    int selects = 0;
    int unselects = 0;
    agree->AttachSelect([&](const EventArgs&) { return ++selects, true; });
    agree->AttachUnSelect([&](const EventArgs&) { return ++unselects, true; });
    Click(agree);
    EXPECT_TRUE(agree->IsSelected());
    EXPECT_TRUE(next->IsEnabled());
    Click(agree);
    EXPECT_FALSE(next->IsEnabled());
    agree->Selected(true, false);  // no event: the rule does not run
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(unselects, 1);

    auto* a = Find<Option>("opt_a");
    auto* b = Find<Option>("opt_b");
    EXPECT_TRUE(a->IsSelected());
    Click(b);
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(a->IsSelected());
    Click(b);  // a selected option stays selected
    EXPECT_TRUE(b->IsSelected());
}

TEST_F(KitForm, TypingIntoThePasswordBox) {
    auto* pwd = Find<RichEdit>("passwd");
    QStringList events;
    qint64 lastChar = 0;
    // kEventAll receives every event type, so the handler filters on sender and type itself.
    form->GetRoot()->AttachBubbledEvent(kEventAll, [&](const EventArgs& e) {
        if (e.sender != pwd) return true;
        if (e.type == kEventReturn) events << "return";
        if (e.type == kEventKillFocus) events << "killfocus";
        if (e.type == kEventChar) lastChar = e.wParam;
        return true;
    });
    pwd->SetFocus();
    // 21 characters are typed and the 16-character limit keeps the first 16.
    QTest::keyClicks(pwd->Editor(), "abcdefghijklmnopqrstu");
    EXPECT_EQ(pwd->GetText(), "abcdefghijklmnop") << "at most 16 characters";
    EXPECT_EQ(lastChar, 'u') << "every typed character is raised, kept or not";
    // While masked, the display shows 16 copies of a single echo character.
    EXPECT_EQ(pwd->Editor()->displayText(), QString(16, pwd->Editor()->displayText().at(0)));
    pwd->SetPassword(false);
    EXPECT_EQ(pwd->Editor()->displayText(), "abcdefghijklmnop");
    QTest::keyClick(pwd->Editor(), Qt::Key_Return);
    QTest::keyClick(pwd->Editor(), Qt::Key_Escape);
    EXPECT_EQ(lastChar, 0x1B);
    // Escape raises a character event of 0x1B, not a return event.
    EXPECT_EQ(events, QStringList{"return"});
    Find<Button>("btn_prev")->setFocus();
    EXPECT_EQ(events, (QStringList{"return", "killfocus"}));
    pwd->SetText(QString::fromUtf8("密码"));
    EXPECT_EQ(pwd->GetUtf8Text(), QByteArray("\xE5\xAF\x86\xE7\xA0\x81"));
}

// A password is cleared, not edited away: no event, no undo step that would
// bring it back, and the box as it was for the next entry.
TEST_F(KitForm, ClearingASecretLeavesAnEmptyBoxAsItWas) {
    auto* pwd = Find<RichEdit>("passwd");
    int changes = 0;
    form->GetRoot()->AttachBubbledEvent(kEventAll, [&](const EventArgs& e) {
        if (e.sender == pwd && e.type == kEventTextChange) ++changes;
        return true;
    });
    // The same clear is checked with the box masked and then unmasked.
    for (bool masked : {true, false}) {
        SCOPED_TRACE(masked);
        pwd->SetPassword(masked);
        QTest::keyClicks(pwd->Editor(), "hunter2");
        // Backspace leaves "hunter" in the box along with undo steps for it.
        QTest::keyClick(pwd->Editor(), Qt::Key_Backspace);
        changes = 0;
        pwd->ClearSecret();
        EXPECT_EQ(pwd->GetText(), "");
        EXPECT_EQ(pwd->Editor()->displayText(), "");
        EXPECT_EQ(changes, 0);
        // ClearSecret leaves no undo step behind.
        EXPECT_FALSE(pwd->Editor()->isUndoAvailable());
        pwd->Editor()->undo();
        EXPECT_EQ(pwd->GetText(), "") << "undo brings nothing back";
        EXPECT_EQ(pwd->IsPassword(), masked);
        EXPECT_EQ(pwd->GetMaxChars(), 16);
        // 17 characters are typed and 16 are kept, so the original maximum length is back in
        // force.
        QTest::keyClicks(pwd->Editor(), "abcdefghijklmnopq");
        EXPECT_EQ(pwd->GetText(), "abcdefghijklmnop");
        pwd->ClearSecret();
    }
}

TEST_F(KitForm, AControlRemovedInItsOwnClickDiesAfterTheEvent) {
    auto* prev = Find<Button>("btn_prev");
    QPointer<Button> watch(prev);
    bool aliveInHandler = false;
    prev->AttachClick([&](const EventArgs& e) {
        // The button is removed inside its own click handler and must survive until the event
        // ends.
        e.sender->GetParentBox()->Remove(e.sender);
        aliveInHandler = !watch.isNull();
        return true;
    });
    Click(prev);
    EXPECT_TRUE(aliveInHandler);
    EXPECT_FALSE(form->FindControl("btn_prev"));
    // Only once deferred deletes are delivered is the removed button destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(KitForm, LanguageSwitchChangesTextsGivenById) {
    auto* title = Find<Label>("title");
    auto* info = Find<Label>("lbl_info");
    EXPECT_EQ(title->GetText(), "Kit test");
    int widthBefore = title->width();
    // Controls whose text is given by id change text; lbl_info's plain text stays as it was.
    EXPECT_TRUE(GlobalManager::Instance().ReloadLanguage("resources/lang/zh_CN"));
    EXPECT_EQ(title->GetText(), QString::fromUtf8("测试"));
    EXPECT_NE(title->width(), widthBefore) << "auto width follows the text";
    EXPECT_EQ(Find<Button>("btn_next")->GetText(), QString::fromUtf8("下一步"));
    EXPECT_EQ(info->GetText(), "plain text");
    // A language that cannot be loaded fails and leaves no texts. GetText then returns the id
    // itself.
    EXPECT_FALSE(GlobalManager::Instance().ReloadLanguage("resources/lang/fr_FR"));
    EXPECT_FALSE(GlobalManager::Instance().HasTexts());
    EXPECT_EQ(GlobalManager::Instance().GetText("STRID_NEXT"), "STRID_NEXT");
    // Backslash separators are accepted in the path too.
    EXPECT_TRUE(GlobalManager::Instance().ReloadLanguage("resources\\lang\\en_US"));
    EXPECT_EQ(GlobalManager::Instance().GetText("STRID_TWO"), "line one\nline two");
}

TEST_F(KitForm, AnimatedPicturePlaysOnceAndSaysSo) {
    auto* anim = Find<Control>("anim");
    int ends = 0;
    anim->AttachEvent(kEventPlayEnd, [&](const EventArgs&) { return ++ends, true; });
    EXPECT_EQ(anim->size(), QSize(16, 16));
    EXPECT_FALSE(anim->IsGifPlaying()) << "autoplay off";
    anim->StartGifPlay();
    // With instant animations, playing ends at once and still raises kEventPlayEnd.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends == 1; }));
    // Real timing, so the second play is seen running before it ends.
    GlobalManager::Instance().SetAnimationsInstant(false);
    anim->StartGifPlay();
    EXPECT_TRUE(anim->IsGifPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends == 2; }));
    EXPECT_FALSE(anim->IsGifPlaying());
}

TEST_F(KitForm, FadesEndVisibleOrHidden) {
    auto* overlay = Find<Box>("overlay");
    overlay->SetFadeVisible(true);  // instant in tests
    EXPECT_TRUE(overlay->isVisible());
    GlobalManager::Instance().SetAnimationsInstant(false);
    overlay->SetFadeVisible(false);
    EXPECT_TRUE(overlay->graphicsEffect()) << "fading out";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->graphicsEffect(); }));
    EXPECT_FALSE(overlay->IsVisible());
    overlay->SetFadeVisible(true);
    overlay->SetFadeVisible(false);  // ends the fade-in at once and fades out
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->graphicsEffect(); }));
    EXPECT_FALSE(overlay->IsVisible());
}

TEST_F(KitForm, HoverAndLeaveReachHandlers) {
    auto* dot = Find<Control>("dot");
    QStringList seen;
    dot->AttachEvent(kEventMouseHover, [&](const EventArgs&) { return seen << "hover", true; });
    dot->AttachEvent(kEventMouseLeave, [&](const EventArgs&) { return seen << "leave", true; });
    QEvent enter(QEvent::Enter);
    // Enter and Leave are sent directly, because the offscreen platform has no real cursor.
    QCoreApplication::sendEvent(dot, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(dot, &leave);
    EXPECT_EQ(seen, (QStringList{"hover", "leave"}));
}

TEST_F(KitForm, ProgressKeepsItsRange) {
    auto* p = Find<Progress>("ProgressCtrl");
    EXPECT_EQ(p->GetMaxValue(), 200);
    std::vector<qint64> values;
    p->AttachEvent(kEventValueChange,
                   [&](const EventArgs& e) { return values.push_back(e.wParam), true; });
    p->SetValue(50);
    p->SetValue(500);
    p->SetValue(500);
    p->SetRange(0, 100);
    // 500 is clamped to the maximum of 200 and reported. The second 500 changes nothing, so no
    // event fires. SetRange then pulls the value down to 100 without an event.
    EXPECT_EQ(values, (std::vector<qint64>{50, 200}));
    EXPECT_EQ(p->GetValue(), 100);
    p->SetText("100%");
    EXPECT_EQ(p->GetText(), "100%");
}

TEST_F(KitForm, BuiltInButtonsMinimiseAndClose) {
    int closeEvents = 0;
    form->AttachWindowClose([&](const EventArgs& e) {
        EXPECT_EQ(e.type, kEventWindowClose);
        return ++closeEvents, true;
    });
    // The minbtn and closebtn clicks are handled by WindowImplBase::InitWindow.
    Click(Find<Button>("minbtn"));
    EXPECT_TRUE(form->isMinimized());
    form->BringToFront();
    EXPECT_FALSE(form->isMinimized());
    Click(Find<Button>("closebtn"));
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(form->closings, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull()) << "a closed window is destroyed";
}

TEST_F(KitForm, CaptionDragsTheWindowAndWorkersMayCloseIt) {
    QPoint start = form->pos();
    QPoint inCaption = Find<Label>("title")->GetPos().center();
    QPoint global = form->mapToGlobal(inCaption);
    QMouseEvent press(QEvent::MouseButtonPress, inCaption, global, Qt::LeftButton, Qt::LeftButton,
                      {});
    QCoreApplication::sendEvent(Find<Label>("title"), &press);  // labels pass presses on
    QMouseEvent move(QEvent::MouseMove, inCaption + QPoint(30, 20), global + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, {});
    // The window follows the cursor, so it ends moved by the same 30,20.
    QCoreApplication::sendEvent(form, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, inCaption, global, Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(form, &release);
    EXPECT_EQ(form->pos(), start + QPoint(30, 20));

    QPoint below = Find<Control>("dot")->GetPos().center();  // outside the 40-pixel caption
    QMouseEvent press2(QEvent::MouseButtonPress, below, form->mapToGlobal(below), Qt::LeftButton,
                       Qt::LeftButton, {});
    QCoreApplication::sendEvent(form, &press2);
    QCoreApplication::sendEvent(form, &move);
    // A press outside the caption starts no drag, so the move leaves the window where it was.
    EXPECT_EQ(form->pos(), start + QPoint(30, 20));
    QCoreApplication::sendEvent(form, &release);

    int closes = 0;
    form->AttachWindowClose([&](const EventArgs&) { return ++closes, true; });
    TestForm* w = form;
    // PostClose is called from a pool thread; the close itself runs later on the UI thread.
    Task::Run([w] { w->PostClose(); }).Wait();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closes == 1; }));
}

TEST_F(KitForm, FindsTheControlUnderAPoint) {
    auto* prev = Find<Button>("btn_prev");
    EXPECT_EQ(form->FindControl(prev->GetPos().center()), prev);
    EXPECT_EQ(form->FindControl(QPoint(1, 1)), nullptr) << "the shadow is no control";
}

TEST_F(KitForm, WindowGrabLooksAsDrawn) {
    QImage shot = form->grab().toImage();
    ASSERT_TRUE(shot.save(ScreenshotPath("uikit_test_form.png")));
    auto* prev = Find<Button>("btn_prev");
    QPoint inButton = prev->GetPos().topLeft() + QPoint(3, 3);
    // Three pixels inside the button's corner, so the pixel is the button's fill and not its edge.
    EXPECT_EQ(QColor(shot.pixel(inButton)), QColor(0x2f, 0x80, 0xed)) << "class colour";
    QPoint inDot = Find<Control>("dot")->GetPos().topLeft() + QPoint(0, 3);
    EXPECT_EQ(QColor(shot.pixel(inDot)), QColor(0x2f, 0x80, 0xed)) << "picture from the archive";
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "outside the shadow";
    // The middle of the client area is white.
    EXPECT_EQ(QColor(shot.pixel(200, 150)), QColor(Qt::white));
}

TEST(KitScroll, WheelAndPositionStayInTheRange) {
    ASSERT_TRUE(StartTestSkin());
    ScrollableBox box;
    box.SetChildMargin(10);
    for (int i = 0; i < 5; ++i) {
        auto* c = new Control;
        c->SetFixedHeight(100);
        box.Add(c);
    }
    box.resize(200, 150);
    box.show();
    // Five controls 100 high with four gaps of 10 make 540. Against a 150-pixel-high box that
    // gives a range of 390.
    EXPECT_EQ(box.GetScrollRange(), QSize(0, 540 - 150));
    int changes = 0;
    box.AttachEvent(kEventScrollChange, [&](const EventArgs&) { return ++changes, true; });
    QWheelEvent down(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&box, &down);
    EXPECT_EQ(box.GetScrollPos(), QPoint(0, 60));
    // Item 1 starts at 110 and is shifted up by the 60-pixel scroll.
    EXPECT_EQ(box.GetItemAt(1)->y(), 110 - 60);
    box.SetScrollPos(QPoint(0, 10000));
    EXPECT_EQ(box.GetScrollPos(), QPoint(0, 390));
    box.SetScrollPos(QPoint(0, -5));
    EXPECT_EQ(box.GetScrollPos(), QPoint(0, 0));
    // Three changes: the wheel, the clamp to 390 and the clamp to 0.
    EXPECT_EQ(changes, 3);
    box.RemoveAt(4);
    box.RemoveAt(3);
    // Three items remain: 300 plus two gaps of 10 makes 320.
    EXPECT_EQ(box.GetScrollRange(), QSize(0, 320 - 150));
}

TEST(KitBuilder, MalformedOrMissingFormsAreRefused) {
    ASSERT_TRUE(StartTestSkin());
    Box box;
    EXPECT_FALSE(FillBoxFromForm(&box, "form/none.xml"));
    // Mismatched tags make the form refused.
    EXPECT_FALSE(FillBoxFromXml(&box, "<VBox><Label name='a'></VBox>"));
    Box ok;
    EXPECT_TRUE(
        FillBoxFromXml(&ok, "<HBox childmargin='4'><Label name='a' text='x'/><Unknown/></HBox>"));
    EXPECT_EQ(ok.GetLayoutKind(), LayoutKind::kHorizontal);
    // The unknown tag adds nothing, so only the Label is counted.
    EXPECT_EQ(ok.GetCount(), 1);
}

TEST(KitPictures, AHeldPictureGoesWithItsLastHolder) {
    ASSERT_TRUE(StartTestSkin());
    GlobalManager& gm = GlobalManager::Instance();
    const QString dot = "resources/themes/default/public/dot.xpm";
    std::weak_ptr<const QPixmap> seen;
    {
        auto first = gm.HoldPixmap(dot);
        // While a holder exists, the same shared pixmap is returned.
        EXPECT_EQ(gm.HoldPixmap(dot), first) << "decoded once while held";
        EXPECT_FALSE(first->isNull());
        seen = first;
    }
    // The pixmap is released once its last holder is gone.
    EXPECT_TRUE(seen.expired());

    // A control in a box holds its background picture while it is loaded.
    Box box;
    auto* picture = new Control;
    picture->SetBkImage("public/dot.xpm");
    box.Add(picture);
    box.InvokeLoadImageCache();
    EXPECT_TRUE(picture->IsImageCacheLoaded());
    seen = gm.HoldPixmap(dot);
    const QSize size = picture->EstimateSize(QSize(100, 100));
    EXPECT_FALSE(size.isEmpty());
    box.UnLoadImageCache();
    EXPECT_FALSE(picture->IsImageCacheLoaded());
    EXPECT_TRUE(seen.expired()) << "let go by its last holder";
    // The size measured after unloading equals the size measured with the picture loaded.
    EXPECT_EQ(picture->EstimateSize(QSize(100, 100)), size) << "measured without the picture";
    EXPECT_FALSE(picture->IsImageCacheLoaded());

    // A picture the kit keeps stays.
    gm.LoadPixmap(dot);
    seen = gm.HoldPixmap(dot);
    EXPECT_FALSE(seen.expired());
}
