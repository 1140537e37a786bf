// The portable-SSD plugin object: named queries and commands mapped onto the
// device library, progress records and notifications as the interface's two
// signals, and the background tasks that keep the page's drive view fresh.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_folder_list.h"
#include "backup/default_folder_file.h"
#include "base/flag_release.h"
#include "base/plugin_clock.h"
#include "diskleaf/interface_plugin.h"
#include "object/params.h"
#include "platform/status.h"
#include "progress/progress_record.h"

namespace sealcore {
class InterfaceClass;
}
class QJsonArray;
class QTimer;
class ProgressReporter;
struct BackupPassPlan;
namespace Json {
class Value;
}

// What the plugin works with; the defaults are the process's own.
struct PluginServices {
    sealcore::InterfaceClass* device = nullptr;
    std::shared_ptr<PluginClock> clock;
    std::filesystem::path programFolder;  // holds Config/config.ini
    // The remembered backup pairs; null: a store of the plugin's own in
    // programFolder's Config.
    BackupFolderList* backupList = nullptr;
    // The automatic backup's timer; 0: not started (a test ticks by hand).
    std::chrono::milliseconds tickInterval{1000};
    // Every mount point of the system (the rules of backup folders); unset:
    // the platform's mount table.
    std::function<std::vector<std::filesystem::path>()> mountPoints;

    static PluginServices processDefaults();
};

