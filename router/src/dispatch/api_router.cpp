// Construction, the entry points, the worker threads, the dispatcher and the
// call into the plugin.
#include "hubwell/api_router.h"

#include <QPluginLoader>
#include <QThread>
#include <QtDebug>

#include "basalt/hesk_system.h"
#include "base/router_codes.h"
#include "base/router_json.h"
#include "base/router_log.h"
#include "diskleaf/interface_plugin.h"
#include "hostrack/qt_plugins_manager.h"
#include "hubwell/translator.h"
#include "local/edition_names.h"
#include "messages.h"
#include "platform/keys.h"
#include "request_log.h"
#include "requests.h"
#include "router_private.h"

namespace {

constexpr const char* kPluginName = "Diskleaf";

std::string text(const QString& s) {
    return s.toStdString();
}

// Runs work at the request boundary, where what the JSON library, a handler
// or the plugin throws ends: such an exception is logged as "exception:" and
// its text, and answered as a failure carrying that text; never passed on.
template <typename Work>
platform::Status withoutExceptions(const char* function, Work&& work) {
    std::string text;
    try {
        work();
        return platform::Status::success();
    } catch (const std::exception& e) {
        text = std::string("exception:") + e.what();
    } catch (...) {
        text = "exception:unknown";
    }
    ROUTER_LOG(LOG_ERROR, function, "%s", text.c_str());
    return platform::Status::failure(routercode::kException, std::move(text));
}

}  // namespace

ApiRouter::ApiRouter(QWidget* parent) : ApiRouter(parent, RouterServices::processDefaults()) {}

ApiRouter::ApiRouter(QWidget* parent, RouterServices services)
    : QObject(nullptr), d_(std::make_unique<Private>(std::move(services))) {
    d_->guiTasks = std::make_unique<GuiTasks>([this] {
        QMetaObject::invokeMethod(
            this, [this] { d_->guiTasks->serve(); }, Qt::QueuedConnection);
        d_->queue.wakeProducers();
    });
    utility::initUtilityLibraryOnce();
    d_->owner = parent;
    // As stored, also an id of no language (0 while none was chosen): English.
    Misc::Translator::instance().setLanguage(
        CHeskSystem::getHeskInstance()->getOption()->Getlanguage());
    qRegisterMetaType<PluginProcessData>("PluginProcessData");
    qRegisterMetaType<window_cmd>("window_cmd");
    qRegisterMetaType<int64_t>("int64_t");
    connectPlugin();
    // The firmware packages the router offers are read under the package key.
    platform::keys::sayIfNotHex(platform::keys::kPackageKey, 8,
                                "no firmware update package can be read");
    d_->firmware = fwlookup::makeLocalFirmwareLookup();
    for (int i = 0; i < 2; ++i) d_->workers.emplace_back([this] { workerThread(); });
}

ApiRouter::~ApiRouter() {
    d_->guiTasks->cancel();
    d_->queue.disable();
    for (std::thread& worker : d_->workers) worker.join();
    unConnectPlugin();
}

ApiRouter::RunningWork ApiRouter::runningWork() const {
    RunningWork work;
    work.requests = d_->dispatchingNow();
    for (const QString& method : work.requests) {
        if (!requests::mayBeCutShort(method)) {
            work.mustFinish = method;
            break;
        }
    }
    // The plugin object is a thread whose run is its automatic backup pass
    // (the plugin itself refuses lengthy commands while it runs).
    if (const auto* thread = qobject_cast<const QThread*>(d_->connectedPlugin.data())) {
        work.pluginThread = thread->isRunning();
    }
    return work;
}

// ---- Entry points -----------------------------------------------------------

int ApiRouter::cefQueryRequest(const QString& request, int64_t query) {
    int code = 0;
    const platform::Status finished = withoutExceptions("ApiRouter::cefQueryRequest", [&] {
        const std::string requestText = text(request);
        Json::Value root;
        if (!routerjson::parse(requestText, root)) {
            ROUTER_LOG(LOG_ERROR, "ApiRouter::cefQueryRequest",
                       "Parse Request Json Information Fail");
            code = routercode::kParseJson;
            return;
        }
        // A password never reaches the log.
        utility::LogLines lines;
        ROUTER_LOG_TO(lines, LOG_TRACE, "ApiRouter::cefQueryRequest", "接口请求数据:%s",
                      requestlog::loggedText(root).c_str());
        // A root that is no object (null aside), or a "method" that is an
        // array or object, makes the JSON library throw.
        const Json::Value& constRoot = root;
        const std::string method = constRoot["method"].asString();
        const QVariantList arguments = parseJsonVal2VariantList(constRoot["params"]);
        routeQuery(QString::fromStdString(method), query, arguments, lines);
    });
    return finished ? code : finished.error;
}

