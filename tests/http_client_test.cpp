/*
 * Tests THttpClient::Post against two local servers: THttpTestServer runs registered handlers and
 * records each request it received, while TCannedHttpServer replays fixed raw replies and keeps
 * the raw bytes of every request. The fixture registers the /echo, /pending and /status/N handlers
 * before starting its server, and each TEST_F gets a fresh server and client. Tests that need
 * byte-exact replies, scripted connection drops or byte counting build their own canned server and
 * client. The cases cover exact bodies and headers, progress reports, status lines, failures and
 * their NoAnswer flag, TLS refusal, connection reuse, cookies, and Disconnect called from another
 * thread.
 */
#include "http_client.h"

#include "canned_http_server.h"
#include "http_test_server.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Every byte value, CR LF pairs and a NUL in the middle: the body must arrive untouched.
QByteArray binaryBody() {
    QByteArray body;
    // Three rounds of the 256 byte values, each round followed by a blank-line marker, give 3 *
    // (256 + 4) = 780 bytes.
    for (int i = 0; i < 3; ++i) {
        for (int value = 0; value < 256; ++value) {
            body.append(static_cast<char>(value));
        }
        body.append("\r\n\r\n");
    }
    return body;
}

std::string header(const TReceivedRequest& request, const std::string& name) {
    const auto found = request.Headers.find(name);
    return found == request.Headers.end() ? std::string("<none>") : found->second;
}

class HttpClientTest : public testing::Test {
  protected:
    void SetUp() override {
        // Sends the request body straight back, so a test can compare what the client got with
        // what it posted.
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "application/octet-stream");
        });
        // Holds the answer inside the handler until the test calls Release, which keeps a POST
        // waiting for its response for as long as a test needs.
        server.Post("/pending", [this](const httplib::Request&, httplib::Response& response) {
            server.WaitForRelease();
            response.set_content("late", "text/plain");
        });
        // Answers with the status its path names; a redirect points back to /echo.
        server.Post(R"(/status/(\d+))", [](const httplib::Request& request,
                                           httplib::Response& response) {
            // The capture holds only digits, so stoi parses it; /status/302 therefore answers 302.
            response.status = std::stoi(request.matches[1]);
            if (response.status == 302) {
                response.set_header("Location", "/echo");
            }
            // Every status answer sets a cookie, so a second request can show whether the client
            // sent it back.
            response.set_header("Set-Cookie", "session=abc123; Path=/");
            response.set_content("answer " + request.matches[1].str(), "text/xml; charset=utf-8");
        });
        // The handlers are registered before the server starts.
        server.Start();
    }

    // The server is declared before the client, so the client is destroyed first.
    THttpTestServer server;
    THttpClient client;
};

TEST_F(HttpClientTest, PostsExactlyTheGivenBodyAndHeaders) {
    struct Case {
        QByteArray contentType;
        std::string receivedContentType;
    };
    const Case cases[] = {
        {"text/xml; charset=utf-8", "text/xml; charset=utf-8"},
        {"application/octet-stream", "application/octet-stream"},
        // curl would otherwise announce a form.
        {"", "<none>"},
    };
    const QByteArray body = binaryBody();
    for (const auto& [contentType, receivedContentType] : cases) {
        SCOPED_TRACE(contentType.toStdString());
        // Received() accumulates across the loop, so the count taken before each POST picks out
        // the request that case added.
        const qsizetype before = server.Received().size();
        const THttpResponse response = client.Post(
            server.Url("/echo"), contentType,
            {{"SOAPAction", "\"urn:PictarraService#startSession\""}, {"X-Empty", ""}}, body);

        EXPECT_EQ(response.Body, body);
        const auto received = server.Received();
        ASSERT_EQ(received.size(), before + 1);
        const TReceivedRequest& request = received.back();
        EXPECT_EQ(request.Body, body.toStdString());
        EXPECT_EQ(header(request, "Content-Type"), receivedContentType);
        EXPECT_EQ(header(request, "SOAPAction"), "\"urn:PictarraService#startSession\"");
        // Neither an Expect header nor a cookie may appear.
        EXPECT_EQ(header(request, "Expect"), "<none>");
        EXPECT_EQ(header(request, "Cookie"), "<none>");
    }
}

