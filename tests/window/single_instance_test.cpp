// One running program per user: the real program started the way a double-click on the
// launcher starts it, against one user's folders.

#include "single_instance.h"
#include "app_texts.h"
#include "user_session.h"

#include "temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// What ran in the user's session before the starts under test.
enum class Before { Nothing, CrashedCopy, UnwrittenLock };

}  // namespace

Q_DECLARE_METATYPE(Before)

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

    // A remembered password is read from a keyring that never answers while the window is made.
    SilentKeyring keyring;
    if (keyringHoldsUp) {
        QVERIFY(keyring.Install(session));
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
        QVERIFY(QTest::qWaitFor([&] { return keyring.Asked(); }, kStartTimeoutMs));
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
