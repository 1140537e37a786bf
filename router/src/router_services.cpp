#include "hubwell/router_services.h"

#include <QCoreApplication>
#include <QFileDialog>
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
        return QFileDialog::getExistingDirectory(owner,
                                                 QString::fromUtf8("Please Select Dictory："),
                                                 startFolder, QFileDialog::ShowDirsOnly);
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
