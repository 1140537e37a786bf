// The real pickers: a page's query for a folder or a file, answered on a
// worker, opens the dialog on the GUI thread; the user's choice (typed into
// the dialog here) comes back in the reply.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "helpers/fake_plugin_router.h"
#include "testsupport/gui_test.h"
#include "testsupport/x_input.h"

namespace routertest {
namespace {

namespace fs = std::filesystem;

class RealPickers : public FakePluginRouter {
  protected:
    RealPickers() : FakePluginRouter(true, App::Widgets) {}

    void SetUp() override {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // Offscreen unless the test was given a display.
        if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
        FakePluginRouter::SetUp();
        drive_ = program_.path() / "media" / "E";
        fs::create_directories(drive_ / "backup");
        fs::create_directories(program_.path() / "updatefile");
        std::ofstream(program_.path() / "updatefile" / "V1.4.10_1TB_KRV70002.pkg") << "pkg";
        answer("getDefaultPath", drive_.string() + "/");
        answer("getTargetPhysicalDisk", R"({"targetIndex":3})");
        answer("getCacheDiskInfo",
               R"([{"PhysicalNumber":3,"data":[{"letter":")" + drive_.string() + R"(/"}]}])");
        harness.useRealPickers();
    }

    // When the dialog shows: its picture saved, its title noted, the path
    // typed in and the dialog accepted as a user would.
    void answerDialog(const QString& screenshot, const QString& path) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [=] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            timer->deleteLater();
            title_ = dialog->windowTitle();
            onGuiThread_ = QThread::currentThread() == qApp->thread();
            guitest::saveScreenshot(dialog, screenshot);
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(path);
            auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_NE(buttons, nullptr);
            QPushButton* accept = qobject_cast<QPushButton*>(buttons->buttons().front());
            for (QAbstractButton* b : buttons->buttons()) {
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
                    accept = qobject_cast<QPushButton*>(b);
                }
            }
            accept->click();
        });
        timer->start(20);
    }

    // The folder dialog once it shows and has the keyboard. A message over it
    // (the dialog refusing what it was given) fails the test and closes, the
    // dialog after it, so that the test ends instead of waiting for a user.
    QFileDialog* activeDialog() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ADD_FAILURE() << "the dialog says: " << box->text().toStdString();
            refused_ = true;
            box->reject();
            return nullptr;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog && refused_) dialog->reject();
        if (!dialog || refused_ || !dialog->isVisible() || !dialog->isActiveWindow()) {
            return nullptr;
        }
        return dialog;
    }

    fs::path drive_;
    bool refused_ = false;
    QString title_;
    bool onGuiThread_ = false;
};

TEST_F(RealPickers, AFolderOnTheSelectedDrive) {
    harness.start();
    answerDialog("router_folder_picker", QString::fromStdString((drive_ / "backup").string()));
    EXPECT_EQ(
        harness.ask(R"({"method":"getFolderPath","params":[1,")" + drive_.string() + R"("]})"),
        envelope(0, "{\"ErrorCode\":0,\"folderPath\":\"" + (drive_ / "backup").string() + "\"}",
                 "Async Request Message"));
    EXPECT_EQ(title_, QString::fromUtf8("Please Select Dictory："));
    EXPECT_TRUE(onGuiThread_);
}

namespace {

// The share of a picture's pixels that are black or nearly so.
double blackShare(const QImage& image) {
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
        }
    }
    return image.isNull() ? 1.0 : double(black) / (image.width() * image.height());
}

// How many pixels of a picture stand out from its commonest colour (its
// background): the strokes of a text that can be read.
int standingOut(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    if (counts.empty()) return 0;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    int count = 0;
    for (const auto& [colour, n] : counts) {
        if (std::abs(qGray(colour) - qGray(background)) > 100) count += n;
    }
    return count;
}

}  // namespace