void ApiRouter::routeQuery(const QString& method, int64_t query, const QVariantList& arguments,
                           utility::LogLines& lines) {
    if (requests::queryAnsweredNow(method)) {
        answerNow(method, query, arguments, lines);
    } else {
        lines.write();  // before a wait for room in the queue
        enqueue(0, query, method, arguments);
    }
}

void ApiRouter::onQueryMethod(const QString& method, const int64_t& query,
                              const QVariantList& arguments) {
    withoutExceptions("ApiRouter::onQueryMethod", [&] {
        utility::LogLines lines;
        routeQuery(method, query, arguments, lines);
    });
}

void ApiRouter::onQuerySyncMethod(const QString& method, const int64_t& query,
                                  const QVariantList& arguments) {
    withoutExceptions("ApiRouter::onQuerySyncMethod", [&] {
        utility::LogLines lines;
        answerNow(method, query, arguments, lines);
    });
}

void ApiRouter::onQueryAsyncMethod(const QString& method, const int64_t& query,
                                   const QVariantList& arguments) {
    enqueue(0, query, method, arguments);
}

void ApiRouter::onInvokeMethod(int, int64_t, const QString& method, const QVariantList& arguments) {
    if (requests::invocationRunsNow(method)) {
        InvokeSyncMethod(method, arguments);
    } else {
        InvokeAsyncMethod(method, arguments);
    }
}

int ApiRouter::timedDispatch(const QString& method, const QVariantList& arguments,
                             Json::Value& datas, std::string& message, double& timeUsed) {
    const int64_t start = d_->services.milliseconds();
    const int code = ProcessRouterMessage(method, arguments, datas, message);
    timeUsed = routermsg::timeUsed(start, d_->services.milliseconds());
    return code;
}

// The lines before the work go out together before it starts (it may take
// long, or log lines of its own), those after it together before the reply.
void ApiRouter::answerNow(const QString& method, int64_t query, const QVariantList& arguments,
                          utility::LogLines& lines) {
    const std::string name = requestlog::loggedName(method);
    ROUTER_LOG_TO(lines, LOG_TRACE, "ApiRouter::onQuerySyncMethod", "开始同步接口请求:%s",
                  name.c_str());
    lines.write();
    Json::Value datas;
    std::string message;
    double used = 0;
    const int code = timedDispatch(method, arguments, datas, message, used);
    if (code == routercode::kInvalidMethod) {
        ROUTER_LOG_TO(lines, LOG_ERROR, "ApiRouter::onQuerySyncMethod",
                      "InValid Method Interface:%s ", name.c_str());
    } else if (code < routercode::kSuccessLimit) {
        ROUTER_LOG_TO(lines, LOG_INFO, "ApiRouter::onQuerySyncMethod",
                      "同步查询接口[%s]请求耗时:%.f ms", name.c_str(), used);
    } else {
        ROUTER_LOG_TO(lines, LOG_ERROR, "ApiRouter::onQuerySyncMethod",
                      "同步查询接口请求失败Code[%d],Message:%s", code, message.c_str());
    }
    const std::string reply = routermsg::queryResponse(code, message, used, std::move(datas));
    ROUTER_LOG_TO(lines, LOG_TRACE, "ApiRouter::onQuerySyncMethod",
                  "Sync Query Method(%s) Process Is End", name.c_str());
    lines.write();
    emit responseQueryMethod(query, method, QString::fromStdString(reply));
}

int ApiRouter::InvokeSyncMethod(const QString& method, const QVariantList& arguments) {
    const std::string name = requestlog::loggedName(method);
    ROUTER_LOG(LOG_INFO, "ApiRouter::InvokeSyncMethod", "开始同步接口请求:%s", name.c_str());
    Json::Value datas;
    std::string message;
    double used = 0;
    int code = routercode::kException;
    if (platform::Status s = withoutExceptions(
            "ApiRouter::InvokeSyncMethod",
            [&] { code = timedDispatch(method, arguments, datas, message, used); });
        !s)
        message = std::move(s.message);
    if (code == routercode::kInvalidMethod) {
        ROUTER_LOG(LOG_ERROR, "ApiRouter::InvokeSyncMethod", "Sync InValid Method Interface:%s ",
                   name.c_str());
    } else if (code != 0) {
        ROUTER_LOG(LOG_CRITICAL, "ApiRouter::InvokeSyncMethod", "接口[%s]请求失败[%d],Message:%s",
                   name.c_str(), code, message.c_str());
    } else {
        ROUTER_LOG(LOG_NOTICE, "ApiRouter::InvokeSyncMethod", "接口[%s]请求耗时:%.f ms",
                   name.c_str(), used);
    }
    if (code != 0) qCritical() << "Invalid Method Ret:" << code;
    return code;
}

