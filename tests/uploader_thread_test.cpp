/*
 * Tests two things: the rule that turns bytes sent into whole percentages (TUploadProgress), and
 * the uploader thread that POSTs a body to a local HTTP test server. The fixture registers its
 * routes, starts the server and only then makes the thread. The thread's OnProgress and OnComplete
 * callbacks append to a shared TCallbackLog and flag any call that runs off the main thread. Tests
 * start an upload, wait until enough completions are logged, and then compare the log with the
 * requests the server recorded. Later tests replace the callbacks, stop the thread or destroy it
 * mid-upload.
 */
#include "uploader_thread_un.h"

#include "main_thread_handoff.h"

#include "http_test_server.h"
#include "qt_printers.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The percentage the progress rule reports for these bytes, computed the long way.
int roundedPercent(std::uint64_t sent, std::uint64_t total) {
    // The product is formed in long double, so sent * 100 cannot wrap in integer arithmetic even
    // for totals past 4 GiB.
    const long double exact = static_cast<long double>(sent) * 100 / total;
    const auto below = static_cast<std::uint64_t>(exact);
    const long double fraction = exact - below;
    // Round half to even. 15 of 1000 is 1.5, below is 1 (odd), so 2. 25 of 1000 is 2.5, below is 2
    // (even), so it stays 2.
    if (fraction > 0.5L || (fraction == 0.5L && below % 2 == 1)) {
        return static_cast<int>(below + 1);
    }
    return static_cast<int>(below);
}

// Advance gets the running byte count and returns true only when the rounded percentage rose. In
// the 1-byte case, byte 5 is 0.5 % and rounds to the even 0, so the first report is at 6; byte 25
// is 2.5 % and stays 2, so the third report is at 26.
TEST(UploadProgress, ABodyWrittenPieceByPieceReportsEachWholePercentOnce) {
    struct Case {
        std::uint64_t total;
        std::uint64_t piece;
        std::vector<std::uint64_t> firstReportsAt;
        std::size_t reports;
    };
    const Case cases[] = {
        // 4 bytes are 0.4 % and round to 0; 8 bytes are 0.8 % and round to 1.
        {1000, 4, {8, 16, 28}, 100}, {1000, 1000, {1000}, 1}, {1000, 1, {5 + 1, 15, 25 + 1}, 100},
        {50, 1, {1, 2, 3}, 50},      {0, 4, {}, 0},
    };
    // For total 0 the loop body never runs, because the first piece already exceeds the total, so
    // nothing is reported and LastPercent stays 0.
    for (const auto& [total, piece, firstReportsAt, reports] : cases) {
        SCOPED_TRACE(testing::Message() << total << " bytes in pieces of " << piece);
        TUploadProgress progress;
        progress.Begin(total);
        std::vector<std::uint64_t> reportedAt;
        // Every case's piece divides its total, so the last pass sends exactly the whole body.
        for (std::uint64_t sent = piece; sent <= total; sent += piece) {
            const int before = progress.LastPercent();
            if (progress.Advance(sent)) {
                reportedAt.push_back(sent);
                EXPECT_EQ(progress.LastPercent(), roundedPercent(sent, total));
                EXPECT_GT(progress.LastPercent(), before);
            } else {
                EXPECT_EQ(progress.LastPercent(), before);
            }
        }
        ASSERT_EQ(reportedAt.size(), reports);
        for (std::size_t i = 0; i < firstReportsAt.size(); ++i) {
            EXPECT_EQ(reportedAt[i], firstReportsAt[i]) << i;
        }
        EXPECT_EQ(progress.LastPercent(), total == 0 ? 0 : 100);
    }
}

