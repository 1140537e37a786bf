#include "hubwell/router_services.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QWindow>
#include <chrono>

#include "platform/mounts.h"
#include "platform/paths.h"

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
    services.chooseFile = [] {
        return QFileDialog::getOpenFileName(
            nullptr, QCoreApplication::translate("ApiRouter", "Open FireWare"), "updatefile",
            QCoreApplication::translate("ApiRouter", "Pkg Files(*.*)"));
    };
    services.mountPoints = [] { return platform::mountPoints(); };
    services.tempFolder = platform::tempFolder();
    return services;
}
