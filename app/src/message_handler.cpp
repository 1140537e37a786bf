/*
 * Routes each Qt message into the application log: logLevelOf chooses the level from the message
 * type, and myMessageOutput writes the text at that level before aborting on a fatal one.
 */
#include "message_handler.h"

#include <cstdlib>

#include "app_log.h"

namespace app {

std::optional<unsigned> logLevelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return utility::LOG_DEBUG;
        case QtInfoMsg:
            return utility::LOG_INFO;
        case QtWarningMsg:
            return utility::LOG_WARNING;
        case QtCriticalMsg:
            return utility::LOG_ERROR;
        case QtFatalMsg:
            return utility::LOG_CRITICAL;
    }
    // Any value outside the five cases ends here, and its message is dropped.
    return std::nullopt;
}

void myMessageOutput(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::optional<unsigned> level = logLevelOf(type);
    if (!level) return;
    utility::writeLogLine(-1, *level, "myMessageOutput", __LINE__,
                          utility::formatString("%s", text.toLocal8Bit().constData()).c_str());
    if (type == QtFatalMsg) std::abort();
}

}  // namespace app
