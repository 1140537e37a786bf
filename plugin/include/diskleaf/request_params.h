// The page's number parameters, read alike by every command of the router and
// the plugin: a JSON integer (the router hands it on as an int variant; the
// browser's invocations bring whole numbers as doubles) or a text of decimal
// digits with an optional minus (the page may send either), within the
// command's range. A fraction, a boolean, other text or a number out of range
// is no number: the command refuses it with its parameter code.
#pragma once

#include <QVariant>
#include <climits>
#include <cmath>
#include <optional>

#include "utility/text.h"

namespace requestparams {

inline std::optional<int> intParam(const QVariant& value, int min = INT_MIN, int max = INT_MAX) {
    std::optional<long long> number;
    switch (value.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            number = value.toLongLong();
            break;
        case QMetaType::ULongLong:
            if (value.toULongLong() <= static_cast<qulonglong>(INT_MAX)) {
                number = static_cast<long long>(value.toULongLong());
            }
            break;
        case QMetaType::Double: {
            const double d = value.toDouble();
            if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) {
                number = static_cast<long long>(d);
            }
            break;
        }
        case QMetaType::QString:
            number = utility::decimalInt(value.toString().toStdString());
            break;
        default:  // booleans among them
            break;
    }
    if (!number || *number < min || *number > max) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace requestparams
