/*
 * Wraps jsoncpp's deprecated Reader and FastWriter in write and parse, which every other function
 * here goes through. parseReply turns both a false parse and a thrown exception into a failed
 * Result. JSON containers flatten to a QVariantList of scalars, while JSON-shaped Qt values are
 * serialized by Qt and read back through parse.
 */
#include "router_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>
#include <exception>
#include <limits>

namespace routerjson {

// The page was built against the bytes of these two (deprecated) classes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::string write(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

bool parse(const std::string& text, Json::Value& root) {
    Json::Reader reader;
    // The last argument keeps comments out of the parsed values; the text may still contain them.
    return reader.parse(text, root, false);
}

#pragma GCC diagnostic pop

platform::Result<Json::Value> parseReply(const std::string& text) {
    Json::Value root;
    try {
        if (!parse(text, root)) return platform::Result<Json::Value>::failure(EINVAL);
    } catch (const std::exception& e) {
        return platform::Result<Json::Value>::failure(E2BIG, e.what());
    }
    return platform::Result<Json::Value>::of(std::move(root));
}

QVariantList toVariantList(const Json::Value& value) {
    QVariantList list;
    // A scalar root yields an empty list: the string "x" or the number 7 gives no elements, not
    // one.
    if (!value.isArray() && !value.isObject()) return list;
    for (const Json::Value& element : value) {
        if (element.isString()) {
            list.append(QString::fromStdString(element.asString()));
        } else if (element.isBool()) {
            list.append(element.asBool());
        } else if (element.isInt()) {
            list.append(element.asInt());
        } else if (element.isNumeric()) {
            list.append(element.asDouble());
        }
    }
    return list;
}

namespace {

void warnUnknown(const QVariant& value) {
    qWarning().noquote() << "UnKnown Meta Type:" << value.typeName() << " Val:" << value.toString();
}

bool appendScalar(const QVariant& element, Json::Value& array) {
    // Only int, double, float and string elements convert; a bool, a qint64 or a nested list is
    // logged and dropped, and the loop goes on with the next element.
    switch (static_cast<int>(element.type())) {
        case QMetaType::Int:
            array.append(element.toInt());
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            array.append(element.toDouble());
            return true;
        case QMetaType::QString:
            array.append(element.toString().toStdString());
            return true;
        default:
            warnUnknown(element);
            return false;
    }
}

Json::Value fromQtJson(const QJsonDocument& document) {
    Json::Value parsed;
    // Qt's compact text goes back through parse, so a failure there yields null rather than a
    // partial value.
    if (!parse(document.toJson(QJsonDocument::Compact).toStdString(), parsed)) return {};
    return parsed;
}

}  // namespace

Json::Value fromVariant(const QVariant& value) {
    const int type = value.userType();
    if (type == QMetaType::QVariantList) {
        Json::Value array(Json::arrayValue);
        for (const QVariant& element : value.toList()) appendScalar(element, array);
        // A list whose elements all failed to convert, such as [true], gives null, the same as an
        // empty list.
        return array.empty() ? Json::Value() : array;
    }
    if (type == QMetaType::QByteArray) {
        Json::Value array(Json::arrayValue);
        // Each byte becomes a signed number, so 0xFF is written as -1.
        for (const char byte : value.toByteArray()) array.append(static_cast<signed char>(byte));
        return array;
    }
    if (type == QMetaType::QJsonArray) return fromQtJson(QJsonDocument(value.toJsonArray()));
    if (type == QMetaType::QJsonObject) return fromQtJson(QJsonDocument(value.toJsonObject()));
    // A single value travels as a list of one.
    Json::Value array(Json::arrayValue);
    if (type == QMetaType::Int || type == QMetaType::Double || type == QMetaType::Float ||
        type == QMetaType::QString) {
        appendScalar(value, array);
        return array;
    }
    // A single bool lands here and, like any other unhandled type, gives null.
    warnUnknown(value);
    return {};
}

std::string textMember(const Json::Value& object, const char* key, const std::string& fallback) {
    if (!object.isObject()) return fallback;
    const Json::Value& member = object[key];
    return member.isString() ? member.asString() : fallback;
}

int intMember(const Json::Value& object, const char* key, int fallback) {
    if (!object.isObject()) return fallback;
    const Json::Value& member = object[key];
    return member.isInt() ? member.asInt() : fallback;
}

}  // namespace routerjson
