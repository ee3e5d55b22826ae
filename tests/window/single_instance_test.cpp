// One running program per user: the real program started the way a double-click on the
// launcher starts it, against one user's folders.

#include "single_instance.h"
#include "app_texts.h"

#include "store_fixture.h"
#include "temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// A program start takes its time under the sanitizers on a busy machine. The waits poll
// without QTRY_, whose failure waits twice as long again.
constexpr int kStartTimeoutMs = 30000;

// Polls until the condition holds or the time is up; the caller then checks what it waited
// for, so that a failure shows the values.
template <class Condition>
void waitUntil(Condition condition) {
    static_cast<void>(QTest::qWaitFor(condition, kStartTimeoutMs));
}

// What ran in the user's session before the starts under test.
enum class Before { Nothing, CrashedCopy, UnwrittenLock };

}  // namespace

Q_DECLARE_METATYPE(Before)

// One user's session: a home, a runtime folder only the user can enter, and the program in a
// folder of its own, so that the files it keeps beside itself stay out of the build's.
class UserSession {
  public:
    UserSession() {
        QFile::setPermissions(FRuntime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString built = QStringLiteral(PTBATCH_PROGRAM);
        FProgram = FProgramFolder.filePath(QFileInfo(built).fileName());
        // A hard link costs nothing; a copy does where the two folders are apart.
        if (::link(QFile::encodeName(built).constData(), QFile::encodeName(FProgram).constData()) !=
            0) {
            QFile::copy(built, FProgram);
        }
        createImageDatabase(FProgramFolder);

        FEnvironment = QProcessEnvironment::systemEnvironment();
        FEnvironment.insert(QStringLiteral("HOME"), FHome.path());
        FEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
        FEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"),
                            FHome.filePath(QStringLiteral("cache")));
        FEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                            FHome.filePath(QStringLiteral("config")));
        FEnvironment.insert(QStringLiteral("XDG_DATA_HOME"),
                            FHome.filePath(QStringLiteral("data")));
        FEnvironment.insert(QStringLiteral("XDG_STATE_HOME"),
                            FHome.filePath(QStringLiteral("state")));
        FEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Nothing reaches out: no service, and no keyring unless a case brings a bus.
        FEnvironment.insert(QStringLiteral("PTBATCH_SERVICE_ADDRESS"),
                            QStringLiteral("http://127.0.0.1:9/"));
        FEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    ~UserSession() {
        for (const auto& process : FProcesses) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    bool programReady() const { return QFileInfo(FProgram).isExecutable(); }
    QString runtimeFolder() const { return FRuntime.path(); }
    QProcessEnvironment& environment() { return FEnvironment; }
    void writeSettings(const QByteArray& contents) const {
        FHome.write(QStringLiteral(".ptbatch"), contents);
    }

    QProcess& start() {
        FProcesses.push_back(std::make_unique<QProcess>());
        QProcess& process = *FProcesses.back();
        process.setProcessEnvironment(FEnvironment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(FProgram, {});
        return process;
    }

    // The process the lock file names; 0 when there is no lock.
    qint64 lockOwner() const {
        qint64 pid = 0;
        QLockFile(TSingleInstance(kMainWindowTitle, FRuntime.path()).LockFileName())
            .getLockInfo(&pid, nullptr, nullptr);
        return pid;
    }

  private:
    TempDir FHome;
    TempDir FRuntime;
    TempDir FProgramFolder;
    QString FProgram;
    QProcessEnvironment FEnvironment;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private slots:
    void oneLockPerUser();
    void twoStartsAtOnceLeaveOneCopy_data();
    void twoStartsAtOnceLeaveOneCopy();
    void aStartWaitsForTheRunningCopyToListen();
};

void SingleInstanceTest::oneLockPerUser() {
    TempDir runtime;
    TempDir otherUser;
    auto first = std::make_unique<TSingleInstance>(kMainWindowTitle, runtime.path());
    QVERIFY(first->TakeLock());
    QVERIFY(!TSingleInstance(kMainWindowTitle, runtime.path()).TakeLock());
    QVERIFY(TSingleInstance(kMainWindowTitle, otherUser.path()).TakeLock());
    // Held until the running instance ends.
    first.reset();
    QVERIFY(TSingleInstance(kMainWindowTitle, runtime.path()).TakeLock());
}

void SingleInstanceTest::twoStartsAtOnceLeaveOneCopy_data() {
    QTest::addColumn<Before>("before");
    QTest::addColumn<bool>("keyringHoldsUp");
    QTest::newRow("first start") << Before::Nothing << false;
    QTest::newRow("after a crashed copy") << Before::CrashedCopy << false;
    // A lock file naming nobody, as a crash between making it and writing it leaves it.
    QTest::newRow("after an unwritten lock") << Before::UnwrittenLock << false;
    // The running copy is still reading the keyring, long before its window shows.
    QTest::newRow("keyring holds the start up") << Before::Nothing << true;
}

void SingleInstanceTest::twoStartsAtOnceLeaveOneCopy() {
    QFETCH(Before, before);
    QFETCH(bool, keyringHoldsUp);
    UserSession session;
    QVERIFY(session.programReady());
    TSingleInstance probe(kMainWindowTitle, session.runtimeFolder());

    if (before == Before::CrashedCopy) {
        QProcess& crashed = session.start();
        QVERIFY(crashed.waitForStarted());
        waitUntil([&] { return session.lockOwner() == crashed.processId(); });
        QCOMPARE(session.lockOwner(), crashed.processId());
        QVERIFY(probe.NotifyRunningInstance(kStartTimeoutMs));
        crashed.kill();
        QVERIFY(crashed.waitForFinished());
        // It left its lock file and its socket behind.
        QVERIFY(QFile::exists(probe.LockFileName()));
        QVERIFY(QFile::exists(probe.ServerName()));
    } else if (before == Before::UnwrittenLock) {
        QFile unwritten(probe.LockFileName());
        QVERIFY(unwritten.open(QIODevice::WriteOnly));
        unwritten.close();
        setModificationTime(probe.LockFileName(), QDateTime::currentDateTime().addSecs(-60));
    }

    // A bus that takes connections and never answers, like one stuck on a prompt.
    QLocalServer silentBus;
    QList<QLocalSocket*> kept;
    if (keyringHoldsUp) {
        QVERIFY(silentBus.listen(session.runtimeFolder() + QStringLiteral("/bus")));
        connect(&silentBus, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* socket = silentBus.nextPendingConnection()) {
                kept.append(socket);
            }
        });
        session.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                     QStringLiteral("unix:path=") + silentBus.fullServerName());
        // A remembered password is read from the keyring while the window is made.
        session.writeSettings("[PTZevevUduduviMainForm]\ncbRememberPassword.Checked=1\n");
    }

    QProcess& one = session.start();
    QProcess& other = session.start();
    QVERIFY(one.waitForStarted());
    QVERIFY(other.waitForStarted());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return one.state() == QProcess::NotRunning ||
                            other.state() == QProcess::NotRunning;
                 },
                 kStartTimeoutMs),
             "both starts are still running");
    const bool oneEnded = one.state() == QProcess::NotRunning;
    QProcess& ended = oneEnded ? one : other;
    QProcess& running = oneEnded ? other : one;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);

    // Given time to get through its own start, the one left still runs, holds the lock and
    // answers later starts.
    QTest::qWait(3000);
    QCOMPARE(running.state(), QProcess::Running);
    const qint64 runningId = running.processId();
    waitUntil([&] { return session.lockOwner() == runningId; });
    QCOMPARE(session.lockOwner(), runningId);
    QVERIFY(probe.NotifyRunningInstance(kStartTimeoutMs));
    QCOMPARE(running.state(), QProcess::Running);
    if (keyringHoldsUp) {
        // It did wait on the keyring.
        QVERIFY(QTest::qWaitFor([&] { return !kept.isEmpty(); }, kStartTimeoutMs));
    }

    running.terminate();
    QVERIFY(running.waitForFinished(kStartTimeoutMs));
}

void SingleInstanceTest::aStartWaitsForTheRunningCopyToListen() {
    // The lock is held by a copy that is still starting and does not listen yet.
    UserSession session;
    QVERIFY(session.programReady());
    TSingleInstance running(kMainWindowTitle, session.runtimeFolder());
    QVERIFY(running.TakeLock());

    QProcess& later = session.start();
    QVERIFY(later.waitForStarted());
    // Long enough for it to find the lock held, well short of the time it keeps trying.
    QTest::qWait(2000);
    QCOMPARE(later.state(), QProcess::Running);
    int showRequests = 0;
    QVERIFY(running.Listen([&showRequests] { ++showRequests; }));
    waitUntil([&] { return showRequests > 0; });
    QCOMPARE(showRequests, 1);
    waitUntil([&] { return later.state() == QProcess::NotRunning; });
    QCOMPARE(later.state(), QProcess::NotRunning);
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
