// One running copy per user and display (and per scene of simulated drives):
// a second start asks the running copy to bring its window back, and ends.
// A copy whose event loop has ended (it is closing) answers no more; a start
// meanwhile waits for it to end rather than end unseen.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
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

    enum class RunningCopy {
        // None: this copy holds the claim and listens for later starts (also
        // when no lock could be made at all; the program then runs unguarded).
        none,
        // Another copy runs and has brought its window forward.
        broughtForward,
        // Another copy holds the claim but does not answer: it is closing
        // (its window gone) or hangs.
        notAnswering,
    };
    RunningCopy activateRunningInstance();
    // After notAnswering: waits up to timeout for the other copy to end.
    // True when it did: this copy then holds the claim and listens.
    bool waitForEarlierCopy(std::chrono::milliseconds timeout);
    // Later starts are no longer answered: the event loop that answers them
    // has ended.
    void stopListening();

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
