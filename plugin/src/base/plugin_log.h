// The plugin's log lines go through Qt's message functions; the host routes
// them into its log writer.
#pragma once

#include <QDebug>
#include <QString>

inline void logDebug(const QString& text) {
    qDebug().noquote() << text;
}
inline void logInfo(const QString& text) {
    qInfo().noquote() << text;
}
inline void logWarning(const QString& text) {
    qWarning().noquote() << text;
}
inline void logCritical(const QString& text) {
    qCritical().noquote() << text;
}
