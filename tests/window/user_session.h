#pragma once

// The real program started as the user starts it, in a session of its own.

#include "app_texts.h"
#include "single_instance.h"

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

// A program start takes its time under the sanitizers on a busy machine. The waits poll
// without QTRY_, whose failure waits twice as long again.
inline constexpr int kStartTimeoutMs = 30000;

// Polls until the condition holds or the time is up; the caller then checks what it waited
// for, so that a failure shows the values.
template <class Condition>
void waitUntil(Condition condition) {
    static_cast<void>(QTest::qWaitFor(condition, kStartTimeoutMs));
}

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
    QString settingsFile() const { return FHome.filePath(QStringLiteral(".ptbatch")); }
    // Where the program keeps its database and its batch file.
    QString programFolder() const { return FProgramFolder.path(); }
    // A folder for the user's pictures.
    const TempDir& pictures() const { return FPictures; }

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
    TempDir FPictures;
    QString FProgram;
    QProcessEnvironment FEnvironment;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

// A session bus that takes connections and never answers, like one stuck on a prompt, with the
// program's settings asking for the remembered password: the window is then made while the
// keyring is waited for.
class SilentKeyring {
  public:
    // False when the bus cannot listen.
    bool Install(UserSession& session) {
        if (!FBus.listen(session.runtimeFolder() + QStringLiteral("/bus"))) {
            return false;
        }
        QObject::connect(&FBus, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* socket = FBus.nextPendingConnection()) {
                FKept.append(socket);
            }
        });
        session.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                     QStringLiteral("unix:path=") + FBus.fullServerName());
        session.writeSettings("[PTZevevUduduviMainForm]\ncbRememberPassword.Checked=1\n");
        return true;
    }
    // The program asked the keyring.
    bool Asked() const { return !FKept.isEmpty(); }

  private:
    QLocalServer FBus;
    QList<QLocalSocket*> FKept;
};
