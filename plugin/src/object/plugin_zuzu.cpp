// The plugin object's life, its notification event and the two dispatch tables.
#include "object/plugin_zuzu.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <optional>

#include "answers/device_answers.h"
#include "answers/query_answers.h"
#include "base/flag_release.h"
#include "base/plugin_codes.h"
#include "device/include/InterfaceClass.h"
#include "object/device_instance.h"
#include "object/notify_event.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "progress/progress_reporter.h"
#include "utility/log.h"

namespace {

// An upper bound only. The refresh task keeps one thread for the object's whole life.
constexpr int kPoolThreads = 100;

}  // namespace

// mountPoints is left empty, so the constructor supplies the platform's list.
PluginServices PluginServices::processDefaults() {
    PluginServices services;
    services.device = deviceInstance();
    services.clock = makeSystemClock();
    services.programFolder = platform::programFolder();
    services.backupList = &BackupFolderList::instance();
    return services;
}

// Searched in order by exact name, and the first match wins. Some names share a handler, such as
// getLatestBackupTime and getBackupInfo.
const PluginZUZU::QueryEntry PluginZUZU::kQueries[] = {
    {"getVersion", &PluginZUZU::getVersion},
    {"getLatestDiskScanTime", &PluginZUZU::getLatestDiskScanTime},
    {"getLatestBackupTime", &PluginZUZU::getBackupInfo},
    {"resetAutoBackupFile", &PluginZUZU::resetAutoBackupFile},
    {"getLocalDiskInfo", &PluginZUZU::getLocalDiskInfo},
    {"getRefreshDiskInfo", &PluginZUZU::getRefreshDiskInfo},
    {"getSystemInfo", &PluginZUZU::getSystemInfo},
    {"getSmartLogInfo", &PluginZUZU::getSmartLogInfo},
    {"loginDisk", &PluginZUZU::LoginDisk},
    {"getDiskStatus", &PluginZUZU::getDiskStatus},
    {"modedifyDevName", &PluginZUZU::modedifyDevName},
    {"removeUsbDisk", &PluginZUZU::removeUsbDisk},
    {"SetTargetPhysicalDisk", &PluginZUZU::SetTargetPhysicalDisk},
    {"GetTargetPhysicalDisk", &PluginZUZU::GetTargetPhysicalDisk},
    {"getTargetPhysicalDisk", &PluginZUZU::GetTargetPhysicalDisk},
    {"getTargetPhysicalSN", &PluginZUZU::getTargetPhysicalSN},
    {"getCacheDiskInfo", &PluginZUZU::getCacheDiskInfo},
    {"getBackupFolderList", &PluginZUZU::getBackupFolderList},
    {"getBackupInfo", &PluginZUZU::getBackupInfo},
    {"setBackupMode", &PluginZUZU::setBackupMode},
    {"getDefaultBackupFolder", &PluginZUZU::getDefaultBackupFolder},
    {"setDefaultBackupFolder", &PluginZUZU::setDefaultBackupFolder},
    {"deleteBackupFolder", &PluginZUZU::deleteBackupFolder},
    {"addBackupInfo", &PluginZUZU::addBackupInfo},
    {"getDefaultPath", &PluginZUZU::getDefaultPath},
    {"setStop", &PluginZUZU::setStop},
};

// The third field marks a lengthy command and the process type of its busy record. nullopt
// commands skip the busy check.
const PluginZUZU::CommandEntry PluginZUZU::kCommands[] = {
    {"stop", &PluginZUZU::stop, std::nullopt},
    {"eraseDisk", &PluginZUZU::eraseDisk, ProcessType::DiskErase},
    {"diskScan", &PluginZUZU::diskScan, ProcessType::DiskScan},
    {"autoBackupFiles", &PluginZUZU::autoBackupFiles, ProcessType::DataMigration},
    {"updateFw", &PluginZUZU::updateFw, ProcessType::UpgradeFw},
    {"openVaultora", &PluginZUZU::openVaultora, std::nullopt},
    {"testInterface", &PluginZUZU::testInterface, std::nullopt},
};

PluginZUZU::PluginZUZU(QObject* parent) : PluginZUZU(PluginServices::processDefaults(), parent) {}

