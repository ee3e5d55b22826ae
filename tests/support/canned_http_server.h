#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

// A bare server on 127.0.0.1 that reads each request and answers it with the same raw bytes,
// then closes the connection: for replies an HTTP library would not write, such as an interim
// response nobody asked for or an unusual reason phrase.
class TCannedHttpServer {
  public:
    explicit TCannedHttpServer(QByteArray reply);
    ~TCannedHttpServer();
    TCannedHttpServer(const TCannedHttpServer&) = delete;
    TCannedHttpServer& operator=(const TCannedHttpServer&) = delete;

    QString Url() const;
    // Each request as it arrived, head and body.
    QList<QByteArray> Requests() const;

  private:
    void Serve();

    QByteArray FReply;
    int FListening = -1;
    int FPort = 0;
    mutable std::mutex FMutex;
    QList<QByteArray> FRequests;  // guarded by FMutex
    std::thread FServing;
};
