#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The local Pictarra service (tools/pictarra_service) run as a child process on a free port of
// 127.0.0.1, with a fresh data folder. Stopped (SIGTERM) by stop() or the destructor.
//
//     LocalPictarraService service({"--account", "demo:secret", "--fault",
//                                   "checkSession#2=critical"});
//     ... point the client at service.endpoint() ...
//     EXPECT_EQ(service.operations(), (QStringList{"startSession", ...}));
//
// Failures to start or to reach the control endpoint throw std::runtime_error.
class LocalPictarraService {
  public:
    // options are added to "--port 0 --data DIR --port-file FILE"; waits until it listens.
    explicit LocalPictarraService(const QStringList& options = {});
    ~LocalPictarraService();
    LocalPictarraService(const LocalPictarraService&) = delete;
    LocalPictarraService& operator=(const LocalPictarraService&) = delete;

    int port() const { return port_; }
    QString baseUrl() const;   // http://127.0.0.1:PORT
    QString endpoint() const;  // the SOAP endpoint: baseUrl()/soap/web_service.php
    QString dataDir() const;   // calls.jsonl and received/ are in here

    // calls.jsonl, one object per call, in order.
    QList<QJsonObject> calls() const;
    // The "operation" of each call, in order ("upload" for the upload endpoint).
    QStringList operations() const;
    // Everything the service printed so far, stdout and stderr.
    QByteArray output() const;

    // Adds fault rules at run time, e.g. "checkSession#1=drop" (see pictarra_service --help).
    void addFault(const QString& rule);
    // Removes every fault rule and restarts their call counters.
    void resetFaults();
    // Ends every session, as if they had timed out.
    void expireSessions();

    // Stops the service and answers its exit code (-1 when it crashed or had to be killed).
    // Later calls answer the same.
    int stop();

    // The program, as built next to the tests.
    static QString program();

  private:
    void control(const char* path, const QByteArray& body);

    QTemporaryDir root_;
    QProcess process_;
    int port_ = 0;
    int exitCode_ = -1;
    bool stopped_ = false;
};