TEST(HttpClientRawRequest, HeaderLinesAreSentAsGiven) {
    // The canned reply is a bare 200 with an empty body; only the bytes the client wrote matter
    // here.
    TCannedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    THttpClient client;
    // Past 1 MiB curl would otherwise ask the server to confirm before it sends the body.
    const QByteArray body(2 * 1024 * 1024, 'j');
    client.Post(server.Url(), "text/xml; charset=utf-8",
                {{"SOAPAction", "\"#a\""}, {"X-Empty", ""}}, body);
    const QList<QByteArray> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    // The body is all 'j' and holds no blank line, so the first CRLF CRLF ends the header block.
    const qsizetype headEnd = requests[0].indexOf("\r\n\r\n");
    ASSERT_GE(headEnd, 0);
    EXPECT_EQ(requests[0].mid(headEnd + 4), body);
    const QList<QByteArray> lines = requests[0].left(headEnd).split('\n');
    // Splitting on '\n' leaves each line ending in '\r', so the expected line gets one appended; a
    // count of exactly 1 also catches a duplicated header.
    const auto count = [&lines](const QByteArray& line) { return lines.count(line + '\r'); };
    EXPECT_EQ(count("Content-Type: text/xml; charset=utf-8"), 1);
    EXPECT_EQ(count("SOAPAction: \"#a\""), 1);
    // The header with no value is there, empty, rather than dropped.
    EXPECT_EQ(count("X-Empty:"), 1);
    for (const QByteArray& line : lines) {
        // Lower-casing catches these headers whatever their capitalisation.
        EXPECT_FALSE(line.toLower().startsWith("expect:")) << line.toStdString();
        EXPECT_FALSE(line.toLower().startsWith("content-type: application/x-www-form"));
    }
}

TEST_F(HttpClientTest, AnEmptyBodyIsPostedWithoutProgress) {
    int reports = 0;
    const THttpResponse response =
        client.Post(server.Url("/echo"), "text/plain", {}, {},
                    [&reports](std::uint64_t, std::uint64_t) { ++reports; });
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(response.Body.isEmpty());
    // With no body bytes, the callback is never called.
    EXPECT_EQ(reports, 0);
    ASSERT_EQ(server.Received().size(), 1u);
    // The empty body is still announced with an explicit length of 0.
    EXPECT_EQ(header(server.Received()[0], "Content-Length"), "0");
}

TEST_F(HttpClientTest, WriteProgressCountsEveryBodyByteSent) {
    struct Case {
        std::size_t pieceSize;
        std::size_t expectedReports;
    };
    // 0 lets the connection take the whole body (smaller than curl's buffer) at once.
    const Case cases[] = {{4, 250}, {7, 143}, {1000, 1}, {0, 1}};
    const QByteArray body(1000, 'x');
    for (const auto& [pieceSize, expectedReports] : cases) {
        SCOPED_TRACE(pieceSize);
        client.SetWritePieceSize(pieceSize);
        std::vector<std::uint64_t> written;
        client.Post(server.Url("/echo"), "text/plain", {}, body,
                    [&written, &body](std::uint64_t bytes, std::uint64_t total) {
                        EXPECT_EQ(total, static_cast<std::uint64_t>(body.size()));
                        written.push_back(bytes);
                    });
        ASSERT_EQ(written.size(), expectedReports);
        // Every report except the last is a whole number of pieces; for a piece size of 7 the last
        // report is 1000, not 1001.
        for (std::size_t i = 0; i + 1 < written.size(); ++i) {
            EXPECT_EQ(written[i], (i + 1) * pieceSize);
        }
        EXPECT_EQ(written.back(), 1000u);
        // The echo handler stored the body, which shows it arrived whole whatever the piece size.
        EXPECT_EQ(server.Received().back().Body, body.toStdString());
    }
}