int ApiRouter::InvokeAsyncMethod(const QString& method, const QVariantList& arguments) {
    enqueue(1, 0, method, arguments);
    return 0;
}

bool ApiRouter::enqueue(int kind, int64_t query, const QString& method,
                        const QVariantList& arguments) {
    // The GUI thread shows the workers' pickers while it waits for room.
    std::function<void()> serve;
    if (QThread::currentThread() == thread()) serve = [this] { d_->guiTasks->serve(); };
    return d_->queue.push(QueueEntry{kind, query, method, arguments}, serve);
}

// ---- Worker threads ---------------------------------------------------------

void ApiRouter::workerThread() {
    // A request's first line goes out before its work starts (the work may
    // take long, or log lines of its own), its last lines before its reply;
    // while requests wait in the queue, the next one's first line goes out
    // with this one's last lines, in one write.
    utility::LogLines lines;
    // An entry counts as dispatched (runningWork) from when it is taken until
    // its reply is out.
    const auto take = [this, &lines](std::optional<QueueEntry> entry) {
        if (entry) {
            d_->beginDispatch(entry->method);
            ROUTER_LOG_TO(lines, LOG_TRACE, "ApiRouter::thread", "开始异步接口请求:%s",
                          requestlog::loggedName(entry->method).c_str());
        }
        return entry;
    };
    std::optional<QueueEntry> entry = take(d_->queue.pop());
    while (entry) {
        lines.write();
        const std::string name = requestlog::loggedName(entry->method);
        Json::Value datas;
        std::string message;
        double used = 0;
        int code = routercode::kException;
        const int64_t start = d_->services.milliseconds();
        // Whatever a handler or the plugin throws ends this request, not the process.
        if (platform::Status s = withoutExceptions(
                "ApiRouter::thread",
                [&] {
                    code = ProcessRouterMessage(entry->method, entry->arguments, datas, message);
                });
            !s) {
            code = s.error;
            message = std::move(s.message);
            datas = Json::Value();
        }
        used = routermsg::timeUsed(start, d_->services.milliseconds());
        if (code == routercode::kInvalidMethod) {
            ROUTER_LOG_TO(lines, LOG_ERROR, "ApiRouter::thread", "InValid Method Interface:%s ",
                          name.c_str());
        } else if (code < routercode::kSuccessLimit) {
            ROUTER_LOG_TO(lines, LOG_INFO, "ApiRouter::thread", "异步接口[%s]请求耗时:%.f ms",
                          name.c_str(), used);
        } else {
            ROUTER_LOG_TO(lines, LOG_ERROR, "ApiRouter::thread",
                          "异步接口请求失败Code[%d],Message:%s", code, message.c_str());
        }
        ROUTER_LOG_TO(lines, LOG_TRACE, "ApiRouter::thread", "Method(%s) Process Is End",
                      name.c_str());
        std::optional<QueueEntry> next = take(d_->queue.tryPop());
        lines.write();
        withoutExceptions("ApiRouter::thread", [&] {
            const std::string reply =
                routermsg::queryResponse(code, "Async Request Message", used, std::move(datas));
            if (entry->kind == 0) {
                emit responseQueryMethod(entry->id, entry->method, QString::fromStdString(reply));
            } else if (code == routercode::kInvalidMethod) {
                PluginProcessData error;
                error.code = routercode::kInvalidMethod;
                error.event = "dataChanged";
                error.message = "Error Method";
                recMsgfromPlugin(error);
            }
        });
        d_->endDispatch(entry->method);
        entry = next ? std::move(next) : take(d_->queue.pop());
    }
}

// ---- Dispatcher and plugin ----------------------------------------------------

