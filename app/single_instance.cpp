#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

// What a later start sends: the request to show the running window.
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

TSingleInstance::TSingleInstance(const QString& name, const QString& runtimeFolder)
    : FServerName(QDir(runtimeFolder).filePath(name + QStringLiteral(".instance"))) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::NotifyRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool TSingleInstance::Listen(std::function<void()> onShowRequest) {
    FOnShowRequest = std::move(onShowRequest);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::acceptConnection);
    if (FServer->listen(FServerName)) {
        return true;
    }
    // Nobody answered before, so a socket file still there was left by a crashed instance.
    QLocalServer::removeServer(FServerName);
    return FServer->listen(FServerName);
}

void TSingleInstance::acceptConnection() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine() == kShowRequest && FOnShowRequest) {
                FOnShowRequest();
            }
            socket->disconnectFromServer();
        });
    }
}
