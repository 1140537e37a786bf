#include "hubwell/router_services.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <chrono>

#include "platform/mounts.h"
#include "platform/paths.h"

namespace {

// The firmware file dialog. Its list shows each file's size, type and date
// whole, however long they are ("837120 bytes" was cut to "837…tes"), and
// the name takes the room that is left; the dialog is wide enough for a
// package's name beside them. (A dialog of the desktop's own has no such
// list here and is left as it is.)
QString chooseFirmwareFile() {
    QFileDialog dialog(nullptr, QCoreApplication::translate("ApiRouter", "Open FireWare"),
                       QStringLiteral("updatefile"),
                       QCoreApplication::translate("ApiRouter", "Pkg Files(*.*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.resize(860, 520);
    QTimer::singleShot(0, &dialog, [&dialog] {
        for (QTreeView* list : dialog.findChildren<QTreeView*>()) {
            QHeaderView* header = list->header();
            header->setStretchLastSection(false);
            for (int column = 0; column < header->count(); ++column) {
                header->setSectionResizeMode(
                    column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
            }
        }
    });
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().front()
               : QString();
}
// Qt's directory dialog, answering the folder its name field names. Typing a
// path selects in the folder view each folder the text names on the way, and
// the file model counts a selection only once it has loaded that folder: a
// parent typed earlier can stay selected ahead of the typed folder, and the
// typed folder's own selection lags behind the text. A selection that is not
// the one folder the text names is cleared before the dialog checks its
// choice, so the dialog takes the text, resolves it (relative names, ~) and
// checks it itself. A folder clicked in the list keeps its selection, which
// holds its name as it is (a name with quotes reads as several in the text).
// Without those widgets (another Qt) the dialog works as it comes.
class FolderDialog : public QFileDialog {
  public:
    FolderDialog(const QString& caption, const QString& startFolder)
        : QFileDialog(nullptr, caption, startFolder) {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        connect(this, &QFileDialog::filesSelected, this,
                [this](const QStringList& files) { accepted_ = files.value(0); });
    }

    // The folder the dialog accepted, one form for one folder: no trailing,
    // doubled or "." parts (the root stays "/"); empty when none.
    QString accepted() const {
        return accepted_.isEmpty() ? QString() : QDir::cleanPath(accepted_);
    }

  protected:
    void accept() override {
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (name && !name->text().isEmpty() && view && view->selectionModel()) {
            const QString typed = QDir::cleanPath(directory().absoluteFilePath(name->text()));
            const QStringList selected = selectedFiles();
            if (selected.size() != 1 || QDir::cleanPath(selected.front()) != typed) {
                view->selectionModel()->clearSelection();
            }
        }
        QFileDialog::accept();
    }

  private:
    QString accepted_;
};

}  // namespace

RouterServices RouterServices::processDefaults() {
    RouterServices services;
    services.milliseconds = [] {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.chooseFolder = [](QWidget* owner, const QString& startFolder) {
        // A child widget takes the style sheets of its parents, and the main
        // window's paints every widget inside it black: the dialog is a
        // window of its own, which the window system keeps over its owner.
        FolderDialog dialog(QString::fromUtf8("Please Select Dictory："), startFolder);
        dialog.setWindowModality(Qt::ApplicationModal);
        if (owner) {
            dialog.winId();
            if (QWindow* over = owner->window()->windowHandle()) {
                dialog.windowHandle()->setTransientParent(over);
            }
        }
        if (dialog.exec() != QDialog::Accepted) return QString();
        return dialog.accepted();
    };
    services.chooseFile = chooseFirmwareFile;
    services.mountPoints = [] { return platform::mountPoints(); };
    services.tempFolder = platform::tempFolder();
    return services;
}