TEST(UploadProgress, HalvesRoundToTheEvenNeighbour) {
    struct Case {
        std::uint64_t sent;
        std::uint64_t total;
        int percent;
    };
    const Case cases[] = {
        {5, 1000, 0},
        {15, 1000, 2},
        {25, 1000, 2},
        {35, 1000, 4},
        {1, 200, 0},
        {3, 200, 2},
        {249, 1000, 25},
        {994, 1000, 99},
        {995, 1000, 100},
        {1, 3, 33},
        {2, 3, 67},
        // Past 4 GiB, where 32-bit arithmetic would wrap.
        {3'000'000'000, 6'000'000'000, 50},
    };
    for (const auto& [sent, total, percent] : cases) {
        SCOPED_TRACE(testing::Message() << sent << " of " << total);
        TUploadProgress progress;
        progress.Begin(total);
        // A fresh progress starts at 0 %, so Advance reports exactly when the rounded value is
        // above zero.
        EXPECT_EQ(progress.Advance(sent), percent > 0);
        EXPECT_EQ(progress.LastPercent(), percent);
    }
}

// Begin clears the 100 % of the previous body. A 1 % step is then reported once, and repeating the
// same count is not.
TEST(UploadProgress, BeginStartsANewBody) {
    TUploadProgress progress;
    progress.Begin(100);
    EXPECT_TRUE(progress.Advance(100));
    progress.Begin(100);
    EXPECT_EQ(progress.LastPercent(), 0);
    EXPECT_TRUE(progress.Advance(1));
    EXPECT_FALSE(progress.Advance(1));
    EXPECT_EQ(progress.LastPercent(), 1);
}

// What the thread reported to the main thread, and whether it ever called back elsewhere.
struct TCallbackLog {
    // Each pair is (sent, total) in the order the callbacks ran.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    std::vector<QString> completions;
    // Sticky: once set by any callback, it stays set until the log is reassigned.
    bool offMainThread = false;
};

class UploaderThreadTest : public testing::Test {
  protected:
    void SetUp() override {
        // The reply carries non-ASCII text and the received byte count, so tests check both the
        // body length and how the response text is decoded.
        server.Post("/upload", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("Grüße: " + std::to_string(request.body.size()) + " bytes",
                                 "text/plain; charset=utf-8");
        });
        // Replies with the status given in the path. The 302 points back at /upload, so a followed
        // redirect would show up as an extra request the failure test counts.
        server.Post(R"(/status/(\d+))",
                    [](const httplib::Request& request, httplib::Response& response) {
                        response.status = std::stoi(request.matches[1]);
                        if (response.status == 302) {
                            response.set_header("Location", "/upload");
                        }
                        response.set_content("status body", "text/plain");
                    });
        // The handler holds its response inside WaitForRelease, which keeps a POST open for the
        // stop test.
        server.Post("/pending", [this](const httplib::Request&, httplib::Response& response) {
            server.WaitForRelease();
            response.set_content("late", "text/plain");
        });
        server.Start();
        thread = MakeThread();
    }

    // The callbacks capture the fixture, so the thread must be destroyed before log.
    std::unique_ptr<TPTUploaderThread> MakeThread() {
        auto made = std::make_unique<TPTUploaderThread>();
        made->OnProgress = [this](std::uint32_t sent, std::uint32_t total) {
            NoteThread();
            log.progress.emplace_back(sent, total);
        };
        made->OnComplete = [this](const QString& response) {
            NoteThread();
            log.completions.push_back(response);
        };
        return made;
    }

    void NoteThread() {
        // A callback counts as on the main thread when the current QThread is the one owning the
        // QCoreApplication instance.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            log.offMainThread = true;
        }
    }

    // True once at least count completions are logged. Tests assert on it, so a missing completion
    // fails the test.
    bool WaitForCompletions(std::size_t count) {
        return waitUntil([this, count] { return log.completions.size() >= count; });
    }

    THttpTestServer server;
    TCallbackLog log;
    // Declared last, so it is destroyed before server and log, which its callbacks still use.
    std::unique_ptr<TPTUploaderThread> thread;
};