class PluginZUZU : public QThread, public InterfacePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID InterfacePlugin_iid FILE "diskleaf.json")
    Q_INTERFACES(InterfacePlugin)

  public:
    explicit PluginZUZU(QObject* parent = nullptr);
    explicit PluginZUZU(PluginServices services, QObject* parent = nullptr);
    ~PluginZUZU() override;

    std::string queryCommand(QString method, QList<QVariant> params, int& code,
                             std::string& message) override;
    int processCommand(QString method, QList<QVariant> params) override;

    static int getErrorCodeFromResult(std::string result);
    static std::string responseSuccess();  // {"ErrorCode":1}

  signals:
    void notifyProcessDataChanged(PluginProcessData data);
    void aysnNotifyChanged(QString type, QString message);

  public slots:
    // One tick of the automatic backup's 1-second timer: counts the seconds a
    // selected, unlocked drive has been there in automatic mode, and starts the
    // automatic pass at the 20th.
    void handleTimeout();

  protected:
    bool event(QEvent* e) override;
    // The automatic backup pass, on the plugin's own thread.
    void run() override;

  private:
    using Query = std::string (PluginZUZU::*)(QList<QVariant>, int&, std::string&);
    using Command = int (PluginZUZU::*)(QList<QVariant>);
    struct QueryEntry {
        const char* name;
        Query handler;
    };
    struct CommandEntry {
        // No default: a row says whether its command is lengthy.
        constexpr CommandEntry(const char* name, Command handler,
                               std::optional<ProcessType> lengthy)
            : name(name), handler(handler), lengthy(lengthy) {}
        const char* name;
        Command handler;
        // A command that keeps the drive busy for long: one runs at a time.
        std::optional<ProcessType> lengthy;
    };
    static const QueryEntry kQueries[];
    static const CommandEntry kCommands[];

    // Drive queries.
    std::string getVersion(QList<QVariant> params, int& code, std::string& message);
    std::string getLatestDiskScanTime(QList<QVariant> params, int& code, std::string& message);
    std::string getLocalDiskInfo(QList<QVariant> params, int& code, std::string& message);
    std::string getRefreshDiskInfo(QList<QVariant> params, int& code, std::string& message);
    std::string getSystemInfo(QList<QVariant> params, int& code, std::string& message);
    std::string getSmartLogInfo(QList<QVariant> params, int& code, std::string& message);
    std::string LoginDisk(QList<QVariant> params, int& code, std::string& message);
    std::string getDiskStatus(QList<QVariant> params, int& code, std::string& message);
    std::string modedifyDevName(QList<QVariant> params, int& code, std::string& message);
    std::string removeUsbDisk(QList<QVariant> params, int& code, std::string& message);
    std::string SetTargetPhysicalDisk(QList<QVariant> params, int& code, std::string& message);
    std::string GetTargetPhysicalDisk(QList<QVariant> params, int& code, std::string& message);
    std::string getTargetPhysicalSN(QList<QVariant> params, int& code, std::string& message);
    std::string getCacheDiskInfo(QList<QVariant> params, int& code, std::string& message);
    std::string getDefaultPath(QList<QVariant> params, int& code, std::string& message);
    std::string setStop(QList<QVariant> params, int& code, std::string& message);

    // Backup queries and commands (backup list, runs, default folders).
    std::string getBackupInfo(QList<QVariant> params, int& code, std::string& message);
    std::string resetAutoBackupFile(QList<QVariant> params, int& code, std::string& message);
    std::string getBackupFolderList(QList<QVariant> params, int& code, std::string& message);
    std::string setBackupMode(QList<QVariant> params, int& code, std::string& message);
    std::string getDefaultBackupFolder(QList<QVariant> params, int& code, std::string& message);
    std::string setDefaultBackupFolder(QList<QVariant> params, int& code, std::string& message);
    std::string deleteBackupFolder(QList<QVariant> params, int& code, std::string& message);
    std::string addBackupInfo(QList<QVariant> params, int& code, std::string& message);
    int autoBackupFiles(QList<QVariant> params);

    // Backup passes, manual and automatic: the pairs checked and remembered,
    // copied by the device library, and its outcome recorded.
    int runBackupPass(QList<QVariant> params);
    // One pair of a pass's list checked against the folder rules, its
    // folders opened where the rules judged them, and added to plan.
    void checkBackupPair(const Json::Value& element, const std::string& serial,
                         BackupPassPlan& plan);
    // The plan's pairs remembered for the drive, each item given its id; a
    // pass that copies keeps the pairs to copy alone. False when the drive
    // keeps no more pairs.
    bool rememberBackupPairs(BackupPassPlan& plan, const std::string& serial);
    // The device library copies the pairs of runList from and into the
    // folders the plan holds, the page told of its progress; its answer
    // (empty when there is none).
    std::string copyBackupPairs(const BackupPassPlan& plan, const QJsonArray& runList,
                                const std::string& serial);
    // The device's answer applied to the remembered pairs, the page told and
    // the pass's record ended; the pass's code (the first pair the folder
    // rules refused comes first).
    int recordBackupOutcome(ProgressReporter& report, const std::string& answer,
                            const std::string& serial, int firstRefusal);
    // Applies the device's answer to the remembered pairs. The pass's code: 0,
    // 300101 for an answer that is no list, or the code of the first item that
    // failed or was refused (200138, 200139).
    int parseAndUpdateBackupInfo(const std::string& answer, const std::string& serial);
    void notifyUpdateBackupInfo(const std::string& serial, int code);
    void notifyUpdateHistoryList(const std::string& serial);
    // The backup state the page reads; "code" only in the notification.
    QJsonObject backupState(const std::string& serial, const int* code);
    void setBackupStatus(const std::string& serial, int status);
    void startAutoBackup();
    bool checkPathExist(const std::string& path);
    // The folder picker's rules for a pair from the page: the target on the
    // selected drive, the source off it and outside the system's trees. 0, or
    // the refusal's code (the source's first); a path holding a zero byte
    // (which would name another folder) is refused with the parameter code.
    platform::Status backupFolderRefusal(const std::string& source, const std::string& target);
    // The same rules for paths whose links are resolved already.
    platform::Status resolvedFolderRefusal(const std::filesystem::path& source,
                                           const std::filesystem::path& target);
    // Whether target lies on the selected drive, whether or not it exists.
    bool onSelectedDrive(const std::string& target);
    platform::Result<DefaultFolderMap> loadDefaultFolderList();
    bool saveDefaultFoldList(DefaultFolderMap folders);

    // Commands.
    int stop(QList<QVariant> params);
    int eraseDisk(QList<QVariant> params);
    int diskScan(QList<QVariant> params);
    int updateFw(QList<QVariant> params);
    int openVaultora(QList<QVariant> params);
    int testInterface(QList<QVariant> params);

    // Background tasks.
    void threadTimeTask();
    void threadLoadSystemInfo();
    void threadLoadSystemInfo2();
    void loadSystemInfo(QString& into);
    bool checkDiskIsLocked();

    // A lengthy command's parameter checks and its start; false when it
    // ended there (the reporter holds the code).
    bool beginLengthy(ProgressReporter& report, const QList<QVariant>& params,
                      std::initializer_list<ParamKind> kinds);
    // The page's drive number against the drive the page selected and the
    // device library's selection now: 0, or the code of the refusal.
    platform::Status checkSelectedDrive(int pageDriveNumber);
    // Raises operationRunning, the automatic backup's count starting again;
    // the release it gives lowers it on every way out.
    [[nodiscard]] FlagRelease markOperationStarted();
    void postNotification(const QString& name, const QString& data);
    std::string configPath() const;
    std::string driveListCopy();
    void emitRecord(const PluginProcessData& record);

    sealcore::InterfaceClass* const device;
    const std::shared_ptr<PluginClock> clock;
    const std::filesystem::path programFolder;
    const std::function<std::vector<std::filesystem::path>()> mountPoints;

    QThreadPool threadPool;
    QString systemInfo;
    QString targetSystemInfo;
    QTimer* timer;  // child of this object

    std::mutex diskInfoMutex;
    std::mutex systemInfoMutex;
    std::mutex deviceMutex;
    std::mutex diskListCacheMutex;  // short holds only: readers never wait for a drive list
    std::mutex selectionMutex;

    std::atomic<int> targetIndex{-1};
    std::string targetSerial;  // of the last selection the device library accepted; empty: none

    std::atomic<uint64_t> autoBackupTicks{0};
    std::string diskListCache;
    std::atomic<bool> operationRunning{false};
    std::atomic<bool> eraseRunning{false};  // the refresh leaves the drive alone meanwhile
    std::atomic<bool> lengthyCommandActive{false};
    std::atomic<bool> autoBackupDone{false};
    std::atomic<bool> stopThreads{false};
    std::atomic<bool> diskInfoLoaded{false};
    std::atomic<bool> autoBackupEnabled{true};

    std::unique_ptr<BackupFolderList> ownBackupList;
    BackupFolderList* backupList;
    // The pass state: read and written by the pass, its progress callback and
    // the page's queries from several threads; held only for short reads and
    // writes, never across a device call or a signal.
    std::mutex backupStateMutex;
    std::map<std::string, int> backupStatusMap;  // by drive serial
    int backupStatus = 0;  // 0 none, 1 running, 2 finished, 3 refused; a device code meanwhile
    // What the page reads of one drive's last pass.
    struct BackupPassCounts {
        int backupTotal = 0;  // files, as the device last reported them
        int backupCurrent = 0;
        int finishCount = 0;         // items finished
        int currentBackupItem = -1;  // the item id the device last reported
        std::vector<BackupFolderItem> backupItems;
    };
    // By drive serial: a drive's state tells its own pass, never another's.
    std::map<std::string, BackupPassCounts> backupPasses;
    std::atomic<bool> backupPassRunning{false};
    std::mutex defaultFolderMutex;  // the default-folder file's read-modify-write
};
