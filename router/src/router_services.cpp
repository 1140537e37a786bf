#include "hubwell/router_services.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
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
        QFileDialog dialog(nullptr, QString::fromUtf8("Please Select Dictory："), startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setWindowModality(Qt::ApplicationModal);
        if (owner) {
            dialog.winId();
            if (QWindow* over = owner->window()->windowHandle()) {
                dialog.windowHandle()->setTransientParent(over);
            }
        }
        if (dialog.exec() != QDialog::Accepted) return QString();
        return dialog.selectedFiles().value(0);
    };
    services.chooseFile = chooseFirmwareFile;
    services.mountPoints = [] { return platform::mountPoints(); };
    services.tempFolder = platform::tempFolder();
    return services;
}