TEST_F(UploaderThreadTest, APostReportsProgressAndItsResponseOnTheMainThread) {
    struct Case {
        std::size_t pieceSize;
        std::size_t reports;
        std::uint32_t firstReportAt;
    };
    // In 4-byte pieces 4 bytes are 0.4 % (0) and 8 bytes 0.8 % (1); 0 writes the body at once.
    const Case cases[] = {{4, 100, 8}, {0, 1, 1000}};
    const QByteArray body(1000, 'b');
    for (const auto& [pieceSize, reports, firstReportAt] : cases) {
        SCOPED_TRACE(pieceSize);
        // The same thread serves every case; only the log starts over.
        log = {};
        thread->HTTP().SetWritePieceSize(pieceSize);
        thread->StartUpload(server.Url("/upload"), "application/soap+xml", body);

        ASSERT_TRUE(WaitForCompletions(1));
        EXPECT_EQ(log.completions, std::vector<QString>{QStringLiteral("Grüße: 1000 bytes")});
        EXPECT_FALSE(log.offMainThread);
        // The newest recorded request is this case's POST.
        const TReceivedRequest request = server.Received().back();
        EXPECT_EQ(request.Body, body.toStdString());
        EXPECT_EQ(request.Headers.find("Content-Type")->second, "application/soap+xml");

        ASSERT_EQ(log.progress.size(), reports);
        EXPECT_EQ(log.progress.front().first, firstReportAt);
        // 996 of 1000 bytes already round to 100 %.
        EXPECT_EQ(roundedPercent(log.progress.back().first, 1000), 100);
        // With piece 4 the first report comes at 8 bytes: 8 rounds to 1 %, and 8 - 4 = 4 rounds to
        // 0, the previous value. With pieceSize 0 the single report at 1000 is checked against 0
        // bytes.
        const std::uint32_t piece = pieceSize == 0 ? 1000 : pieceSize;
        int previousPercent = 0;
        for (const auto& [sent, total] : log.progress) {
            EXPECT_EQ(total, 1000u);
            // In order, and each at the first piece that reached a higher percentage.
            EXPECT_GT(roundedPercent(sent, total), previousPercent) << sent;
            EXPECT_EQ(roundedPercent(sent - piece, total), previousPercent) << sent;
            previousPercent = roundedPercent(sent, total);
        }
    }
}

TEST_F(UploaderThreadTest, AMinimumIntervalLeavesOutReportsButNotTheWholeBody) {
    // Within an hour, only the first report and the one of 100 % come through.
    thread->MinProgressIntervalMs = 3'600'000;
    thread->HTTP().SetWritePieceSize(4);
    thread->StartUpload(server.Url("/upload"), "application/soap+xml", QByteArray(1000, 'b'));
    ASSERT_TRUE(WaitForCompletions(1));
    // The hour-long interval drops every report between the first one at 8 bytes and the final
    // one.
    ASSERT_EQ(log.progress.size(), 2u);
    EXPECT_EQ(log.progress.front().first, 8u);
    EXPECT_EQ(roundedPercent(log.progress.back().first, 1000), 100);
}

TEST_F(UploaderThreadTest, AFailedPostCompletesEmptyAndTheThreadKeepsServing) {
    struct Case {
        QString url;
        bool reachesServer;
    };
    // The three status routes answer from the server. The refused address and the ftp scheme never
    // produce a request there.
    const Case cases[] = {
        {server.Url("/status/500"), true},
        {server.Url("/status/302"), true},
        {server.Url("/status/404"), true},
        {RefusingUrl(), false},
        {QStringLiteral("ftp://127.0.0.1/upload"), false},
    };
    for (const auto& [url, reachesServer] : cases) {
        SCOPED_TRACE(url.toStdString());
        log = {};
        const std::size_t before = server.Received().size();
        thread->StartUpload(url, "text/plain", "failing");
        ASSERT_TRUE(WaitForCompletions(1));
        // Each failure completes exactly once, with an empty string.
        EXPECT_EQ(log.completions, std::vector<QString>{QString()});

        // The same thread has to accept and finish a normal upload after the failure.
        thread->StartUpload(server.Url("/upload"), "text/plain", "works");
        ASSERT_TRUE(WaitForCompletions(2));
        EXPECT_EQ(log.completions[1], "Grüße: 5 bytes");
        // A redirect was not followed: besides the failing request only the second one came.
        const auto received = server.Received();
        // For the 302 case, a followed redirect would make this before + 3.
        ASSERT_EQ(received.size(), before + (reachesServer ? 2 : 1));
        EXPECT_EQ(received.back().Body, "works");
    }
}

