// The real program ended by the desktop rather than by its window: a logout, a shutdown,
// Ctrl+C, a kill.

#include "user_session.h"

#include "batch_file.h"
#include "end_signals.h"
#include "jpeg_builder.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/types.h>

namespace {

QStringList batchLines(const QString& fileName) {
    return ReadBatchFile(fileName).value_or(QStringList{QStringLiteral("(unreadable)")});
}

QByteArray readAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ProgramEndTest : public QObject {
    Q_OBJECT

  private slots:
    void aSignalReachesTheMainThreadLater();
    void aSignalEndsTheProgramAsAClose_data();
    void aSignalEndsTheProgramAsAClose();
    void aSignalWhileTheWindowIsMadeEndsTheProgram();
};

void ProgramEndTest::aSignalReachesTheMainThreadLater() {
    QList<int> received;
    {
        TEndSignals endSignals;
        QVERIFY(endSignals.Installed());
        endSignals.OnEndRequested = [&received](int signal) { received.append(signal); };
        for (const int signal : TEndSignals::kSignals) {
            // The code the signal interrupts finds errno as it left it.
            errno = EDOM;
            QCOMPARE(::raise(signal), 0);
            QCOMPARE(errno, EDOM);
        }
        // Nothing runs inside the handler; the event loop hands the signals on.
        QVERIFY(received.isEmpty());
        QTRY_COMPARE(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    }
    // Gone with the object: a signal acts as it always did again.
    for (const int signal : TEndSignals::kSignals) {
        struct sigaction current = {};
        QCOMPARE(::sigaction(signal, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
}

void ProgramEndTest::aSignalEndsTheProgramAsAClose_data() {
    QTest::addColumn<int>("signal");
    // A picture of the batch that is not there: a box says so and waits for the user.
    QTest::addColumn<bool>("boxOpen");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM while a box is open") << int(SIGTERM) << true;
    // Nothing can be done at a kill: what counts is the batch file written before it.
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void ProgramEndTest::aSignalEndsTheProgramAsAClose() {
    QFETCH(int, signal);
    QFETCH(bool, boxOpen);
    UserSession session;
    QVERIFY(session.programReady());
    QStringList pictures;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        JpegBuilder builder;
        builder.segment(0xFE, QByteArray(name));
        pictures.append(session.pictures().write(QString::fromLatin1(name), builder.build()));
    }
    QStringList expected = pictures;
    if (boxOpen) {
        expected.append(session.pictures().filePath(QStringLiteral("card/gone.jpg")));
    }
    // As written by hand: a picture twice and a blank line, which the program's own file has
    // not. The program's rewrite after its load shows that the batch was read.
    const QString batchFile = session.programFolder() + QStringLiteral("/images.txt");
    QVERIFY(WriteBatchFile(batchFile, QStringList{pictures.first(), QString()} + expected));
    const QByteArray settingsBefore = "[Elsewhere]\nkept=1\n";
    session.writeSettings(settingsBefore);

    QProcess& program = session.start();
    QVERIFY(program.waitForStarted());
    waitUntil([&] { return batchLines(batchFile) == expected; });
    QCOMPARE(batchLines(batchFile), expected);
    // The missing picture's box is open by now; and the file had its second.
    QTest::qWait(1000);
    QCOMPARE(program.state(), QProcess::Running);

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    waitUntil([&] { return program.state() == QProcess::NotRunning; });
    QCOMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(batchLines(batchFile), expected);
    if (signal == SIGKILL) {
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(readAll(session.settingsFile()), settingsBefore);
        return;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The window's settings were saved at the end.
    QVERIFY2(readAll(session.settingsFile()).contains("[PTZevevUduduviMainForm]"),
             readAll(session.settingsFile()).constData());
}

// The window is made while the remembered password is read from a keyring that does not
// answer: a signal then must still end the program, not leave it running with no way to end.
void ProgramEndTest::aSignalWhileTheWindowIsMadeEndsTheProgram() {
    UserSession session;
    QVERIFY(session.programReady());
    SilentKeyring keyring;
    QVERIFY(keyring.Install(session));

    QProcess& program = session.start();
    QVERIFY(program.waitForStarted());
    // It waits on the keyring now.
    QVERIFY(QTest::qWaitFor([&] { return keyring.Asked(); }, kStartTimeoutMs));
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    waitUntil([&] { return program.state() == QProcess::NotRunning; });
    QCOMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(ProgramEndTest)
#include "program_end_test.moc"
