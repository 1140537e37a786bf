// The short commands: stop a running operation, start the encryption tool,
// and the interface test that stamps a time into the registry.
#include "answers/query_answers.h"
#include "base/plugin_codes.h"
#include "base/plugin_log.h"
#include "base/plugin_settings.h"
#include "device/include/InterfaceClass.h"
#include "object/plugin_zuzu.h"

namespace {
constexpr int64_t kStopWaitMs = 5000;
}

int PluginZUZU::stop(QList<QVariant>) {
    if (device) device->stop();
    return 0;
}

std::string PluginZUZU::setStop(QList<QVariant>, int&, std::string&) {
    if (device) device->stop();
    const int64_t start = clock->nowMs();
    int timedOut = 0;
    while (operationRunning) {
        if (clock->nowMs() - start > kStopWaitMs) {
            timedOut = 1;
            break;
        }
        if (!clock->pause(std::chrono::milliseconds(1000))) {
            timedOut = operationRunning ? 1 : 0;  // the plugin is going away
            break;
        }
    }
    return compactJson(QJsonObject{{"ErrorCode", timedOut}, {"errorMsg", "stop success"}});
}

int PluginZUZU::openVaultora(QList<QVariant> params) {
    if (params.isEmpty()) return plugincode::kTooFewParams;
    if (!isText(params[0])) return plugincode::kWrongParamType;
    if (!device) return plugincode::kNoDevice;
    const QString argument = params[0].toString();
    logInfo("openVaultora:" + argument);
    // A tool that did not start is the page's to tell the user, so its
    // code goes back (200111 no drive selected, 200137 no copy would start).
    const int code =
        getErrorCodeFromResult(device->openVaultora(argument.toLocal8Bit().toStdString()));
    if (code != 0) logCritical(QString("openVaultora Fail Code: %1").arg(code));
    return code;
}

int PluginZUZU::testInterface(QList<QVariant>) {
    if (!device) return plugincode::kNoDevice;
    const platform::Status written =
        writeRegistryValue("diskScan", std::to_string(clock->epochMs()), std::string());
    if (!written)
        logCritical(QString("Save DiskScan History Time Fail Code: %1").arg(written.error));
    return 0;
}
