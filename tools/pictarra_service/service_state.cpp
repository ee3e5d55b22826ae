/*
 * Keeps the service's shared runtime state: sessions keyed by random hex ids, upload slots keyed
 * by tokens, and received uploads keyed by receipts, all behind mutex_. Each public method except
 * acceptsToken locks mutex_ once, and the helpers liveSession, expired, account and randomHex take
 * no lock and are called only with it held. An upload moves from openUpload, which makes a slot
 * and a boundary, through acceptUpload, which trades the slot for a receipt, to completeUpload,
 * which marks the receipt used for its session.
 */
#include "service_state.h"

#include <algorithm>
#include <cstdio>

ServiceState::ServiceState(ServiceConfig config)
    : config_(std::move(config)), random_(std::random_device{}()) {}

// Reads only config_, which no method here changes, so it takes no lock.
bool ServiceState::acceptsToken(const std::string& token) const {
    return std::find(config_.softwareTokens.begin(), config_.softwareTokens.end(), token) !=
           config_.softwareTokens.end();
}

std::string ServiceState::randomHex(int bytes) {
    std::string text;
    // Each round formats one draw as 16 hex digits, eight bytes' worth, and the text is cut to two
    // digits a byte. E.g. 12 bytes takes two rounds, 32 digits, cut to 24.
    for (int i = 0; i < bytes; i += 8) {
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(random_()));
        text += buffer;
    }
    return text.substr(0, static_cast<size_t>(bytes) * 2);
}

bool ServiceState::expired(const Session& session) const {
    // A lifetime of 0 or less never expires; steady_clock keeps changes to the wall clock from
    // ending or stretching sessions.
    return config_.sessionLifetimeSeconds > 0 &&
           std::chrono::steady_clock::now() - session.started >=
               std::chrono::seconds(config_.sessionLifetimeSeconds);
}

const Account* ServiceState::account(const std::string& username) const {
    for (const Account& a : config_.accounts) {
        if (a.username == username) {
            return &a;
        }
    }
    return nullptr;
}

std::string ServiceState::startSession() {
    std::lock_guard lock(mutex_);
    std::string id = randomHex(16);
    // A new session has no member logged in.
    sessions_[id] = Session{std::chrono::steady_clock::now(), {}};
    return id;
}

ServiceState::Session* ServiceState::liveSession(const std::string& sessionId) {
    auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) {
        return nullptr;
    }
    // Expired sessions are removed only when looked up here, so the map holds them until then.
    if (expired(found->second)) {
        sessions_.erase(found);
        return nullptr;
    }
    return &found->second;
}

std::optional<SessionView> ServiceState::session(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    const Session* live = liveSession(sessionId);
    if (live == nullptr) {
        return std::nullopt;
    }
    SessionView view;
    view.member = live->member;
    const Account* member = account(view.member);
    // With no member logged in the name is empty, and both config readers refuse an empty
    // username, so clearance is false.
    view.uploadClearance = member != nullptr && member->uploadClearance;
    return view;
}

std::optional<bool> ServiceState::login(const std::string& sessionId, const std::string& username,
                                        const std::string& password) {
    std::lock_guard lock(mutex_);
    Session* live = liveSession(sessionId);
    if (live == nullptr) {
        // nullopt tells an unknown or expired session apart from a refused login.
        return std::nullopt;
    }
    const Account* member = account(username);
    const bool accepted = member != nullptr && member->password == password;
    // A refused login also logs out whoever was logged in on this session.
    live->member = accepted ? username : std::string();
    return accepted;
}

void ServiceState::expireSession(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    sessions_.erase(sessionId);
}

void ServiceState::expireAllSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

std::string ServiceState::openUpload(const std::string& sessionId, const std::string& filename,
                                     std::string& boundary) {
    std::lock_guard lock(mutex_);
    const std::string token = randomHex(16);
    boundary = "----PictarraBoundary" + randomHex(12);
    // Token and boundary are fresh on each call, so earlier slots stay valid beside the new one.
    slots_[token] = UploadSlot{sessionId, filename, boundary};
    return token;
}

std::optional<UploadSlot> ServiceState::uploadSlot(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(token);
    if (found == slots_.end()) {
        return std::nullopt;
    }
    return found->second;
}

int ServiceState::nextPictureNumber() {
    std::lock_guard lock(mutex_);
    // Each call answers one more than the last, under the lock so two uploads never get the same
    // number.
    return ++pictureNumber_;
}

std::string ServiceState::acceptUpload(const std::string& token, ReceivedUpload upload) {
    std::lock_guard lock(mutex_);
    // Erasing the slot makes the token good for one accepted upload.
    slots_.erase(token);
    std::string receipt = "receipt=" + randomHex(16);
    receipts_[receipt] = std::move(upload);
    return receipt;
}

std::optional<ReceivedUpload> ServiceState::completeUpload(const std::string& sessionId,
                                                           const std::string& receipt) {
    std::lock_guard lock(mutex_);
    auto found = receipts_.find(receipt);
    // Only the session that owns the receipt can complete it, and only once; a later call answers
    // nullopt.
    if (found == receipts_.end() || found->second.sessionId != sessionId ||
        found->second.completed) {
        return std::nullopt;
    }
    found->second.completed = true;
    return found->second;
}
