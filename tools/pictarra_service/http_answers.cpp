#include "http_answers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// httplib does not hand its socket to a handler; find it among our descriptors by the
// connection's two ports.
int connectionSocket(const httplib::Request& request) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            portOf(local) == request.local_port && portOf(peer) == request.remote_port) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

void answerXml(httplib::Response& response, int status, const std::string& xml) {
    response.status = status;
    response.set_content(xml, kXmlContentType);
}

void answerText(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

void answerHtml(httplib::Response& response, int status, const std::string& title) {
    response.status = status;
    response.set_content("<!DOCTYPE html>\n<html><head><title>" + title +
                             "</title></head>\n<body><h1>" + title +
                             "</h1><p>The Pictarra service is not available right now.</p>"
                             "</body></html>\n",
                         "text/html; charset=utf-8");
}

void dropConnection(const httplib::Request& request, httplib::Response& response) {
    const int fd = connectionSocket(request);
    if (fd >= 0) {
        // httplib's own write of the answer then fails and it closes the socket.
        shutdown(fd, SHUT_RDWR);
        return;
    }
    // Should the socket not be found: promise a body and close before any of it.
    response.status = 200;
    response.set_content_provider(1024, "text/xml",
                                  [](size_t, size_t, httplib::DataSink&) { return false; });
}
