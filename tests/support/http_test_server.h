#pragma once

#include <httplib.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A request as the test server received it.
struct TReceivedRequest {
    std::string Path;
    std::string Body;
    httplib::Headers Headers;
    int RemotePort = 0;  // the same port twice means one kept-alive connection
};

// An HTTP (or HTTPS, with a self-signed certificate) server on 127.0.0.1, on a free port, running
// inside the test process. Handlers are added before Start; each request is recorded before its
// handler runs.
class THttpTestServer {
  public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    enum class TScheme { Http, Https };
    explicit THttpTestServer(TScheme scheme = TScheme::Http);
    // Releases blocked handlers, then stops.
    ~THttpTestServer();
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    void Post(const std::string& path, THandler handler);
    void Start();

    QString Url(const std::string& path) const;
    std::vector<TReceivedRequest> Received() const;

    // For handlers: blocks until Release (or the server's end), to keep a response pending.
    void WaitForRelease();
    void Release();

  private:
    QString FScheme;
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::thread FListener;
    mutable std::mutex FMutex;
    std::condition_variable FReleasedChanged;
    bool FReleased = false;                   // guarded by FMutex
    std::vector<TReceivedRequest> FReceived;  // guarded by FMutex
};

// An address on 127.0.0.1 where nothing listens, so a connection is refused.
QString RefusingUrl();