// Over the main window, whose style sheet paints every widget inside it
// black: the folder picker must not take that style, but draw as the
// desktop's dialogs do, its labels and the typed folder readable. A user
// types the folder and presses Return.
TEST_F(RealPickers, OverTheMainWindowTheFolderPickerDrawsAsTheDesktopsDialogs) {
    ASSERT_TRUE(guitest::xinput::available());
    QWidget window;
    // The main window's own style sheet, as the application gives it.
    window.setStyleSheet(QStringLiteral("QWidget{background-color:#000;border-radius:30px;}"));
    window.setWindowTitle("main window");
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    harness.owner = &window;
    harness.start();

    const QString typed = QString::fromStdString((drive_ / "backup").string());
    double black = 1.0;
    int typedPixels = 0;
    bool overWindow = false;
    enum { kWaiting, kTyping, kDone } step = kWaiting;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !dialog->windowHandle() ||
            !dialog->windowHandle()->isExposed()) {
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name || !name->hasFocus()) return;
        QScreen* screen = dialog->screen();
        if (step == kWaiting) {
            overWindow = dialog->windowHandle()->transientParent() == window.windowHandle();
            const QImage shot = screen->grabWindow(dialog->winId()).toImage();
            shot.save(guitest::screenshotFolder() + "/router_folder_picker_over_window.png");
            black = blackShare(shot);
            step = kTyping;
            // With its slash, the folder's name offers nothing more to complete.
            ASSERT_TRUE(guitest::xinput::type(typed.toStdString() + "/"));
        } else if (step == kTyping && name->text() == typed + "/") {
            // Drawn with all of the text before its picture is taken.
            name->repaint();
            const QRect at(name->mapToGlobal(QPoint(0, 0)), name->size());
            typedPixels = standingOut(
                screen->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage());
            screen->grabWindow(dialog->winId())
                .save(guitest::screenshotFolder() + "/router_folder_picker_typed.png");
            step = kDone;
            timer->deleteLater();
            ASSERT_TRUE(guitest::xinput::key("Return"));
        }
    });
    timer->start(20);
    EXPECT_EQ(
        harness.ask(R"({"method":"getFolderPath","params":[0,")" + drive_.string() + R"("]})"),
        envelope(0, "{\"ErrorCode\":0,\"folderPath\":\"" + typed.toStdString() + "\"}",
                 "Async Request Message"));
    EXPECT_EQ(step, kDone);
    EXPECT_TRUE(overWindow) << "the window system keeps it over its owner";
    EXPECT_LT(black, 0.2) << "the dialog draws black";
    EXPECT_GT(typedPixels, 100) << "the typed folder cannot be seen";
}

// A user types the folder with real keys and presses Return: at once, as a
// quick typist does while the dialog is still loading its folders, or over the
// completion list. The folder is the typed one, in one form, however far the
// dialog has come: not a parent typed on the way, nor a trailing slash.
TEST_F(RealPickers, ReturnAfterATypedFolderChoosesThatFolder) {
    ASSERT_TRUE(guitest::xinput::available());
    harness.start();
    const std::string folder = (drive_ / "backup").string();
    const struct {
        std::string keys;
        bool overCompletions;
    } cases[] = {{folder, false}, {folder + "/", false}, {folder, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + (c.overCompletions ? ", Return over the completions" : ""));
        enum { kWaiting, kTyped, kDone } step = kWaiting;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QFileDialog* dialog = activeDialog();
            if (!dialog || step == kDone) return;
            // The keys go where the keyboard is.
            auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (!name || name->window() != dialog) return;
            if (step == kWaiting) {
                step = kTyped;
                ASSERT_TRUE(guitest::xinput::type(c.keys));
                if (c.overCompletions) return;
            } else if (name->text() != QString::fromStdString(c.keys) || !name->completer() ||
                       !name->completer()->popup()->isVisible()) {
                return;
            } else {
                // The dialog with the list over it, as each draws itself.
                QWidget* list = name->completer()->popup();
                QPixmap shot = dialog->grab();
                QPainter(&shot).drawPixmap(dialog->mapFromGlobal(list->pos()), list->grab());
                shot.save(guitest::screenshotFolder() + "/router_folder_picker_completions.png");
            }
            step = kDone;
            ASSERT_TRUE(guitest::xinput::key("Return"));
        });
        timer.start(20);
        EXPECT_EQ(
            harness.ask(R"({"method":"getFolderPath","params":[0,")" + drive_.string() + R"("]})"),
            envelope(0, "{\"ErrorCode\":0,\"folderPath\":\"" + folder + "\"}",
                     "Async Request Message"));
        EXPECT_EQ(step, kDone);
    }
}