TEST_F(UploaderThreadTest, AnyTwoHundredStatusIsASuccess) {
    thread->StartUpload(server.Url("/status/201"), "text/plain", "created");
    ASSERT_TRUE(WaitForCompletions(1));
    // The 201 reply's body is passed on as the response, like a 200.
    EXPECT_EQ(log.completions[0], "status body");
}

TEST_F(UploaderThreadTest, StartUploadInsideOnCompletePostsTheNextBodyAfterIt) {
    thread->OnComplete = [this](const QString& response) {
        NoteThread();
        log.completions.push_back(response);
        // Only the first completion starts another upload; otherwise every completion would chain
        // a new POST.
        if (log.completions.size() == 1) {
            thread->StartUpload(server.Url("/upload"), "text/plain", "second body");
            // Nothing is posted before the callback returns.
            EXPECT_EQ(server.Received().size(), 1u);
        }
    };
    thread->StartUpload(server.Url("/upload"), "text/plain", "first");

    ASSERT_TRUE(WaitForCompletions(2));
    EXPECT_EQ(log.completions,
              (std::vector<QString>{QStringLiteral("Grüße: 5 bytes"), "Grüße: 11 bytes"}));
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Body, "first");
    EXPECT_EQ(received[1].Body, "second body");
    EXPECT_FALSE(log.offMainThread);
}

// Inside OnComplete the thread waits, so a body handed over there stays pending until the
// callback returns; a second one must not replace it, or the first would never complete.
TEST_F(UploaderThreadTest, ABodyStillPendingIsNeverReplaced) {
    thread->OnComplete = [this](const QString& response) {
        log.completions.push_back(response);
        if (log.completions.size() == 1) {
            thread->StartUpload(server.Url("/upload"), "text/plain", "second");
            // The body handed over just before is still pending, so this third StartUpload throws
            // instead of replacing it.
            EXPECT_THROW(thread->StartUpload(server.Url("/upload"), "text/plain", "intruder"),
                         std::logic_error);
        }
    };
    thread->StartUpload(server.Url("/upload"), "text/plain", "first");
    ASSERT_TRUE(WaitForCompletions(2));
    // The predicate never holds, so this simply waits 200 ms, giving a stray third upload time to
    // appear before the counts are checked.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(log.completions.size(), 2u);
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Body, "first");
    EXPECT_EQ(received[1].Body, "second");
}

// The program's handler for errors escaping a hand-off, for one test.
class TErrorHandlerScope {
  public:
    // Installs the handler and keeps the one SetErrorHandler returns. The destructor puts it back,
    // so later tests see the program's own handler.
    explicit TErrorHandlerScope(TMainThreadHandOff::TErrorHandler handler)
        : FPrevious(TMainThreadHandOff::SetErrorHandler(std::move(handler))) {}
    ~TErrorHandlerScope() { TMainThreadHandOff::SetErrorHandler(FPrevious); }
    // Not copyable, so the previous handler is restored exactly once.
    TErrorHandlerScope(const TErrorHandlerScope&) = delete;
    TErrorHandlerScope& operator=(const TErrorHandlerScope&) = delete;

  private:
    TMainThreadHandOff::TErrorHandler FPrevious;
};

