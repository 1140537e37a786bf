// Checks of the variant parameters a command receives.
#pragma once

#include <QString>
#include <QVariant>
#include <climits>
#include <optional>

#include "diskleaf/request_params.h"

// A text parameter: a QString variant.
inline bool isText(const QVariant& v) {
    return v.userType() == QMetaType::QString;
}

// Qt's name of the variant's type ("QString", "int", "double").
inline QString typeNameOf(const QVariant& v) {
    const char* name = v.typeName();
    return QString::fromLatin1(name ? name : "");
}

// What a number parameter may be.
struct NumberRange {
    int min;
    int max;
};
inline constexpr NumberRange kDriveNumbers{0, INT_MAX};
inline constexpr NumberRange kDriveOrNone{-1, INT_MAX};  // -1: no drive
inline constexpr NumberRange kEraseModes{0, INT_MAX};    // the device uses none of them
inline constexpr NumberRange kScanModes{0, 1};           // quick, full
inline constexpr NumberRange kSmartModes{0, 3};          // OK, warn, error, all
inline constexpr NumberRange kLanguageIds{0, INT_MAX};
inline constexpr NumberRange kBackupIds{1, INT_MAX};

// A number parameter as every command reads it (diskleaf/request_params.h).
inline std::optional<int> numberOf(const QVariant& v, NumberRange range) {
    return requestparams::intParam(v, range.min, range.max);
}

// What one parameter of a lengthy command must be: a text, or a number in range.
struct ParamKind {
    bool text = false;
    NumberRange range{INT_MIN, INT_MAX};

    static ParamKind Text() { return {true, {}}; }
    static ParamKind Number(NumberRange r) { return {false, r}; }
};

inline bool hasKind(const QVariant& v, const ParamKind& kind) {
    return kind.text ? isText(v) : numberOf(v, kind.range).has_value();
}
