#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// One running program per user: the first start takes a lock file in the user's own runtime
// folder and holds it for its whole run, and listens on a local socket there (only that user
// can reach either); a later start finds the lock held, asks the running one to show itself
// and ends.
class TSingleInstance : public QObject {
  public:
    // name: the running window's title; runtimeFolder: a folder only this user can enter.
    TSingleInstance(const QString& name, const QString& runtimeFolder);
    ~TSingleInstance() override;

    // Takes the lock, held until this object ends. False when another running instance holds
    // it; a lock left by an instance that died is taken over. Without a usable runtime folder
    // there is no lock to take, and the program runs unguarded rather than not at all.
    bool TakeLock();
    // True when another instance answered and was asked to show itself. Tries again for
    // waitMs, as an instance that holds the lock may not listen yet.
    bool NotifyRunningInstance(int waitMs = 0);
    // Starts listening, replacing a socket left behind by a crashed instance. False when it
    // could not listen (later starts then end without showing the running window).
    bool Listen(std::function<void()> onShowRequest);

    QString ServerName() const { return FServerName; }
    QString LockFileName() const;

  private:
    void acceptConnection();

    QString FServerName;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer* FServer = nullptr;
    std::function<void()> FOnShowRequest;
};
