// One running copy per user and display (and per scene of simulated drives):
// a second start asks the running copy to bring its window back, and ends.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "platform/named_ipc.h"

class QLocalServer;

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // name: the stem of the lock's name (the display is added) and of the
    // socket beside it.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another copy runs: it was asked to show its window. False:
    // this copy holds the claim and listens for later starts (also when no
    // lock could be made at all; the program then runs unguarded).
    bool activateRunningInstance();

  signals:
    // A later start asked for the window.
    void activationRequested();

  private:
    void listen();
    void readRequests();

    QString name_;
    QString socketPath_;
    std::unique_ptr<platform::NamedLock> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace app
