// Qt's log messages (the plugin's, the widgets', the engine's, ours) into the
// daily log.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace app {

// The log level of a Qt message type; nullopt for a type the log drops.
std::optional<unsigned> logLevelOf(QtMsgType type);

// Installed with qInstallMessageHandler; a fatal message aborts the process
// once logged.
void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& text);

}  // namespace app
