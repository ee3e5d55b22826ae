// A local stand-in for the Pictarra web service, for tests, benchmarks and trying the uploader
// out: the SOAP endpoint and the upload endpoint on 127.0.0.1, with scripted faults.
#include "call_log.h"
#include "endpoints.h"
#include "fault_plan.h"
#include "service_options.h"
#include "service_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kHost = "127.0.0.1";

int fail(const QString& message) {
    std::fprintf(stderr, "pictarra_service: %s\n", message.toUtf8().constData());
    return 2;
}

// httplib's default socket options include SO_REUSEPORT, with which a second service binds
// the same port and the two share its connections. SO_REUSEADDR alone still lets a restart
// take the port at once.
void listenerOptions(int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why the port could not be bound: the same bind once more, to learn its error.
QString bindFailure(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    listenerOptions(probe);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kHost, &address.sin_addr);
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(probe);
    if (bound) {
        return QStringLiteral("the port could not be bound");
    }
    if (error == EADDRINUSE) {
        return QStringLiteral(
            "the port is taken (another program, perhaps another pictarra_service, listens "
            "on it); stop that one or choose another --port");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writePortFile(const std::string& path, int port) {
    // Written whole under a temporary name, so a reader never sees half a number.
    QSaveFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(port) + '\n') > 0 &&
           file.commit();
}

void printBanner(CallLog& calls, const ServiceConfig& config, int port, const QString& dataDir,
                 const std::vector<std::string>& rules) {
    const std::string base = "http://" + std::string(kHost) + ":" + std::to_string(port);
    std::string accounts;
    for (const Account& account : config.accounts) {
        accounts += (accounts.empty() ? "" : ", ") + account.username +
                    (account.uploadClearance ? "" : " (no upload clearance)");
    }
    std::string tokens;
    for (const std::string& token : config.softwareTokens) {
        tokens += (tokens.empty() ? "" : ", ") + token;
    }
    std::string faults;
    for (const std::string& rule : rules) {
        faults += (faults.empty() ? "" : ", ") + rule;
    }
    char prices[64];
    std::snprintf(prices, sizeof prices, "%g to %g", static_cast<double>(config.minPrice),
                  static_cast<double>(config.maxPrice));
    calls.print("listening on " + std::string(kHost) + ":" + std::to_string(port));
    calls.print("SOAP endpoint: " + base + kSoapPath);
    calls.print("accounts: " + (accounts.empty() ? "none (every login is refused)" : accounts));
    calls.print("software tokens: " + tokens);
    calls.print("price limits: " + std::string(prices));
    calls.print("data folder: " + dataDir.toStdString() + " (calls.jsonl, received/)");
    calls.print("fault rules: " + (faults.empty() ? "none" : faults));
    calls.print("control: POST " + base + "/control/fault, /control/reset, " +
                "/control/expire-sessions; GET /control/calls, /control/faults");
}

constexpr std::size_t kKeepAliveRequests = 100000;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("pictarra_service");
    // Qt adopts the user's locale; numbers printed here keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");

    ServiceConfig config;
    QString error;
    if (!readServiceConfig(QCoreApplication::arguments(), config, error)) {
        return fail(error);
    }
    FaultPlan faults;
    std::string ruleError;
    if (!faults.add(config.faultRules, ruleError)) {
        return fail(QString::fromStdString(ruleError));
    }
    const QString dataDir = QDir(QString::fromStdString(config.dataDir)).absolutePath();
    config.dataDir = dataDir.toStdString();
    if (!QDir().mkpath(dataDir + "/received")) {
        return fail("cannot create the data folder " + dataDir);
    }
    CallLog calls(dataDir + "/calls.jsonl", config.quiet);
    if (!calls.isOpen()) {
        return fail("cannot write " + calls.path());
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; block them everywhere
    // else before any thread starts. A client that hangs up must not end the program.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ServiceState state(config);
    ServiceContext context{state, faults, calls};
    httplib::Server server;
    // Idle keep-alive connections each hold a worker; leave room for several clients.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Headers and body go out as two writes: without this, each answer on a kept-alive
    // connection waits for the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_socket_options(listenerOptions);
    // A client may keep one connection for a whole batch, as real servers allow.
    server.set_keep_alive_max_count(kKeepAliveRequests);
    registerSoapEndpoint(server, context);
    registerUploadEndpoint(server, context);
    registerControlEndpoint(server, context);

    int port = config.port;
    if (port == 0) {
        port = server.bind_to_any_port(kHost);
    } else if (!server.bind_to_port(kHost, port)) {
        port = -1;
    }
    if (port <= 0) {
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(kHost)
                        .arg(config.port)
                        .arg(bindFailure(config.port)));
    }
    state.setBaseUrl("http://" + std::string(kHost) + ":" + std::to_string(port));
    printBanner(calls, config, port, dataDir, faults.rules());
    if (!config.portFile.empty() && !writePortFile(config.portFile, port)) {
        return fail("cannot write the port file " + QString::fromStdString(config.portFile));
    }

    std::atomic<bool> stopRequested = false;
    std::thread stopper([&] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        stopRequested = true;
        // stop() does nothing until the server runs; a very early signal waits for it.
        for (int i = 0; i < 200 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    if (!stopRequested) {
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    calls.print(listened || stopRequested ? "stopped" : "the server failed");
    return listened || stopRequested ? 0 : 1;
}
