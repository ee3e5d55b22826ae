#include "single_instance.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

// What a later start sends: the request to show the running window.
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;
constexpr int kRetryIntervalMs = 100;
// Far longer than a start takes between creating its lock file and writing its name into it.
constexpr qint64 kUnwrittenLockAgeMs = 10000;

}  // namespace

TSingleInstance::TSingleInstance(const QString& name, const QString& runtimeFolder)
    : FServerName(QDir(runtimeFolder).filePath(name + QStringLiteral(".instance"))) {
    if (!runtimeFolder.isEmpty()) {
        FLock = std::make_unique<QLockFile>(
            QDir(runtimeFolder).filePath(name + QStringLiteral(".lock")));
        // Held for the whole run: a live holder is never taken for stale, however long it
        // runs. A holder that died is still recognised, by its process being gone.
        FLock->setStaleLockTime(0);
    }
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::LockFileName() const {
    return FLock ? FLock->fileName() : QString();
}

bool TSingleInstance::TakeLock() {
    if (!FLock || FLock->tryLock()) {
        return true;
    }
    if (FLock->error() != QLockFile::LockFailedError) {
        qWarning("Cannot create the lock file %s; running without the single-instance guard",
                 qPrintable(FLock->fileName()));
        return true;
    }
    // A lock file that names no process was cut short by a crash or a power loss and would
    // keep every later start out. One only just made may still be being written.
    const QFileInfo lockFile(FLock->fileName());
    if (!FLock->getLockInfo(nullptr, nullptr, nullptr) && lockFile.exists() &&
        qAbs(lockFile.lastModified().msecsTo(QDateTime::currentDateTime())) > kUnwrittenLockAgeMs &&
        FLock->removeStaleLockFile()) {
        return FLock->tryLock();
    }
    return false;
}

bool TSingleInstance::NotifyRunningInstance(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(FServerName);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(kConnectTimeoutMs);
            socket.disconnectFromServer();
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(kRetryIntervalMs);
    }
}

bool TSingleInstance::Listen(std::function<void()> onShowRequest) {
    FOnShowRequest = std::move(onShowRequest);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::acceptConnection);
    if (FServer->listen(FServerName)) {
        return true;
    }
    // The running instance holds the lock, so a socket file still there was left by one that
    // crashed.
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
