#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The local Pictarra service (tools/pictarra_service, built into the same bin folder as the
// benchmarks) run as a child process on a free port of 127.0.0.1, quiet, with its data in a
// temporary folder that is removed with this object. Needs the application object. Throws
// std::runtime_error when the service does not start listening.
class LocalServiceProcess {
  public:
    // options are added to "--port 0 --data DIR --port-file FILE --quiet".
    explicit LocalServiceProcess(const QStringList& options);
    // Stops the service (SIGTERM) and waits for it.
    ~LocalServiceProcess();
    LocalServiceProcess(const LocalServiceProcess&) = delete;
    LocalServiceProcess& operator=(const LocalServiceProcess&) = delete;

    int port() const { return FPort; }
    QString endpoint() const;    // the SOAP endpoint
    QString dataFolder() const;  // calls.jsonl and received/

  private:
    QString output() const;

    QTemporaryDir FRoot;
    QProcess FProcess;
    int FPort = 0;
};
