// The single entry of the web page's requests: decodes them, answers at once
// or through a bounded queue served by two worker threads, dispatches to the
// router's own commands or to the portable-SSD plugin, and sends replies,
// progress, notifications, drive changes and window commands to the main
// window as signals.
#pragma once

#include <json/value.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diskleaf/plugin_process_data.h"
#include "hubwell/hubwell_export.h"
#include "hubwell/router_services.h"
#include "hubwell/window_cmd.h"

class QWidget;
class InterfacePlugin;
namespace requests {
struct Table;
}
namespace utility {
class LogLines;
}

class HUBWELL_EXPORT ApiRouter : public QObject {
    Q_OBJECT

  public:
    // The plugin must be loaded before: its signals are connected here.
    // parent is the owner of the pickers, not the Qt parent.
    explicit ApiRouter(QWidget* parent = nullptr);
    ApiRouter(QWidget* parent, RouterServices services);
    // Stops the workers: queued requests that wait are not answered. A
    // request a worker is dispatching is waited for: see runningWork.
    ~ApiRouter() override;

    // What the workers and the plugin's own thread are doing now: closing the
    // program waits for what may not be cut short and stops the rest.
    struct RunningWork {
        // The requests the workers are dispatching, one entry each.
        std::vector<QString> requests;
        // The plugin's own thread runs: its automatic backup.
        bool pluginThread = false;
        // One of the requests that may not be cut short (an erase with its
        // format, a firmware write); empty when none.
        QString mustFinish;
        bool idle() const { return requests.empty() && !pluginThread; }
    };
    RunningWork runningWork() const;

    // Decodes {"method": ..., "params": [...]} and routes it. 0 when routed;
    // 300101 (not JSON) and 300103 (an exception) leave the query unanswered.
    Q_INVOKABLE int cefQueryRequest(const QString& request, int64_t query);

    // The dispatcher: a router command or the plugin. datas is null and
    // message empty on entry.
    int ProcessRouterMessage(QString method, QVariantList arguments, Json::Value& datas,
                             std::string& message);

    // The firmware-upgrade lookup of this library, without the update server
    // (the answer of "checkFwUpgrade"): result the UpgradeStatus text for the
    // drive's firmware version, model and product texts, message emptied; 0.
    // This build carries packages and defines the first two; the older build
    // (router-legacy/) defines only getUpgradeStatusFromLocal, from a package
    // folder.
    int getUpgradeStatusFromLocalV2(const std::string& firmwareVersion, const std::string& model,
                                    const std::string& product, std::string& result,
                                    std::string& message);
    // The version of the package carried for a capacity key ("1TB") and an
    // edition code ("KRV70"); empty when there is none.
    std::string getResourceFWVersionByCap(const std::string& capacityKey,
                                          const std::string& editionCode);
    int getUpgradeStatusFromLocal(const std::string& firmwareVersion, const std::string& model,
                                  const std::string& product, std::string& result,
                                  std::string& message);

  signals:
    // The reply (a JSON envelope) to one query; emitted on the thread that
    // answered it (a worker thread for queued requests).
    void responseQueryMethod(int64_t queryId, QString method, QString resonse);
    // A pushed message for the page: the event name and its JSON text.
    void processMessageUpdated(QString event, QString message);
    void invokeSystemCommand(window_cmd command, QVariantList arguments = QVariantList());

  public slots:
    void onQueryMethod(const QString& method, const int64_t& query, const QVariantList& arguments);
    void onQuerySyncMethod(const QString& method, const int64_t& query,
                           const QVariantList& arguments);
    // Blocks while the queue is full.
    void onQueryAsyncMethod(const QString& method, const int64_t& query,
                            const QVariantList& arguments);

    void onInvokeMethod(int browserId, int64_t frameId, const QString& method,
                        const QVariantList& arguments);
    int InvokeSyncMethod(const QString& method, const QVariantList& arguments);
    int InvokeAsyncMethod(const QString& method, const QVariantList& arguments);

