// The real pickers: a page's query for a folder or a file, answered on a
// worker, opens the dialog on the GUI thread; the user's choice (typed into
// the dialog here) comes back in the reply.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "fake_plugin_router.h"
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

    fs::path drive_;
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