// The server counts bytes as they arrive, and the callback holds the transfer while it waits, so
// a report that runs ahead of what was sent never sees its bytes arrive.
TEST(HttpClientProgress, ReportsOnlyBytesAlreadySent) {
    TCannedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    THttpClient client;
    // Larger than curl's upload buffer, which it fills before it sends.
    const QByteArray body(100 * 1024, 'p');
    std::vector<std::uint64_t> reports;
    std::vector<std::uint64_t> neverArrived;
    // The callback polls for up to 2 s until the server has counted the reported bytes; a report
    // still ahead of the server at the deadline goes into neverArrived.
    client.Post(server.Url(), "application/octet-stream", {}, body,
                [&](std::uint64_t written, std::uint64_t) {
                    reports.push_back(written);
                    const auto deadline = std::chrono::steady_clock::now() + 2s;
                    while (server.BytesReceived() < static_cast<qint64>(written) &&
                           std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(1ms);
                    }
                    if (server.BytesReceived() < static_cast<qint64>(written)) {
                        neverArrived.push_back(written);
                    }
                });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), static_cast<std::uint64_t>(body.size()));
    // The streamed message is only evaluated when the expectation fails, which is when
    // neverArrived is not empty, so front() is safe to call there.
    EXPECT_TRUE(neverArrived.empty()) << "reported before it was sent: " << neverArrived.front();
}

// A kept-alive connection that the server closes after reading a request, before any answer:
// the POST fails and is not sent again, since the server may well have acted on it.
TEST(HttpClientKeepAlive, AnAnswerLostOnAKeptConnectionFailsThePostOnce) {
    const QByteArray kept =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        QByteArray body;
    };
    const Case cases[] = {
        {"a SOAP-sized body", QByteArray(600, 's')},
        {"a body larger than curl's buffer", QByteArray(200 * 1024, 'u')},
        {"an empty body", QByteArray()},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        // The server answers the first request on a kept-alive connection, closes the connection
        // after the second without answering, and answers the third.
        TCannedHttpServer server({kept, QByteArray(), kept});
        THttpClient client;
        // This first POST leaves a connection open for the next one to reuse.
        EXPECT_EQ(client.Post(server.Url(), "text/xml", {}, "first").Body, "ok");
        try {
            client.Post(server.Url(), "text/xml", {}, body);
            ADD_FAILURE() << "the lost answer was not reported";
        } catch (const EHttpError& error) {
            EXPECT_EQ(error.Message(),
                      QStringLiteral("The connection was closed before the server answered"));
            // The server took the request: this is no unreachable service.
            EXPECT_FALSE(error.NoAnswer);
        }
        // Exactly two requests show the failed POST was written once and never retried.
        ASSERT_EQ(server.Requests().size(), 2) << "one request on the wire for the failed POST";
        // The failed POST's body reached the server in full before the connection was closed.
        EXPECT_EQ(server.Requests()[1].mid(server.Requests()[1].indexOf("\r\n\r\n") + 4), body);
        // The next POST takes a fresh connection.
        EXPECT_EQ(client.Post(server.Url(), "text/xml", {}, "third").Body, "ok");
        EXPECT_EQ(server.Requests().size(), 3);
    }
}

