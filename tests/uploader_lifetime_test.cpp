#include "uploader_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

using UploaderLifetimeTest = UploaderFixture;

// A record released while its upload runs (the window closing, or anything else taking it out
// of the batch) still ends that upload with one report, so that the owner goes on with the
// batch; the service is not told of a completion for it.
TEST_F(UploaderLifetimeTest, AnUploadWhoseRecordWasReleasedEndsInOneReport) {
    struct Case {
        const char* what;
        bool stop;           // the window stops the engine after releasing its records
        bool whileStarting;  // released while the upload lets events run before its calls
    };
    const Case cases[] = {{"the POST stopped", true, false},
                          {"the POST answered", false, false},
                          {"before the service was asked", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.resetFaults();
        // The answer comes late enough for the release (and the stop) to come first. The
        // service ends only once a delayed answer is out, so the delays are kept short.
        service.addFault(QStringLiteral("upload#1=delay:%1").arg(c.stop ? 3000 : 500));
        TPTUploader engine{GetPictarraPort(false, service.endpoint())};
        engine.Username = uploader.Username;
        engine.Password = uploader.Password;
        engine.OnUploadComplete = uploader.OnUploadComplete;
        engine.OnUploadError = uploader.OnUploadError;
        outcomes.clear();
        bool sending = false;
        engine.SetOnProgress([&sending](std::uint32_t, std::uint32_t) { sending = true; });
        TPTImageInfo& record = addPicture(QStringLiteral("released.jpg"));
        const QString path = record.FileName;
        if (c.whileStarting) {
            engine.ProcessPendingEvents = [this] { host.Records.clear(); };
        }
        const qsizetype callsBefore = service.operations().size();
        engine.UploadImage(record);
        qsizetype callsSoFar = callsBefore;
        if (!c.whileStarting) {
            ASSERT_TRUE(record.Uploading);
            ASSERT_TRUE(engine.Busy);
            // Released once the POST is under way, which a stop then cuts.
            ASSERT_TRUE(waitUntil([&sending] { return sending; }));
            callsSoFar = service.operations().size();
            host.Records.clear();
            if (c.stop) {
                engine.Stop();
            }
        }
        EXPECT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
        // Time for anything late to arrive.
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(engine.Busy);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes.front().complete);
        EXPECT_EQ(outcomes.front().fileName, path);
        EXPECT_EQ(outcomes.front().error.Message, UploaderMessages::ImageLeftBatch);
        EXPECT_FALSE(outcomes.front().error.Critical);
        EXPECT_FALSE(outcomes.front().error.Temporary);
        EXPECT_EQ(engine.CurrentImage, nullptr);
        EXPECT_FALSE(operationsSince(callsSoFar).contains(QStringLiteral("completeImageUpload")));
        if (c.whileStarting) {
            EXPECT_EQ(operationsSince(callsBefore), QStringList());
        }
    }
}

// A failed save asks the user, and the question's own event loop is where the window could
// let the record be deleted: the engine must still count as busy then.
TEST_F(UploaderLifetimeTest, TheEngineStaysBusyWhileAFailureIsRecorded) {
    struct Case {
        const char* what;
        QString fault;
        QString message;
    };
    const Case cases[] = {
        {"refused upload", QStringLiteral("upload#1=refuse"), UploaderMessages::UploadFailed},
        {"fault for the upload data", QStringLiteral("getImageUploadData#1=plain:No slots"),
         QStringLiteral("No slots")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.resetFaults();
        service.addFault(c.fault);
        TPTImageInfo& record = addPicture(QStringLiteral("p.jpg"));
        host.Store().Database().exec(QStringLiteral("ALTER TABLE images RENAME TO hidden"));
        std::optional<bool> busyDuringQuestion;
        host.DuringQuestion = [&] { busyDuringQuestion = uploader.Busy; };
        host.Answers = {false};

        const Outcome outcome = upload(record);
        EXPECT_EQ(outcome.error.Message, c.message);
        ASSERT_TRUE(busyDuringQuestion.has_value()) << "no question was asked";
        EXPECT_TRUE(*busyDuringQuestion);
        host.Store().Database().exec(QStringLiteral("ALTER TABLE hidden RENAME TO images"));
    }
}

// Pending events run before the service calls; a second upload asked for meanwhile (a
// double click) must find the engine busy rather than replace the first one's body.
TEST_F(UploaderLifetimeTest, AnUploadAskedForWhileEventsRunIsRefused) {
    TPTImageInfo& first = addPicture(QStringLiteral("first.jpg"));
    TPTImageInfo& second = addPicture(QStringLiteral("second.jpg"));
    bool nestedAsked = false;
    uploader.ProcessPendingEvents = [&] {
        if (!nestedAsked) {
            nestedAsked = true;
            uploader.UploadImage(second);
        }
    };
    const QString firstPath = first.FileName;
    const Outcome outcome = upload(first);
    waitUntil([] { return false; }, std::chrono::milliseconds(300));

    ASSERT_TRUE(nestedAsked);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcome.complete) << outcome.error.Message.toStdString();
    EXPECT_EQ(outcome.fileName, firstPath);
    EXPECT_FALSE(second.Uploading);
    EXPECT_TRUE(second.UploadResult.isEmpty());
    EXPECT_EQ(service.operations().count(QStringLiteral("upload")), 1);
}

// A close accepted from a message box shown in one of the engine's callbacks destroys the
// engine, while the transfer thread's hand-off may still be running that callback, and while
// a failure being recorded may still have its own report to make.
TEST_F(UploaderLifetimeTest, TheEngineCanBeDestroyedFromItsOwnCallbacks) {
    struct Case {
        const char* what;
        QString fault;  // none: the upload goes through
        double price;
        bool recordingFails;  // saving the outcome fails, and so does the question about it
    };
    const Case cases[] = {
        {"OnUploadError after a refused upload", QStringLiteral("upload#1=refuse"), 12.5, false},
        {"OnUploadComplete", {}, 12.5, false},
        {"OnUploadError for a failed marking, before the transfer", {}, 0.5, true},
        {"OnUploadError for a failed marking, after the transfer",
         QStringLiteral("upload#1=refuse"), 12.5, true},
        {"OnUploadError for a failed marking of an uploaded image", {}, 12.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.resetFaults();
        if (!c.fault.isEmpty()) {
            service.addFault(c.fault);
        }
        auto engine = std::make_unique<TPTUploader>(GetPictarraPort(false, service.endpoint()));
        engine->Username = uploader.Username;
        engine->Password = uploader.Password;
        int callbacks = 0;
        const auto destroy = [&] {
            ++callbacks;
            engine->Stop();
            engine.reset();
        };
        engine->OnUploadComplete = [&](const QString&) { destroy(); };
        engine->OnUploadError = [&](const QString&, const TUploaderErrorInfo&) { destroy(); };
        TPTImageInfo& record = addPicture(QStringLiteral("closing.jpg"), c.price);
        if (c.recordingFails) {
            host.Store().Database().exec(QStringLiteral("ALTER TABLE images RENAME TO hidden"));
            host.QuestionFailure = "the question box could not be shown";
        }
        engine->UploadImage(record);

        ASSERT_TRUE(waitUntil([&] { return engine == nullptr; }));
        // Whatever was put off until control is back in the event loop runs now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_EQ(callbacks, 1);
        if (c.recordingFails) {
            host.QuestionFailure.clear();
            host.Store().Database().exec(QStringLiteral("ALTER TABLE hidden RENAME TO images"));
        }
    }
}

}  // namespace