// An exception escaping a callback goes to the program's handler on the main thread; the
// thread never sees it and serves the next body.
TEST_F(UploaderThreadTest, AnExceptionFromACallbackReachesTheProgramsHandlerNotTheThread) {
    std::vector<std::string> escaped;
    bool offMainThread = false;
    // Records the message of each runtime_error that reaches the handler, and whether any arrived
    // off the main thread.
    const TErrorHandlerScope scope([&](std::exception_ptr error) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            offMainThread = true;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error& thrown) {
            escaped.emplace_back(thrown.what());
        }
    });
    // 500-byte pieces make two progress reports for 1000 bytes, at 500 (50 %) and at 1000 (100 %).
    // Both throw.
    thread->HTTP().SetWritePieceSize(500);
    thread->OnProgress = [](std::uint32_t sent, std::uint32_t) {
        throw std::runtime_error("progress " + std::to_string(sent));
    };
    thread->OnComplete = [this](const QString& response) {
        log.completions.push_back(response);
        throw std::runtime_error("complete");
    };
    thread->StartUpload(server.Url("/upload"), "text/plain", QByteArray(1000, 'b'));
    ASSERT_TRUE(WaitForCompletions(1));
    // The piece size still applies; the 4-byte body fits in one piece, so it reports once, at 4.
    thread->StartUpload(server.Url("/upload"), "text/plain", "two!");
    ASSERT_TRUE(WaitForCompletions(2));
    EXPECT_EQ(log.completions[1], "Grüße: 4 bytes");

    // Every exception arrives on its own and in callback order, and both uploads still completed,
    // so none ended the thread.
    EXPECT_EQ(escaped, (std::vector<std::string>{"progress 500", "progress 1000", "complete",
                                                 "progress 4", "complete"}));
    EXPECT_FALSE(offMainThread);
}

TEST_F(UploaderThreadTest, StopWhileIdleEndsTheThreadWithoutCallbacks) {
    // Stop is called while no upload is running.
    thread->Stop();
    // The thread has ended, so this upload is never taken.
    thread->StartUpload(server.Url("/upload"), "text/plain", "too late");
    // Destroying the thread and then processing events lets any queued callback run before the
    // checks, so an empty log means none was queued.
    thread.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.completions.empty());
    EXPECT_TRUE(log.progress.empty());
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(UploaderThreadTest, StopDuringAPostCompletesItOnceWithAnEmptyResponse) {
    thread->StartUpload(server.Url("/pending"), "text/plain", "held");
    // Once the server has recorded the request, the POST is in flight and its response is held
    // back.
    ASSERT_TRUE(waitUntil([this] { return !server.Received().empty(); }));

    const auto stoppedAt = std::chrono::steady_clock::now();
    thread->Stop();
    // The server still holds the response back; only the stop can end the POST.
    ASSERT_TRUE(WaitForCompletions(1));
    // The completion has to come from the stop, well before any long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s);
    thread.reset();
    // After destruction and one more round of events, there is still only the one empty
    // completion.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.completions, std::vector<QString>{QString()});
}

TEST_F(UploaderThreadTest, DestroyingTheThreadWhileItWaitsForTheMainThreadReturns) {
    struct Case {
        QByteArray body;
        const char* waitsIn;
    };
    // No events are processed here, so the worker's first callback stays queued and it waits:
    // a body in small pieces reports progress first, an empty one only completes.
    const Case cases[] = {{QByteArray(1000, 'w'), "OnProgress"}, {QByteArray(), "OnComplete"}};
    for (const auto& [body, waitsIn] : cases) {
        SCOPED_TRACE(waitsIn);
        log = {};
        // Each case needs a fresh thread, because the previous one was destroyed.
        thread = MakeThread();
        thread->HTTP().SetWritePieceSize(4);
        const std::size_t before = server.Received().size();
        thread->StartUpload(server.Url("/upload"), "text/plain", body);
        if (body.isEmpty()) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // Polls the server without processing events, with a 10-second limit, so the empty
            // body's completion stays queued on the main thread.
            while (server.Received().size() == before) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(1ms);
            }
        }
        // Lets the worker reach its wait; the destruction must return wherever it is.
        std::this_thread::sleep_for(50ms);
        // The worker is blocked waiting on the main thread, which is busy here; the reset still
        // has to return.
        thread.reset();
        // The queued callbacks of a destroyed thread never run.
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.completions.empty());
        EXPECT_TRUE(log.progress.empty());
    }
}

}  // namespace
