#include "http_test_server.h"

#include "self_signed_certificate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Short, so that a client kept alive by a failed test does not hold up the server's end.
constexpr time_t kKeepAliveSeconds = 1;

std::unique_ptr<httplib::Server> MakeServer(THttpTestServer::TScheme scheme) {
    if (scheme == THttpTestServer::TScheme::Http) {
        return std::make_unique<httplib::Server>();
    }
    const TSelfSignedCertificate certificate;
    return std::make_unique<httplib::SSLServer>(certificate.Certificate(), certificate.Key());
}

}  // namespace

THttpTestServer::THttpTestServer(TScheme scheme)
    : FScheme(scheme == TScheme::Http ? QStringLiteral("http") : QStringLiteral("https")),
      FServer(MakeServer(scheme)) {
    // A developer's proxy settings must not send the tests' requests elsewhere.
    qputenv("no_proxy", "127.0.0.1");
    FServer->set_keep_alive_timeout(kKeepAliveSeconds);
}

THttpTestServer::~THttpTestServer() {
    // Handlers blocked in WaitForRelease are woken first, so their requests can finish before the
    // listener is stopped and joined; FListener is joinable only after Start.
    Release();
    if (FListener.joinable()) {
        FServer->stop();
        FListener.join();
    }
}

// The request is recorded first and the lock is dropped before the handler runs, so a handler
// waiting in WaitForRelease does not block Received or Release.
void THttpTestServer::Post(const std::string& path, THandler handler) {
    const httplib::Server::Handler recorded = [this, handler](const httplib::Request& request,
                                                              httplib::Response& response) {
        {
            std::lock_guard lock(FMutex);
            FReceived.push_back({request.path, request.body, request.headers, request.remote_port});
        }
        handler(request, response);
    };
    FServer->Post(path, recorded);
}

void THttpTestServer::Start() {
    // The system picks a free port; a result not above zero means binding failed.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (FPort <= 0) {
        throw std::runtime_error("the test server cannot listen");
    }
    FListener = std::thread([this] { FServer->listen_after_bind(); });
    // stop() does nothing until the server runs, and the destructor relies on it.
    while (!FServer->is_running()) {
        std::this_thread::yield();
    }
}

QString THttpTestServer::Url(const std::string& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(FScheme)
        .arg(FPort)
        .arg(QString::fromStdString(path));
}

std::vector<TReceivedRequest> THttpTestServer::Received() const {
    std::lock_guard lock(FMutex);
    return FReceived;
}

void THttpTestServer::WaitForRelease() {
    std::unique_lock lock(FMutex);
    // With the predicate, a wait after an earlier Release returns at once; FReleased is never
    // reset, so every later wait returns immediately too.
    FReleasedChanged.wait(lock, [this] { return FReleased; });
}

void THttpTestServer::Release() {
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
    }
    FReleasedChanged.notify_all();
}

QString RefusingUrl() {
    // A port the system just handed out and nobody listens on.
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketHandle < 0) {
        throw std::runtime_error("cannot open a socket");
    }
    // Port 0 in the zeroed address asks the system for a free port, and getsockname reads back
    // which one; closing the socket leaves that port with no listener.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool named =
        ::bind(socketHandle, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(socketHandle);
    if (!named) {
        throw std::runtime_error("cannot find a free port");
    }
    // ntohs turns the port from network byte order into a plain number.
    return QStringLiteral("http://127.0.0.1:%1/upload").arg(ntohs(address.sin_port));
}
