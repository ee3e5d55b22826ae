#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One running program per user: the first start listens on a local socket in the user's own
// runtime folder (only that user can reach it); a later start finds it there, asks it to show
// itself and ends.
class TSingleInstance : public QObject {
  public:
    // name: the running window's title; runtimeFolder: a folder only this user can enter.
    TSingleInstance(const QString& name, const QString& runtimeFolder);
    ~TSingleInstance() override;

    // True when another instance answered and was asked to show itself.
    bool NotifyRunningInstance();
    // Starts listening, replacing a socket left behind by a crashed instance. False when it
    // could not listen (the program then runs without the single-instance guard).
    bool Listen(std::function<void()> onShowRequest);

    QString ServerName() const { return FServerName; }

  private:
    void acceptConnection();

    QString FServerName;
    QLocalServer* FServer = nullptr;
    std::function<void()> FOnShowRequest;
};