// A folder clicked in the list and taken with the dialog's button, its name
// with quotes in it: the dialog's name field shows the name as it is, which
// as typed text would name other folders.
TEST_F(RealPickers, AFolderClickedInTheListIsChosenWhateverItsName) {
    ASSERT_TRUE(guitest::xinput::available());
    const QString name = QStringLiteral("my \"x\" dir");
    const fs::path start = drive_ / "quoted";
    fs::create_directories(start / name.toStdString());
    harness.start();
    enum { kWaiting, kClicked, kDone } step = kWaiting;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QFileDialog* dialog = activeDialog();
        if (!dialog || step == kDone) return;
        // Of the dialog's two views of the folder, the one it shows.
        QAbstractItemView* list = dialog->findChild<QAbstractItemView*>("treeView");
        if (!list || !list->isVisible()) list = dialog->findChild<QAbstractItemView*>("listView");
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(list && field && buttons);
        if (step == kWaiting) {
            // The start folder's one folder, once the list shows it.
            const QModelIndex row = list->model()->index(0, 0, list->rootIndex());
            const QRect at = list->visualRect(row);
            if (row.data().toString() != name || at.isEmpty()) return;
            step = kClicked;
            ASSERT_TRUE(guitest::xinput::moveTo(list->viewport()->mapToGlobal(at.center())));
            ASSERT_TRUE(guitest::xinput::clickHere());
        } else if (step == kClicked && field->text() == name) {
            step = kDone;
            QAbstractButton* choose = buttons->buttons().front();
            for (QAbstractButton* b : buttons->buttons()) {
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) choose = b;
            }
            ASSERT_TRUE(guitest::xinput::click(choose));
        }
    });
    timer.start(20);
    const std::string chosen = (start / "my \\\"x\\\" dir").string();
    EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":[0,")" + start.string() + R"("]})"),
              envelope(0, "{\"ErrorCode\":0,\"folderPath\":\"" + chosen + "\"}",
                       "Async Request Message"));
    EXPECT_EQ(step, kDone);
}

TEST_F(RealPickers, AFirmwarePackage) {
    harness.start();
    const fs::path package = program_.path() / "updatefile" / "V1.4.10_1TB_KRV70002.pkg";
    answerDialog("router_file_picker", QString::fromStdString(package.string()));
    EXPECT_EQ(harness.ask(R"({"method":"getFilePath","params":[]})"),
              envelope(0, "{\"filePath\":\"" + package.string() + "\"}", "Async Request Message"));
    EXPECT_EQ(title_, "Open FireWare");
    EXPECT_TRUE(onGuiThread_);
}

// The firmware dialog lists a package with its name, size, type and date
// whole; the user types the package's name and presses Enter.
TEST_F(RealPickers, AFirmwarePackageListedWhole) {
    const fs::path package = program_.path() / "updatefile" / "V1.4.10_1TB_KRV70002.pkg";
    std::ofstream(package, std::ios::binary) << std::string(837120, 'p');
    harness.start();
    QStringList cut{QStringLiteral("the dialog was not seen")};
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* list = dialog ? dialog->findChild<QTreeView*>() : nullptr;
        if (!list || !list->isVisible()) return;
        // Once the folder is read, its sizes and dates included.
        const QModelIndex last = list->model()->index(0, 3, list->rootIndex());
        if (last.data().toString().isEmpty()) return;
        timer->deleteLater();
        cut.clear();
        QAbstractItemView* view = list;
        for (int column = 0; column < list->header()->count(); ++column) {
            if (list->header()->isSectionHidden(column)) continue;
            const int needed =
                qMax(view->sizeHintForColumn(column), list->header()->sectionSizeHint(column));
            if (list->header()->sectionSize(column) < needed) {
                cut << QStringLiteral("%1: %2 of %3 pixels")
                           .arg(list->model()->headerData(column, Qt::Horizontal).toString())
                           .arg(list->header()->sectionSize(column))
                           .arg(needed);
            }
        }
        guitest::saveScreenshot(dialog, "router_file_picker_whole");
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(guitest::xinput::click(name));
        ASSERT_TRUE(guitest::waitUntil([name] { return name->hasFocus(); }));
        ASSERT_TRUE(guitest::xinput::type(package.filename().string()));
        ASSERT_TRUE(guitest::xinput::key("Return"));
    });
    timer->start(20);
    EXPECT_EQ(harness.ask(R"({"method":"getFilePath","params":[]})"),
              envelope(0, "{\"filePath\":\"" + package.string() + "\"}", "Async Request Message"));
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
}

}  // namespace
}  // namespace routertest
