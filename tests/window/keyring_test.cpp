// The remembered password in the desktop's keyring. Each case runs in a process of its own
// (see CMakeLists.txt), as the session bus a process first meets is the one it keeps.

#include "password_vault.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

class KeyringTest : public QObject {
    Q_OBJECT

  private slots:
    void aRealSecretServiceKeepsThePassword();
    void withoutASessionBusNothingIsAsked();
    void aBusThatNeverAnswersIsGivenUpInTime();
};

void KeyringTest::aRealSecretServiceKeepsThePassword() {
    if (qEnvironmentVariableIsEmpty("PT_SECRET_SERVICE")) {
        QSKIP("runs inside a private Secret Service (tests/window/with_secret_service.sh)");
    }
    TKeychainVault vault;
    QCOMPARE(vault.Read(), std::optional<QString>(QString()));  // nothing remembered yet
    QVERIFY(vault.Write(QStringLiteral("s3cret p\u00e4ss")));
    QCOMPARE(TKeychainVault().Read(), std::optional<QString>(QStringLiteral("s3cret p\u00e4ss")));
    QVERIFY(vault.Write(QStringLiteral("n3w")));
    QCOMPARE(vault.Read(), std::optional<QString>(QStringLiteral("n3w")));
    QVERIFY(vault.Clear());
    QCOMPARE(TKeychainVault().Read(), std::optional<QString>(QString()));
    QVERIFY(!vault.GaveUp());
}

void KeyringTest::withoutASessionBusNothingIsAsked() {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    TKeychainVault vault;
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(vault.Read(), std::nullopt);
    QVERIFY(!vault.Write(QStringLiteral("s3cret")));
    QVERIFY(!vault.Clear());
    QVERIFY(vault.GaveUp());
    QVERIFY2(elapsed.elapsed() < TKeychainVault::kDefaultTimeoutMs, "it waited for a keyring");
}

void KeyringTest::aBusThatNeverAnswersIsGivenUpInTime() {
    // A socket that takes connections and never says a word, like a bus stuck on a prompt.
    QTemporaryDir folder;
    QLocalServer silent;
    QVERIFY(silent.listen(folder.filePath(QStringLiteral("bus"))));
    QList<QLocalSocket*> kept;
    connect(&silent, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket* socket = silent.nextPendingConnection()) {
            kept.append(socket);
        }
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + silent.fullServerName()).toUtf8());
    constexpr int kTimeoutMs = 1000;
    TKeychainVault vault(kTimeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(vault.Read(), std::nullopt);
    QVERIFY(vault.GaveUp());
    // Given up once, it does not wait again in the same run.
    QVERIFY(!vault.Write(QStringLiteral("s3cret")));
    QVERIFY2(elapsed.elapsed() < 10 * kTimeoutMs, "the keyring held the caller up");
}

QTEST_MAIN(KeyringTest)
#include "keyring_test.moc"