TEST_F(HttpClientTest, ResponsesComeBackWhateverTheirStatus) {
    struct Case {
        std::string path;
        int status;
        QString statusText;
    };
    // Each status text is the standard reason phrase, so it shows the phrase was read from the
    // status line.
    const Case cases[] = {
        {"/status/200", 200, "OK"},
        {"/status/201", 201, "Created"},
        {"/status/302", 302, "Found"},
        {"/status/404", 404, "Not Found"},
        {"/status/500", 500, "Internal Server Error"},
    };
    for (const auto& [path, status, statusText] : cases) {
        SCOPED_TRACE(path);
        const qsizetype before = server.Received().size();
        const THttpResponse response = client.Post(server.Url(path), "text/plain", {}, "body");
        EXPECT_EQ(response.Status, status);
        EXPECT_EQ(response.StatusText, statusText);
        EXPECT_EQ(response.ContentType, "text/xml; charset=utf-8");
        // The handler answers "answer " followed by the status digits, for example "answer 404".
        EXPECT_EQ(response.Body, QByteArray("answer ") + QByteArray::number(status));
        // A redirect is not followed: only the one request arrived.
        const auto received = server.Received();
        ASSERT_EQ(received.size(), before + 1);
        // For 302 the path stays /status/302, not the /echo named in Location.
        EXPECT_EQ(received.back().Path, path);
    }
}

TEST(HttpClientStatusLine, TheLastStatusLinesPhraseIsKept) {
    struct Case {
        QByteArray reply;
        long status;
        QString statusText;
        QByteArray contentType;
    };
    // The cases: a phrase containing a comma; an interim 100 before the real answer, where the
    // last status line and its headers count; 204 with no phrase, which gives an empty text;
    // HTTP/1.0 with no length and no space after the header colon.
    const Case cases[] = {
        {"HTTP/1.1 503 Back Soon, Really\r\nContent-Length: 2\r\n\r\nno", 503, "Back Soon, Really",
         ""},
        {"HTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 200 Fine Thanks\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok",
         200, "Fine Thanks", "text/plain"},
        {"HTTP/1.1 204\r\n\r\n", 204, "", ""},
        {"HTTP/1.0 200 OK\r\nContent-Type:text/html\r\n\r\nold", 200, "OK", "text/html"},
    };
    for (const auto& [reply, status, statusText, contentType] : cases) {
        SCOPED_TRACE(reply.toStdString());
        TCannedHttpServer server(reply);
        THttpClient client;
        const THttpResponse response = client.Post(server.Url(), "text/plain", {}, "body");
        EXPECT_EQ(response.Status, status);
        EXPECT_EQ(response.StatusText, statusText);
        EXPECT_EQ(response.ContentType, contentType);
    }
}

TEST_F(HttpClientTest, FailedExchangesThrow) {
    struct Case {
        QString url;
        bool noAnswer;  // nobody was there to take the request
    };
    // Only the refused connection counts as no answer; every other case fails after a service was
    // reached or before any connection was made.
    const Case cases[] = {
        {RefusingUrl(), true},
        {QStringLiteral("ftp://127.0.0.1/upload"), false},
        {QStringLiteral("file:///etc/hostname"), false},
        {QStringLiteral("gopher://127.0.0.1/"), false},
        // The test server speaks plain HTTP, so the TLS handshake fails.
        {server.Url("/echo").replace("http:", "https:"), false},
        {QStringLiteral("not a url"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        try {
            client.Post(c.url, "text/plain", {}, "body");
            ADD_FAILURE() << "no exception";
        } catch (const EHttpError& error) {
            EXPECT_FALSE(error.Message().isEmpty());
            EXPECT_EQ(error.NoAnswer, c.noAnswer);
        }
    }
    // No case reached the echo handler, not even the https one, whose handshake fails before a
    // request is sent.
    EXPECT_TRUE(server.Received().empty());
    // The failures did not spoil the connection object.
    EXPECT_EQ(client.Post(server.Url("/echo"), "text/plain", {}, "still").Body, "still");
}

TEST(HttpClientTls, AnUntrustedCertificateIsRefused) {
    // The HTTPS server uses a self-signed certificate, as the failure message below says.
    THttpTestServer server(THttpTestServer::TScheme::Https);
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "text/plain");
    });
    server.Start();
    THttpClient client;
    try {
        client.Post(server.Url("/echo"), "text/plain", {}, "secret");
        ADD_FAILURE() << "a self-signed certificate was accepted";
    } catch (const EHttpError& error) {
        EXPECT_TRUE(error.Message().contains("certificate", Qt::CaseInsensitive))
            << error.Message().toStdString();
    }
    // The handshake failed, so the handler never saw the request.
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(HttpClientTest, OneConnectionServesEveryPost) {
    client.Post(server.Url("/echo"), "text/plain", {}, "first");
    client.Post(server.Url("/echo"), "text/plain", {}, "second");
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    // The same client port on both requests means one TCP connection carried both.
    EXPECT_EQ(received[0].RemotePort, received[1].RemotePort);
}

