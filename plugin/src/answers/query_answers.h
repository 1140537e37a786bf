// What the queries answer with: compact JSON objects, and the refusal of a
// query whose parameters do not fit.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>

#include "base/plugin_log.h"

// Qt's compact form, UTF-8.
inline std::string compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A query's parameter failure: code and message out, the message logged as
// critical; the answer is empty.
inline std::string refuseQuery(int& code, std::string& message, int refusal, const QString& text) {
    code = refusal;
    message = text.toStdString();
    logCritical(text);
    return {};
}