    void recMsgfromPlugin(PluginProcessData data);
    void notifyMsgfromPlugin(QString type, QString message);
    // 1: a volume arrived, 0: one went away. On the GUI thread.
    void onWindowDeviceChange(int flag);

  private:
    // The table of the page's requests names the router's own commands.
    friend struct requests::Table;
    struct Private;

    // Local commands.
    int getVersion(QString method, QVariantList arguments, Json::Value& datas,
                   std::string& message);
    int getFilePath(QString method, QVariantList arguments, Json::Value& datas,
                    std::string& message);
    int getFolderPath(QString method, QVariantList arguments, Json::Value& datas,
                      std::string& message);
    int getLanguageList(QString method, QVariantList arguments, Json::Value& datas,
                        std::string& message);
    int setLanguageId(QString method, QVariantList arguments, Json::Value& datas,
                      std::string& message);
    int getLicenseAgree(QString method, QVariantList arguments, Json::Value& datas,
                        std::string& message);
    int setLicenseAgree(QString method, QVariantList arguments, Json::Value& datas,
                        std::string& message);
    int checkFwUpgrade(QString method, QVariantList arguments, Json::Value& datas,
                       std::string& message);
    int checkAppUpgrade(QString method, QVariantList arguments, Json::Value& datas,
                        std::string& message);
    // 0 with the server's "data" (styled JSON text) in result, or a failure
    // code with message set.
    int getUpgradeStatusFromServer(const std::string& productId, const std::string& version,
                                   std::string& result, std::string& message);
    int closeWindow(QString method, QVariantList arguments, Json::Value& datas,
                    std::string& message);
    int minimizeWindow(QString method, QVariantList arguments, Json::Value& datas,
                       std::string& message);
    int hideWindowSystemTray(QString method, QVariantList arguments, Json::Value& datas,
                             std::string& message);
    int reloadWindow(QString method, QVariantList arguments, Json::Value& datas,
                     std::string& message);
    int launchAppUpgrade(QString method, QVariantList arguments, Json::Value& datas,
                         std::string& message);

    // The call into the plugin, as the name's row says (a name without a row:
    // a query, else a command).
    int processCommand(QString method, QVariantList arguments, Json::Value& datas,
                       std::string& message);
    // Parses a plugin answer into datas; 0, or 300101 when it is no JSON of
    // the expected shape.
    int message2Result(std::string text, Json::Value& datas, std::string method);
    static QVariantList parseJsonVal2VariantList(const Json::Value& value);
    static Json::Value parseVar2JsonVal(const QVariant& value);

    int connectPlugin();
    int unConnectPlugin();
    static InterfacePlugin* plugin();

    // Worker body; two run at once.
    void workerThread();
    // Decodes and routes a request; throws what decoding or an immediate
    // answer throws.
    void routeRequest(const QString& request, int64_t query);
    // lines: the request's lines so far, written before it is queued or
    // dispatched.
    void routeQuery(const QString& method, int64_t query, const QVariantList& arguments,
                    utility::LogLines& lines);
    void answerNow(const QString& method, int64_t query, const QVariantList& arguments,
                   utility::LogLines& lines);
    bool enqueue(int kind, int64_t query, const QString& method, const QVariantList& arguments);
    int timedDispatch(const QString& method, const QVariantList& arguments, Json::Value& datas,
                      std::string& message, double& timeUsed);

    // Helpers of the pickers and of the drive-removal handling.
    QString openFolderSelect(const QString& startFolder);
    std::vector<std::string> getCurrentLogicDiskList();
    int getCurrentTargetId();
    std::string getCurrentTargetSN();
    std::map<std::string, int> getDiskPhysicalInfo();
    int emitWindowCommand(window_cmd command, const QVariantList& arguments);

    std::unique_ptr<Private> d_;
};
