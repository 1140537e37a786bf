// Settings of the browser context, fixed before the first view exists.
#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

class QCefConfig {
  public:
    void setUserAgent(const QString& agent) { userAgent_ = agent; }
    QString userAgent() const { return userAgent_; }

    // The engine's own log severity; kept for callers, the engine logs to stderr.
    void setLogLevel(int level) { logLevel_ = level; }
    int logLevel() const { return logLevel_; }

    // Name of the object the page's script reaches native code through.
    void setBridgeObjectName(const QString& name) { bridgeObjectName_ = name; }
    QString bridgeObjectName() const { return bridgeObjectName_; }

    // 0 = no remote debugging. Any other port listens on 127.0.0.1 only.
    void setRemoteDebuggingPort(int port) { remoteDebuggingPort_ = port; }
    int remoteDebuggingPort() const { return remoteDebuggingPort_; }

    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
    QColor backgroundColor() const { return backgroundColor_; }

    // The engine always renders into its own widget; kept for callers.
    void setWindowlessRenderingEnabled(bool enabled) { windowless_ = enabled; }
    bool windowlessRenderingEnabled() const { return windowless_; }

    // Engine switches, without the leading "--".
    void addCommandLineSwitch(const QString& name) { switches_.append({name, QString()}); }
    void addCommandLineSwitchWithValue(const QString& name, const QString& value) {
        switches_.append({name, value});
    }
    QList<QPair<QString, QString>> commandLineSwitches() const { return switches_; }

  private:
    QString userAgent_;
    int logLevel_ = 0;
    QString bridgeObjectName_ = QStringLiteral("CefViewClient");
    int remoteDebuggingPort_ = 0;
    QColor backgroundColor_ = Qt::white;
    bool windowless_ = false;
    QList<QPair<QString, QString>> switches_;
};
