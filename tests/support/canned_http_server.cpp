#include "canned_http_server.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Reads the request head and as many body bytes as its Content-Length announces, so that the
// client has finished sending when the reply comes. Empty when the client closed first.
QByteArray ReadRequest(int connection, std::atomic<qint64>& bytesReceived) {
    QByteArray received;
    // -1 means the end of the head has not been seen yet, so reading continues regardless of size.
    qsizetype expected = -1;
    char buffer[4096];
    while (expected < 0 || received.size() < expected) {
        const ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
        // Zero means the peer closed and a negative count means an error; either way whatever was
        // read so far is returned.
        if (count <= 0) {
            break;
        }
        bytesReceived += count;
        received.append(buffer, count);
        // The whole buffer is searched each round because the blank line may be split across two
        // recv calls.
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (expected < 0 && headEnd >= 0) {
            qsizetype bodySize = 0;
            for (const QByteArray& line : received.left(headEnd).split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (trimmed.toLower().startsWith("content-length:")) {
                    // 15 is the length of "content-length:", so "Content-Length: 42" gives 42.
                    // Without the header the body is taken as 0 bytes.
                    bodySize = trimmed.mid(15).trimmed().toLongLong();
                }
            }
            // For example, a blank line found at offset 100 with a 42-byte body means 100 + 4 + 42
            // = 146 bytes in all.
            expected = headEnd + 4 + bodySize;
        }
    }
    return received;
}

bool keepsAlive(const QByteArray& reply) {
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    // Only the head is searched. The leading \r\n keeps the status line from matching, and the
    // header must carry the value keep-alive.
    return reply.left(headEnd).toLower().contains("\r\nconnection: keep-alive");
}

}  // namespace

TCannedHttpServer::TCannedHttpServer(QByteArray reply)
    : TCannedHttpServer(QList<QByteArray>{std::move(reply)}) {}

TCannedHttpServer::TCannedHttpServer(QList<QByteArray> replies) : FReplies(std::move(replies)) {
    if (FReplies.isEmpty()) {
        throw std::invalid_argument("the canned server needs a reply");
    }
    // Sets no_proxy for the whole process, so HTTP clients that honour it connect to the loopback
    // address directly.
    qputenv("no_proxy", "127.0.0.1");
    FListening = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port left at zero asks the system for any free port; getsockname then reads which one
    // was assigned.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (FListening < 0 || ::bind(FListening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FListening, 4) != 0 ||
        ::getsockname(FListening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (FListening >= 0) {
            ::close(FListening);
        }
        throw std::runtime_error("the canned server cannot listen");
    }
    FPort = ntohs(address.sin_port);
    // Started last, once the socket listens and FPort is set, since Serve uses the socket.
    FServing = std::thread([this] { Serve(); });
}

TCannedHttpServer::~TCannedHttpServer() {
    // Ends the accept() the serving thread waits in.
    ::shutdown(FListening, SHUT_RDWR);
    // Joined before the close, so the serving thread is finished before the descriptor is
    // released.
    FServing.join();
    ::close(FListening);
}

QList<QByteArray> TCannedHttpServer::Requests() const {
    // Copied under the lock because the serving thread appends to FRequests concurrently.
    std::lock_guard lock(FMutex);
    return FRequests;
}

QString TCannedHttpServer::Url() const {
    return QStringLiteral("http://127.0.0.1:%1/canned").arg(FPort);
}

void TCannedHttpServer::Serve() {
    for (;;) {
        const int connection = ::accept(FListening, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        for (;;) {
            const QByteArray request = ReadRequest(connection, FBytesReceived);
            if (request.isEmpty()) {
                break;
            }
            QByteArray reply;
            {
                std::lock_guard lock(FMutex);
                FRequests.append(request);
                // Request n gets reply n-1 until the list is used up; with two replies, the third
                // and later requests get the second reply again.
                reply = FReplies.at(std::min(FRequests.size(), FReplies.size()) - 1);
            }
            // A failed send, an empty reply, or a reply without keep-alive closes this connection
            // and returns to accept for the next client.
            if (!Answer(connection, reply)) {
                break;
            }
        }
        ::close(connection);
    }
}

bool TCannedHttpServer::Answer(int connection, const QByteArray& reply) {
    qsizetype sent = 0;
    while (sent < reply.size()) {
        const ssize_t count =
            ::send(connection, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += count;
    }
    // An empty reply sends nothing and ends the connection.
    return !reply.isEmpty() && keepsAlive(reply);
}