PluginZUZU::PluginZUZU(PluginServices services, QObject* parent)
    : QThread(parent),
      device(services.device),
      clock(services.clock ? services.clock : makeSystemClock()),
      programFolder(std::move(services.programFolder)),
      mountPoints(services.mountPoints ? std::move(services.mountPoints)
                                       : [] { return platform::mountPoints(); }),
      backupList(services.backupList) {
    // Needed so PluginProcessData can pass through queued signal connections.
    qRegisterMetaType<PluginProcessData>("PluginProcessData");
    // Threads start as tasks arrive; one stays with the refresh task.
    threadPool.setMaxThreadCount(kPoolThreads);
    utility::initUtilityLibraryOnce();

    // Parented to this object, so it is destroyed with it. It runs only for a positive
    // tickInterval.
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PluginZUZU::handleTimeout);
    if (services.tickInterval.count() > 0) timer->start(services.tickInterval);

    // An injected list is used as it is. Otherwise the object owns one read from
    // Config/BackupFoldList.txt under the program folder.
    if (!backupList) {
        ownBackupList =
            std::make_unique<BackupFolderList>(programFolder / "Config" / "BackupFoldList.txt");
        backupList = ownBackupList.get();
    }
    // Read again now that the program folder is known for certain.
    backupList->load();

    // The pool tasks start last, after every member they read is set.
    threadPool.start([this] { threadTimeTask(); });
    threadPool.start([this] { threadLoadSystemInfo(); });
}

PluginZUZU::~PluginZUZU() {
    // Set before anything waits, since both pool tasks check the flag.
    stopThreads = true;
    clock->wake();
    // Tasks not yet begun never begin; those under way end at their next look
    // at the flag and are waited for, so none outlives the object.
    threadPool.clear();
    threadPool.waitForDone();
    // The object's own thread, whose running also makes processCommand refuse lengthy commands, is
    // asked to stop through the device and then waited for.
    if (isRunning() && device) device->stop();
    wait();
}

std::string PluginZUZU::queryCommand(QString method, QList<QVariant> params, int& code,
                                     std::string& message) {
    for (const QueryEntry& entry : kQueries) {
        if (method == QLatin1String(entry.name)) {
            // The parameters are moved into the handler. An unknown name sets kNotACommand and a
            // message.
            return (this->*entry.handler)(std::move(params), code, message);
        }
    }
    message = "error query command";
    code = plugincode::kNotACommand;
    return {};
}

int PluginZUZU::processCommand(QString method, QList<QVariant> params) {
    const CommandEntry* command = nullptr;
    for (const CommandEntry& entry : kCommands) {
        if (method == QLatin1String(entry.name)) {
            command = &entry;
            break;
        }
    }
    if (!command) return plugincode::kNotACommand;
    const std::optional<ProcessType> lengthy = command->lengthy;
    if (lengthy) {
        // Two lengthy commands would both act on the drive (the router has two
        // workers), and none may run beside the automatic backup.
        bool idle = false;
        // Busy when the object's own thread runs or another lengthy command holds the flag. The
        // compare-exchange moves it from false to true in one step, so only one of two concurrent
        // callers wins. The loser gets a finish record at 0 that carries kBusy.
        if (isRunning() || !lengthyCommandActive.compare_exchange_strong(idle, true)) {
            ProgressReporter report(*lengthy, *clock,
                                    [this](const PluginProcessData& r) { emitRecord(r); });
            report.code = plugincode::kBusy;
            report.report(ProcessStatus::ProcessFinished, 0, 100, 0);
            return plugincode::kBusy;
        }
    }
    // A null pointer for short commands. Otherwise the flag taken above is held for the handler's
    // run.
    const FlagRelease release(lengthy ? &lengthyCommandActive : nullptr);
    return (this->*command->handler)(std::move(params));
}

int PluginZUZU::getErrorCodeFromResult(std::string result) {
    // 0 for anything that is not an object with a numeric "ErrorCode", so such text counts as
    // success.
    return errorCodeOf(result);
}

std::string PluginZUZU::responseSuccess() {
    // Reports ErrorCode 1, whereas device answers use 0 for success.
    return compactJson(QJsonObject{{"ErrorCode", 1}});
}

bool PluginZUZU::event(QEvent* e) {
    // Runs on the thread the object lives in. Events of this type become the signal, and all
    // others go to QThread.
    if (e->type() == NotifyEvent::eventType) {
        const auto* notification = static_cast<NotifyEvent*>(e);
        emit aysnNotifyChanged(notification->name, notification->data);
        return true;
    }
    return QThread::event(e);
}

void PluginZUZU::postNotification(const QString& name, const QString& data) {
    auto* notification = new NotifyEvent;
    notification->name = name;
    notification->data = data;
    // Qt takes ownership of the posted event and delivers it on the object's thread, so worker
    // threads may call this.
    QCoreApplication::postEvent(this, notification, Qt::NormalEventPriority);
}

void PluginZUZU::emitRecord(const PluginProcessData& record) {
    // Called from whichever thread runs the command. The connection type decides where receivers
    // run.
    emit notifyProcessDataChanged(record);
}

std::string PluginZUZU::configPath() const {
    // Holds the "config" section read for the "language" key.
    return (programFolder / "Config" / "config.ini").string();
}
