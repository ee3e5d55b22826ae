#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// A bare server on 127.0.0.1 that reads each request and answers it with raw bytes: for replies
// an HTTP library would not write, such as an interim response nobody asked for, an unusual
// reason phrase, or no answer at all.
class TCannedHttpServer {
  public:
    // The same reply to every request, each on a connection closed after it.
    explicit TCannedHttpServer(QByteArray reply);
    // The n-th request gets the n-th reply (the last one repeats). The connection stays open
    // after a reply whose head says "Connection: keep-alive" and is closed after any other; an
    // empty reply closes it without a word, once the whole request has been read.
    explicit TCannedHttpServer(QList<QByteArray> replies);
    ~TCannedHttpServer();
    TCannedHttpServer(const TCannedHttpServer&) = delete;
    TCannedHttpServer& operator=(const TCannedHttpServer&) = delete;

    QString Url() const;
    // Each request as it arrived, head and body.
    QList<QByteArray> Requests() const;
    // Every byte received so far, counted as it arrives, also of a request not yet whole.
    qint64 BytesReceived() const { return FBytesReceived; }

  private:
    void Serve();
    // False when the connection is to be closed.
    bool Answer(int connection, const QByteArray& reply);

    QList<QByteArray> FReplies;
    int FListening = -1;
    int FPort = 0;
    std::atomic<qint64> FBytesReceived{0};
    mutable std::mutex FMutex;
    QList<QByteArray> FRequests;  // guarded by FMutex
    std::thread FServing;
};
