/*
 * Runs the service program as a child process, with its port file, data folder and captured output
 * all inside a fresh temporary directory. The constructor waits until the port written to that
 * file can be read. Tests then read the calls the service recorded in calls.jsonl, change its
 * behaviour through POSTs to its /control paths, and read what it printed. stop, which the
 * destructor also runs, ends the process once and keeps its exit code.
 */
#include "local_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include <stdexcept>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that is missing or cannot be opened reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QString LocalPictarraService::program() {
    // PT_PICTARRA_SERVICE is a path fixed when the tests are built.
    return QStringLiteral(PT_PICTARRA_SERVICE);
}

LocalPictarraService::LocalPictarraService(const QStringList& options) {
    if (!root_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the service");
    }
    const QString portFile = root_.filePath("port");
    process_.setStandardOutputFile(root_.filePath("stdout.txt"));
    process_.setStandardErrorFile(root_.filePath("stderr.txt"));
    // Port 0 leaves the choice of port to the service, which reports it through the port file.
    process_.start(
        program(),
        QStringList{"--port", "0", "--data", dataDir(), "--port-file", portFile} + options);
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + program().toStdString());
    }
    // The port file appears whole once the service listens. A sanitizer build starts slowly.
    const QDeadlineTimer deadline(30000);
    while (port_ <= 0) {
        // Until the file exists and holds digits this reads 0, and the loop goes on; trimmed drops
        // a trailing newline.
        port_ = readFile(portFile).trimmed().toInt();
        if (port_ > 0) {
            break;
        }
        // waitForFinished(20) both notices an exit and spaces the polls up to 20 ms apart.
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(20)) {
            stopped_ = true;
            throw std::runtime_error("the service ended before it listened: " +
                                     output().toStdString());
        }
        if (deadline.hasExpired()) {
            // The service is stopped before throwing, so one that never listened does not keep
            // running after the constructor fails.
            stop();
            throw std::runtime_error("the service did not start listening: " +
                                     output().toStdString());
        }
    }
}

LocalPictarraService::~LocalPictarraService() {
    stop();
}

QString LocalPictarraService::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString LocalPictarraService::endpoint() const {
    return baseUrl() + "/soap/web_service.php";
}

QString LocalPictarraService::dataDir() const {
    return root_.filePath("data");
}

QList<QJsonObject> LocalPictarraService::calls() const {
    QList<QJsonObject> result;
    // The file is read afresh on each call; the empty piece after a final newline is skipped, and
    // a missing file gives an empty list.
    for (const QByteArray& line : readFile(QDir(dataDir()).filePath("calls.jsonl")).split('\n')) {
        if (!line.isEmpty()) {
            // A line that does not parse as a JSON object becomes an empty object.
            result.append(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

QStringList LocalPictarraService::operations() const {
    QStringList result;
    for (const QJsonObject& call : calls()) {
        result.append(call.value("operation").toString());
    }
    return result;
}

QByteArray LocalPictarraService::output() const {
    // All of stdout comes before all of stderr, not in the order the lines were printed.
    return readFile(root_.filePath("stdout.txt")) + readFile(root_.filePath("stderr.txt"));
}

void LocalPictarraService::control(const char* path, const QByteArray& body) {
    // A new client is made for each call; a connection error or any status other than 200 throws
    // with the response body or the error's text.
    httplib::Client client("127.0.0.1", port_);
    const httplib::Result result = client.Post(path, body.toStdString(), "text/plain");
    if (!result || result->status != 200) {
        throw std::runtime_error(std::string("control call ") + path + " failed: " +
                                 (result ? result->body : httplib::to_string(result.error())));
    }
}

void LocalPictarraService::addFault(const QString& rule) {
    control("/control/fault", rule.toUtf8());
}

void LocalPictarraService::resetFaults() {
    control("/control/reset", {});
}

void LocalPictarraService::expireSessions() {
    control("/control/expire-sessions", {});
}

int LocalPictarraService::stop() {
    // Only the first call acts; later calls return the code it stored.
    if (stopped_) {
        return exitCode_;
    }
    stopped_ = true;
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // The process gets up to 15 s to exit after SIGTERM; after that it is killed and the code
        // is -1.
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
            return exitCode_ = -1;
        }
    }
    // A crash also gives -1; otherwise this is the code the program exited with.
    exitCode_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    return exitCode_;
}
