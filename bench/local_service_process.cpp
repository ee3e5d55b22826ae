/*
 * Runs the local service as a child process and learns its port from a file the service writes.
 * endpoint and dataFolder are derived from that port and from the temporary folder. The
 * constructor throws if the folder, the start or the listening fails. The destructor ends a
 * running child with SIGTERM, falling back to kill.
 */
#include "local_service_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <csignal>
#include <stdexcept>

#include <sys/prctl.h>

namespace {

QByteArray readWhole(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, which the port loop treats the same as a port
    // not yet written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

LocalServiceProcess::LocalServiceProcess(const QStringList& options) {
    if (!FRoot.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the service");
    }
    // The program is looked for next to the running executable, which needs the application
    // object.
    const QString program = QCoreApplication::applicationDirPath() + "/pictarra_service";
    const QString portFile = FRoot.filePath("port");
    // Files, not pipes: nobody reads the output while the benchmarks run.
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.setStandardOutputFile(FRoot.filePath("output.txt"));
    // A benchmark that is killed must not leave the service running.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // "--port 0" leaves the choice of a free port to the service, which reports it through the
    // port file.
    FProcess.start(program, QStringList{"--port", "0", "--data", dataFolder(), "--port-file",
                                        portFile, "--quiet"} +
                                options);
    if (!FProcess.waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + program.toStdString());
    }
    // The port file appears whole once the service listens.
    const QDeadlineTimer deadline(30000);
    // An empty or partial file trims to something toInt reads as 0, so the loop goes on. The 20 ms
    // waitForFinished also paces the polling.
    while ((FPort = readWhole(portFile).trimmed().toInt()) <= 0) {
        if (FProcess.waitForFinished(20)) {
            throw std::runtime_error("the service ended before it listened: " +
                                     output().toStdString());
        }
        if (deadline.hasExpired()) {
            throw std::runtime_error("the service did not start listening: " +
                                     output().toStdString());
        }
    }
}

LocalServiceProcess::~LocalServiceProcess() {
    if (FProcess.state() == QProcess::NotRunning) {
        return;
    }
    FProcess.terminate();
    // Waits 15 s after SIGTERM, then kills the child and waits up to 5 s more.
    if (!FProcess.waitForFinished(15000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QString LocalServiceProcess::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1/soap/web_service.php").arg(FPort);
}

QString LocalServiceProcess::dataFolder() const {
    return FRoot.filePath("data");
}

QString LocalServiceProcess::output() const {
    // Holds stdout and stderr together, since the channels are merged into output.txt.
    return QString::fromUtf8(readWhole(FRoot.filePath("output.txt")));
}
