#pragma once

#include "service_config.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

// A session as an operation sees it.
struct SessionView {
    std::string member;  // empty while nobody is logged in
    bool uploadClearance = false;
};

// Where getImageUploadData told the client to send one file.
struct UploadSlot {
    std::string sessionId;
    std::string filename;
    std::string boundary;
};

// A file the upload endpoint stored, waiting for (or done with) its completion.
struct ReceivedUpload {
    std::string sessionId;
    std::string filename;
    std::string storedPath;  // relative to the data folder
    std::int64_t bytes = 0;
    std::string md5;
    bool completed = false;
};

// Sessions, logins and uploads. Safe to use from several threads.
class ServiceState {
  public:
    explicit ServiceState(ServiceConfig config);

    const ServiceConfig& config() const { return config_; }
    // "http://127.0.0.1:PORT", known once the port is bound.
    void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }
    const std::string& baseUrl() const { return baseUrl_; }

    bool acceptsToken(const std::string& token) const;
    std::string startSession();
    // nullopt for an unknown or expired session.
    std::optional<SessionView> session(const std::string& sessionId);
    // Logs the member in, or out when the credentials do not match. nullopt: no such session.
    std::optional<bool> login(const std::string& sessionId, const std::string& username,
                              const std::string& password);
    void expireSession(const std::string& sessionId);
    void expireAllSessions();

    // A new upload address for the session's next file: answers the token of the address.
    std::string openUpload(const std::string& sessionId, const std::string& filename,
                           std::string& boundary);
    std::optional<UploadSlot> uploadSlot(const std::string& token);
    // A number for the next stored picture, unique in this run.
    int nextPictureNumber();
    // The file of the slot arrived: the slot is used up; answers the receipt for the client.
    std::string acceptUpload(const std::string& token, ReceivedUpload upload);
    // Marks the upload with this exact receipt completed, if it belongs to the session and is
    // not completed yet.
    std::optional<ReceivedUpload> completeUpload(const std::string& sessionId,
                                                 const std::string& receipt);

  private:
    struct Session {
        std::chrono::steady_clock::time_point started;
        std::string member;
    };

    std::string randomHex(int bytes);
    bool expired(const Session& session) const;
    // The session, unless unknown or expired (then it is forgotten). The mutex must be held.
    Session* liveSession(const std::string& sessionId);
    const Account* account(const std::string& username) const;

    const ServiceConfig config_;
    std::string baseUrl_;
    std::mutex mutex_;
    std::mt19937_64 random_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, UploadSlot> slots_;
    std::map<std::string, ReceivedUpload> receipts_;
    int pictureNumber_ = 0;
};
