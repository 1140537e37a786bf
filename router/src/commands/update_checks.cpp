// The page's two update checks: the application against the update server
// (a signed HTTPS request), the drive's firmware from what this build carries.
#include <QtDebug>

#include "base/router_codes.h"
#include "base/router_log.h"
#include "diskleaf/interface_plugin.h"
#include "dispatch/router_private.h"
#include "hubwell/api_router.h"
#include "hubwell/translator.h"
#include "updates/request_signing.h"
#include "updates/update_request.h"
#include "updates/update_server_client.h"

namespace {

// Texts the router composes are kept below 1024 bytes, cut between characters.
std::string cutText(std::string text) {
    constexpr size_t kLimit = 1023;
    if (text.size() <= kLimit) return text;
    size_t end = kLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

int ApiRouter::checkAppUpgrade(QString, QVariantList arguments, Json::Value& datas,
                               std::string& message) {
    InterfacePlugin* diskleaf = plugin();
    if (!diskleaf) return routercode::kPluginUnavailable;
    int pluginCode = 0;
    const std::string interfaceVersion =
        diskleaf->queryCommand("getVersion", arguments, pluginCode, message);
    // The plugin's interface version becomes the middle part of the version sent: an answer of 7
    // gives 2.7.0, and an empty answer gives 2..0.
    const std::string version = cutText("2." + interfaceVersion + ".0");
    std::string result;
    const int code =
        getUpgradeStatusFromServer(updatecheck::applicationProductId(), version, result, message);
    if (code != 0) {
        qCritical() << "Query Fw Upgrade Status Code:" << code;
        return code;
    }
    message2Result(result, datas, std::string());
    message = "Query App Upgrade Info Success";
    return 0;
}

int ApiRouter::getUpgradeStatusFromServer(const std::string& productId, const std::string& version,
                                          std::string& result, std::string& message) {
    constexpr const char* kFunction = "ApiRouter::getUpgradeStatusFromServer";
    // Missing or malformed settings end the check before any request is built, and the page is
    // told it is a network failure.
    const platform::Result<updatecheck::ServerSettings> read = updatecheck::readServerSettings();
    if (!read) {
        ROUTER_LOG(LOG_ERROR, kFunction, "update server settings missing or malformed: %s",
                   read.status.message.c_str());
        message = "Network Is Error";
        return routercode::kNetwork;
    }
    const updatecheck::ServerSettings* settings = &read.value;
    // The body carries the translator's current language as an index, the product id and the
    // version; these same bytes are signed and posted.
    const std::string body = updatecheck::requestBody(
        updatecheck::languageIndex(Misc::Translator::instance().language()), productId, version);
    // The one timestamp goes into the signed text, the signature and the request path alike.
    const int32_t timestamp = updatecheck::currentTimestamp(d_->services.now().toSecsSinceEpoch());
    const std::string signature = updatesign::signRequestBody(
        updatecheck::signedText(*settings, body, timestamp), settings->secret, timestamp);
    // The signed text without the secret.
    ROUTER_LOG(LOG_TRACE, kFunction, "URL:%s, Sign Body: %s", settings->host.c_str(),
               (settings->brandPrefix + body + std::to_string(timestamp)).c_str());

    const updatecheck::Endpoint endpoint{settings->host, settings->port, settings->caFile,
                                         d_->services.updateTimeouts};
    const platform::Result<updatecheck::HttpReply> posted = updatecheck::post(
        endpoint, updatecheck::requestPath(settings->appId, timestamp), signature, body);
    if (!posted) {
        // A failed post with an empty status message logs nothing; either way the page sees
        // Network Is Error.
        if (!posted.status.message.empty()) {
            ROUTER_LOG(LOG_ERROR, kFunction, "update check cut off: %s",
                       posted.status.message.c_str());
        }
        message = "Network Is Error";
        return routercode::kNetwork;
    }
    const updatecheck::HttpReply& reply = posted.value;
    // The server's UTF-8 is this system's own 8-bit text.
    platform::Result<std::string> outcome = updatecheck::interpretReply(reply.status, reply.body);
    if (!outcome) {
        message = outcome.status.message;
        // Integer division groups the status by hundreds: 200 or 204 gives 2 and logs the body
        // alone, while 404 gives 4 and logs the status with the body.
        if (reply.status / 100 == 2) {
            ROUTER_LOG(LOG_ERROR, kFunction, "error response:%s", reply.body.c_str());
        } else {
            ROUTER_LOG(LOG_ERROR, kFunction, "error response(HTTP %d):%s", reply.status,
                       reply.body.c_str());
        }
        // The code and message come from interpretReply, so a rejected reply reports its own error
        // rather than kNetwork.
        return outcome.status.error;
    }
    result = std::move(outcome.value);
    ROUTER_LOG(LOG_TRACE, kFunction, "********server response message:%s********", result.c_str());
    return 0;
}

int ApiRouter::checkFwUpgrade(QString, QVariantList arguments, Json::Value& datas,
                              std::string& message) {
    // The plugin is not used, but without it there is no drive to ask about.
    if (!plugin()) return routercode::kPluginUnavailable;
    if (arguments.size() < 3) {
        message = "fw upgrade require at list three argument";
        return routercode::kParamCount;
    }
    const QVariant firmware = arguments[0];
    const QVariant model = arguments[1];
    const QVariant product = arguments[2];
    // All of firmware version, model and product must be QVariant strings; when any is not, the
    // message names the first argument's type, whichever one failed.
    if (firmware.type() != QVariant::String || model.type() != QVariant::String ||
        product.type() != QVariant::String) {
        const char* type = firmware.typeName();
        message = std::string("param1 Type:") + (type ? type : "");
        qCritical().noquote() << QString::fromStdString(message);
        return routercode::kParam1Type;
    }
    const std::string version = firmware.toString().toStdString();
    const std::string modelText = model.toString().toStdString();
    const std::string productText = product.toString().toStdString();
    // Composed before the emptiness check, so the same text serves as the error message and as the
    // info log line.
    const std::string composed =
        cutText(utility::formatString("Upgrade Info FW Version: %s, Model: %s, Product: %s\n",
                                      version.c_str(), modelText.c_str(), productText.c_str()));
    // An empty string in any of the three places fails with kParam2Type, for example version 1.0
    // with an empty model.
    if (version.empty() || modelText.empty() || productText.empty()) {
        message = composed;
        qCritical().noquote() << QString::fromStdString(composed);
        return routercode::kParam2Type;
    }
    qInfo().noquote() << QString::fromStdString(composed);
    std::string result;
    // The lookup is the local one built in the constructor from what this build carries; the text
    // it fills is parsed into datas as with the app check.
    const int code = d_->firmware->upgradeStatus(version, modelText, productText, result, message);
    if (code != 0) {
        qCritical() << "Query Fw Upgrade Status Code:" << code;
        return code;
    }
    message2Result(result, datas, std::string());
    message = "Query Fw Upgrade Info Success";
    return 0;
}