TEST_F(HttpClientTest, CookiesAreNeitherKeptNorSent) {
    client.Post(server.Url("/status/200"), "text/plain", {}, "one");
    client.Post(server.Url("/status/200"), "text/plain", {}, "two");
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(header(received[1], "Cookie"), "<none>");
}

TEST_F(HttpClientTest, DisconnectFromAnotherThreadAbortsAPostWaitingForItsResponse) {
    auto post = std::async(std::launch::async, [this] {
        return client.Post(server.Url("/pending"), "text/plain", {}, "body");
    });
    // Waits until the server holds the request, failing at once if the POST has already ended.
    while (server.Received().empty()) {
        ASSERT_NE(post.wait_for(10ms), std::future_status::ready) << "the POST ended early";
    }
    const auto disconnectedAt = std::chrono::steady_clock::now();
    client.Disconnect();
    // The server still holds the response back, so only the disconnect can end the POST.
    const bool ended = post.wait_for(10s) == std::future_status::ready;
    server.Release();
    ASSERT_TRUE(ended);
    // The POST must end within 3 s of the disconnect.
    EXPECT_LT(std::chrono::steady_clock::now() - disconnectedAt, 3s);
    EXPECT_THROW(post.get(), EHttpError);
}

TEST_F(HttpClientTest, DisconnectFromAnotherThreadAbortsAPostWritingItsBody) {
    // A piece size of 4 makes the first report say exactly 4 bytes.
    client.SetWritePieceSize(4);
    std::promise<void> writing;
    std::promise<void> disconnected;
    auto disconnectedSeen = disconnected.get_future();
    std::atomic<std::uint64_t> lastWritten{0};
    auto post = std::async(std::launch::async, [&] {
        return client.Post(server.Url("/echo"), "text/plain", {}, QByteArray(1000, 'x'),
                           [&](std::uint64_t written, std::uint64_t) {
                               lastWritten = written;
                               if (written == 4) {
                                   writing.set_value();
                                   disconnectedSeen.wait();
                               }
                           });
    });
    writing.get_future().wait();
    client.Disconnect();
    disconnected.set_value();

    EXPECT_THROW(post.get(), EHttpError);
    // No report follows the disconnect.
    EXPECT_EQ(lastWritten, 4u);
    // The body never arrived whole, so no handler ran.
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(HttpClientTest, EveryPostAfterADisconnectFailsAtOnce) {
    // Disconnect before any POST: the client refuses every later POST with "Disconnected" and
    // sends nothing.
    client.Disconnect();
    try {
        client.Post(server.Url("/echo"), "text/plain", {}, "body");
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Message(), "Disconnected");
    }
    EXPECT_THROW(client.Post(server.Url("/echo"), "text/plain", {}, "again"), EHttpError);
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(HttpClientTest, AnExceptionFromTheProgressCallbackEndsThePost) {
    struct TStop {};
    // The callback's own exception type passes through Post unchanged to the caller.
    EXPECT_THROW(client.Post(server.Url("/echo"), "text/plain", {}, "body",
                             [](std::uint64_t, std::uint64_t) { throw TStop(); }),
                 TStop);
    // The client still works after the aborted POST.
    EXPECT_EQ(client.Post(server.Url("/echo"), "text/plain", {}, "next").Body, "next");
}

}  // namespace
