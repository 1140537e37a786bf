// Checks of the variant parameters a command receives.
#pragma once

#include <QString>
#include <QVariant>

// A text parameter: a QString variant.
inline bool isText(const QVariant& v) {
    return v.userType() == QMetaType::QString;
}

// A number parameter: an integer or a double variant, read with toInt().
inline bool isNumber(const QVariant& v) {
    switch (v.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}

// Qt's name of the variant's type ("QString", "int", "double").
inline QString typeNameOf(const QVariant& v) {
    const char* name = v.typeName();
    return QString::fromLatin1(name ? name : "");
}

enum class ParamKind { Number, Text };

inline bool hasKind(const QVariant& v, ParamKind kind) {
    return kind == ParamKind::Number ? isNumber(v) : isText(v);
}