int ApiRouter::ProcessRouterMessage(QString method, QVariantList arguments, Json::Value& datas,
                                    std::string& message) {
    if (const requests::LocalHandler local = requests::localHandler(method)) {
        return (this->*local)(method, arguments, datas, message);
    }
    if (!method.isEmpty()) {
        const int code = processCommand(method, arguments, datas, message);
        if (code != routercode::kInvalidMethod) return code;
    }
    message = "Invalid Request Method";
    return routercode::kInvalidMethod;
}

namespace {

QObject* pluginObject() {
    QPluginLoader* loader = QtPluginsManager::getInstance()->getPlugin(kPluginName);
    if (!loader) return nullptr;
    QObject* object = loader->instance();
    return object && qobject_cast<InterfacePlugin*>(object) ? object : nullptr;
}

}  // namespace

InterfacePlugin* ApiRouter::plugin() {
    return qobject_cast<InterfacePlugin*>(pluginObject());
}

int ApiRouter::processCommand(QString method, QVariantList arguments, Json::Value& datas,
                              std::string& message) {
    InterfacePlugin* diskleaf = plugin();
    if (!diskleaf) return routercode::kPluginUnavailable;
    const requests::PluginCall call = requests::pluginCall(method);
    if (call != requests::PluginCall::command) {
        int code = 0;
        const std::string answer = diskleaf->queryCommand(method, arguments, code, message);
        if (code != routercode::kInvalidMethod) return message2Result(answer, datas, text(method));
        // A row's query the plugin does not hold is no command either.
        if (call == requests::PluginCall::query) return routercode::kInvalidMethod;
    }
    const int result = diskleaf->processCommand(method, arguments);
    if (result >= routercode::kSuccessLimit) qCritical() << "Process Command Fail:" << result;
    return result;
}

int ApiRouter::message2Result(std::string answer, Json::Value& datas, std::string method) {
    const int language = Misc::Translator::instance().language();
    // The plugin's 8-bit text is UTF-8 already: code page 936 -> UTF-8 is the identity here.
    Json::Value root;
    if (!routerjson::parse(answer, root)) return routercode::kParseJson;
    if (requests::answersDriveList(method)) {
        // A drive list is null (no drive) or an array of drive objects.
        if (!root.isNull() && !root.isArray()) return routercode::kParseJson;
        for (const Json::Value& drive : root) {
            if (!drive.isObject()) return routercode::kParseJson;
        }
        for (Json::Value& drive : root) {
            const Json::Value& read = drive;  // reads add no members
            const std::string edition =
                editionnames::forFirmware(routerjson::textMember(read, "FwVer", ""), language);
            const Json::Value& capType = read["CapType"];
            if (!edition.empty() && (capType.isString() || capType.isNull())) {
                drive["CapType"] = edition + " " + capType.asString();
            }
            const std::string serial = routerjson::textMember(read, "SerialNo", "");
            const Json::Value& number = read["PhysicalNumber"];
            if (!serial.empty() && number.isInt()) d_->rememberDrive(serial, number.asInt());
        }
    }
    datas = std::move(root);
    return 0;
}

QVariantList ApiRouter::parseJsonVal2VariantList(const Json::Value& value) {
    return routerjson::toVariantList(value);
}

Json::Value ApiRouter::parseVar2JsonVal(const QVariant& value) {
    return routerjson::fromVariant(value);
}

int ApiRouter::connectPlugin() {
    QObject* object = pluginObject();
    if (!object) return routercode::kPluginUnavailable;
    // Direct: progress and notifications are pushed from the thread that sends them.
    connect(object, SIGNAL(notifyProcessDataChanged(PluginProcessData)), this,
            SLOT(recMsgfromPlugin(PluginProcessData)), Qt::DirectConnection);
    connect(object, SIGNAL(aysnNotifyChanged(QString, QString)), this,
            SLOT(notifyMsgfromPlugin(QString, QString)), Qt::DirectConnection);
    d_->connectedPlugin = object;
    return 0;
}

int ApiRouter::unConnectPlugin() {
    // The object connected, not a fresh lookup: that would make a new
    // instance when the old one has gone with the application.
    QObject* object = d_->connectedPlugin.data();
    if (!object) return routercode::kPluginUnavailable;
    disconnect(object, SIGNAL(notifyProcessDataChanged(PluginProcessData)), this,
               SLOT(recMsgfromPlugin(PluginProcessData)));
    disconnect(object, SIGNAL(aysnNotifyChanged(QString, QString)), this,
               SLOT(notifyMsgfromPlugin(QString, QString)));
    return 0;
}
