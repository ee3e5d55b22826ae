/*
 * Drives the uploader engine through the fixture against the local service: each test adds picture
 * records, uploads them through the fixture's upload helper or the engine directly, and then
 * checks the service's operations, the log lines, the reported outcomes, the record's flags and
 * what the host's store holds for its file. Faults are injected per operation before a test's
 * upload and cleared with resetFaults at the start of each table case, so that no case's fault
 * reaches the next one. Several tests first upload a warm-up picture so that the case under test
 * starts from an open session and known price limits.
 */
#include "md5.h"
#include "ole_date.h"
#include "settings_store_un.h"
#include "uploader_fixture.h"
#include "version_elf.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

class UploaderTest : public UploaderFixture {
  protected:
    // The options go on to the fixture's service command line, so a subclass such as
    // UploaderAccountTest can start the service differently; plain tests pass none.
    explicit UploaderTest(const QStringList& options = {}) : UploaderFixture(options) {}
};

// A fresh engine runs the whole setup before its first transfer. The log has six lines for seven
// operations, so not every service call gets a line of its own.
TEST_F(UploaderTest, TheFirstImageStartsASessionAndTheSecondOnlyChecksIt) {
    TPTImageInfo& first = addPicture(QStringLiteral("a/first.jpg"));
    // Copied before the upload, because a completed record is no longer held by the host
    // afterwards.
    const QString firstPath = first.FileName;
    const Outcome outcome = upload(first);
    EXPECT_TRUE(outcome.complete) << outcome.error.Message.toStdString();
    EXPECT_EQ(outcome.fileName, firstPath);
    EXPECT_EQ(
        service.operations(),
        QStringList({"startSession", "loginMember", "getMinMaxImagePrices", "isReadyToUploadImages",
                     "getImageUploadData", "upload", "completeImageUpload"}));
    EXPECT_EQ(log,
              QStringList({"Starting session", "Logging in to member account",
                           "Getting current image price limits", "Verifying image upload clearance",
                           "Starting file upload: " + firstPath, "Completing file upload"}));
    EXPECT_FALSE(host.holds(&first)) << "an uploaded image leaves the batch";
    EXPECT_EQ(stored(firstPath)->UploadResult, QStringLiteral("OK"));
    // The limits come from getMinMaxImagePrices; the local service's 1 and 100 are also the bounds
    // that the price-limit tests rely on.
    EXPECT_EQ(uploader.MinPrice, 1.0);
    EXPECT_EQ(uploader.MaxPrice, 100.0);

    // Marks where the second upload's calls begin, so that operationsSince shows only those.
    const qsizetype callsSoFar = service.operations().size();
    log.clear();
    EXPECT_TRUE(upload(addPicture(QStringLiteral("second.jpg"))).complete);
    EXPECT_EQ(operationsSince(callsSoFar),
              QStringList({"checkSession", "getImageUploadData", "upload", "completeImageUpload"}));
    // Only the first line is checked: it belongs to checkSession, the one setup step that a
    // session already open still takes.
    EXPECT_EQ(log.first(), QStringLiteral("Verifying session integrity"));
}

// Once the sessions expire, checkSession and checkMemberLogin fail in turn and the engine falls
// back to the full first-upload setup, nine calls in all.
TEST_F(UploaderTest, ALostSessionIsStartedAgain) {
    EXPECT_TRUE(upload(addPicture(QStringLiteral("first.jpg"))).complete);
    const qsizetype callsSoFar = service.operations().size();
    service.expireSessions();
    log.clear();

    EXPECT_TRUE(upload(addPicture(QStringLiteral("second.jpg"))).complete);
    EXPECT_EQ(operationsSince(callsSoFar),
              QStringList({"checkSession", "checkMemberLogin", "startSession", "loginMember",
                           "getMinMaxImagePrices", "isReadyToUploadImages", "getImageUploadData",
                           "upload", "completeImageUpload"}));
    EXPECT_TRUE(log.contains(QStringLiteral("Session failed, attempting to restart")));
}

// The password must not show up in the service's recorded calls, in its console output or in
// anything the engine logs, even though loginMember has to carry it.
TEST_F(UploaderTest, APasswordNeverLeavesTheLoginCall) {
    EXPECT_TRUE(upload(addPicture(QStringLiteral("first.jpg"))).complete);
    QFile calls(QDir(service.dataDir()).filePath(QStringLiteral("calls.jsonl")));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_FALSE(calls.readAll().contains(kPassword.toUtf8()));
    EXPECT_FALSE(service.output().contains(kPassword.toUtf8()));
    EXPECT_FALSE(log.join(u'\n').contains(kPassword));
}

// For each picture, the last three recorded calls are checked: the upload data request gets the
// bare file name, the upload's MD5 matches the file's content hash, and the completion carries the
// image information.
TEST_F(UploaderTest, EveryPictureArrivesWholeWithItsInformation) {
    struct Picture {
        QString name;
        double price;
        std::uint8_t allowResized;
        std::int32_t releaseOption;
        bool allowResizedSent;
        bool hasReleaseSent;
    };
    // Only the value 1 is sent as "true" for either flag; for example allowResized 2 and
    // releaseOption 3 both go out as "false".
    const Picture pictures[] = {
        {QStringLiteral("one.jpg"), 2.99, 1, 1, true, true},
        {QStringLiteral("deep/nested/two.jpeg"), 1, 2, 3, false, false},
        {QStringLiteral("three.JPG"), 100, 0, 0, false, false},
    };
    for (const Picture& picture : pictures) {
        TPTImageInfo& record = addPicture(picture.name, picture.price);
        // Apostrophe, ampersand and double quotes must come through the request encoding
        // unchanged.
        record.SetDescription(QStringLiteral("children's harbour & \"boats\""));
        record.SetAllowResized(picture.allowResized);
        record.SetReleaseOption(picture.releaseOption);
        const QString path = record.FileName;
        const QString hash = ContentHash(path);
        ASSERT_TRUE(upload(record).complete) << picture.name.toStdString();

        // The calls end with getImageUploadData, upload and completeImageUpload, so the upload is
        // second from last and the upload data third. The hash is upper-cased for the comparison,
        // since ContentHash's form is the one it is checked against.
        const QJsonObject uploadCall = service.calls().at(service.calls().size() - 2);
        EXPECT_EQ(uploadCall.value("md5").toString().toUpper(), hash) << "the bytes that arrived";
        const QJsonObject uploadData = service.calls().at(service.calls().size() - 3);
        EXPECT_EQ(uploadData.value("params").toObject().value("filename").toString(),
                  QFileInfo(path).fileName())
            << "the service is told the name without folders";

        const QJsonObject info =
            service.calls().last().value("params").toObject().value("image_info").toObject();
        EXPECT_EQ(info.value("description").toString(),
                  QStringLiteral("children's harbour & \"boats\""));
        EXPECT_EQ(info.value("keywords").toString(), QStringLiteral("harbour"));
        // The price arrives as text, so both sides are compared at float precision, which a value
        // such as 2.99 needs.
        EXPECT_EQ(info.value("price").toString().toFloat(), static_cast<float>(picture.price));
        EXPECT_EQ(info.value("allow_resized").toString(),
                  picture.allowResizedSent ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(info.value("has_release").toString(),
                  picture.hasReleaseSent ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

// With Busy forced on, UploadImage must return without calling the service, reporting anything or
// taking the record as CurrentImage; processEvents lets anything it queued run before the checks.
TEST_F(UploaderTest, UploadImageWhileBusyDoesNothing) {
    TPTImageInfo& record = addPicture(QStringLiteral("p.jpg"));
    uploader.Busy = true;
    uploader.UploadImage(record);
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(service.operations().isEmpty());
    EXPECT_EQ(uploader.CurrentImage, nullptr);
}

// Prices exactly at 1.0 and 100.0 pass, so both limits are inclusive. A price of 0.5 fails after
// checkSession and before getImageUploadData, with the price and limits shown to two decimals.
TEST_F(UploaderTest, PricesOnTheLimitsPassAndOthersFailBeforeAnyUploadCall) {
    EXPECT_TRUE(upload(addPicture(QStringLiteral("min.jpg"), 1.0)).complete);
    EXPECT_TRUE(upload(addPicture(QStringLiteral("max.jpg"), 100.0)).complete);

    const qsizetype callsSoFar = service.operations().size();
    TPTImageInfo& cheap = addPicture(QStringLiteral("cheap.jpg"), 0.5);
    const Outcome outcome = upload(cheap);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.error.Message,
              QStringLiteral("Price for this image ($0.50) is not within allowed limits ($1.00 to "
                             "$100.00)"));
    EXPECT_FALSE(outcome.error.Critical);
    EXPECT_FALSE(outcome.error.Temporary);
    EXPECT_EQ(operationsSince(callsSoFar), QStringList({"checkSession"}));
    EXPECT_TRUE(cheap.Failed);
    // The stored result is the report's message with "Error: " in front.
    EXPECT_EQ(stored(cheap.FileName)->UploadResult,
              QStringLiteral("Error: ") + outcome.error.Message);
}

// The service is told about each failure's image; the image is marked and the batch goes on.
// A refused account is not the picture's failure: the picture is left as it was.
TEST_F(UploaderTest, EveryFailureEndsInOneReportAndAMarkedImage) {
    struct Case {
        const char* what;
        QString fault;  // injected for the image's upload
        QString message;
        bool critical;
        bool temporary;
        // Only the temporary case and the refused-clearance case leave the record unmarked.
        bool failedMark;  // a temporary error puts the image back into the batch
        // False only for refused clearance, which is the account's failure and not the picture's,
        // so nothing is stored for it.
        bool errorStored = true;
    };
    const Case cases[] = {
        {"upload refused", QStringLiteral("upload#1=refuse"), UploaderMessages::UploadFailed, false,
         false, true},
        // On the thread's kept-alive connection: the lost answer is not asked for again.
        {"upload dropped", QStringLiteral("upload#1=fail"), UploaderMessages::UploadFailed, false,
         false, true},
        {"empty upload answer", QStringLiteral("upload#1=empty"), UploaderMessages::UploadFailed,
         false, false, true},
        {"completion refused", QStringLiteral("completeImageUpload#1=false"),
         UploaderMessages::UploadNotAccepted, false, false, true},
        {"plain fault for the upload data", QStringLiteral("getImageUploadData#1=plain:No slots"),
         QStringLiteral("No slots"), false, false, true},
        {"temporary fault at completion", QStringLiteral("completeImageUpload#1=temporary:120"),
         QString(), false, true, false},
        {"critical fault for the upload data",
         QStringLiteral("getImageUploadData#1=critical:Account closed"),
         QStringLiteral("Account closed"), true, false, true},
        {"clearance asked again and refused", QStringLiteral("isReadyToUploadImages#1=false"),
         UploaderMessages::ClearanceRefused, true, false, false, false},
        {"html instead of SOAP", QStringLiteral("checkSession#1=html"),
         QStringLiteral("Received content of invalid Content-Type setting: text/html; "
                        "charset=utf-8 - SOAP expects \"text/xml\""),
         false, false, true},
    };
    // A session first, so every case starts from a healthy one.
    ASSERT_TRUE(upload(addPicture(QStringLiteral("warm-up.jpg"))).complete);
    // Each case gets its own file name and caption, so that the content hash used by stored()
    // differs from case to case.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.resetFaults();
        service.addFault(c.fault);
        // Clearance is asked for again only when it does not stand.
        uploader.UploadClearance = !c.fault.startsWith(u"isReadyToUploadImages");
        // Contents of its own, so that no earlier case's stored outcome is found for it.
        TPTImageInfo& record = addPicture(QStringLiteral("case%1.jpg").arg(number), 12.5,
                                          QByteArray("Case ") + QByteArray::number(number));
        ++number;
        const QString path = record.FileName;
        const qsizetype callsSoFar = service.operations().size();
        const Outcome outcome = upload(record);
        // The operation name is the part before '#', and before '=' when there is no '#'; for
        // example "upload#1=refuse" gives "upload". Seeing it exactly once shows that the failed
        // request was not sent again.
        const QString faulted = c.fault.section(u'#', 0, 0).section(u'=', 0, 0);
        EXPECT_EQ(operationsSince(callsSoFar).count(faulted), 1) << "one request on the wire";
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ(outcome.fileName, path);
        // The temporary case leaves its message empty, so only its flags are checked.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.error.Message, c.message);
        }
        EXPECT_EQ(outcome.error.Critical, c.critical);
        EXPECT_EQ(outcome.error.Temporary, c.temporary);
        // A failed picture stays in the batch, unlike a completed one, so the record can still be
        // read.
        ASSERT_TRUE(host.holds(&record));
        EXPECT_EQ(record.Failed, c.failedMark);
        EXPECT_FALSE(record.Uploading);
        // The store and the record must agree: both carry an "Error: " result when errorStored is
        // set, and neither does otherwise.
        const std::optional<TImageValues> values = stored(path);
        EXPECT_EQ(values && values->UploadResult.startsWith(QStringLiteral("Error: ")),
                  c.errorStored);
        EXPECT_EQ(record.UploadResult.isEmpty(), !c.errorStored);
    }
}

// A service that cannot be reached says nothing about the picture: the batch pauses for a
// minute and the picture keeps its state and what was stored for it.
TEST_F(UploaderTest, AServiceThatCannotBeReachedPausesWithoutMarkingThePicture) {
    // Nobody listens on the discard port here.
    TPTUploader away{GetPictarraPort(false, QStringLiteral("http://127.0.0.1:9/"))};
    // Credentials and outcome callbacks are copied from the fixture's engine, so this engine's
    // reports land in the same outcomes list.
    away.Username = uploader.Username;
    away.Password = uploader.Password;
    away.OnUploadComplete = uploader.OnUploadComplete;
    away.OnUploadError = uploader.OnUploadError;
    TPTImageInfo& record = addPicture(QStringLiteral("p.jpg"));
    // Saved before the attempt, so that stored() finds an entry at the end and can show its result
    // still empty; without it the optional would hold nothing.
    record.SaveInformation();
    away.UploadImage(record);
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
    ASSERT_EQ(outcomes.size(), 1u);
    const Outcome& outcome = outcomes.front();
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.fileName, record.FileName);
    EXPECT_TRUE(outcome.error.Temporary);
    EXPECT_FALSE(outcome.error.Critical);
    EXPECT_EQ(outcome.error.Duration, UploaderMessages::UnreachablePauseSeconds);
    // The message only has to begin with the fixed text, which leaves room for detail after it.
    EXPECT_TRUE(outcome.error.Message.startsWith(UploaderMessages::ServiceUnreachable));
    EXPECT_FALSE(away.Busy);
    EXPECT_FALSE(record.Failed);
    EXPECT_TRUE(record.UploadResult.isEmpty());
    EXPECT_EQ(record.UploadDate, 0);
    EXPECT_EQ(stored(record.FileName)->UploadResult, QString());
}

// The file is removed after its record is made. The engine notices only when it reads the file
// after getImageUploadData, so the upload call is never made and the picture is marked failed.
TEST_F(UploaderTest, AFileThatVanishedIsReportedAfterItsUploadData) {
    ASSERT_TRUE(upload(addPicture(QStringLiteral("warm-up.jpg"))).complete);
    TPTImageInfo& record = addPicture(QStringLiteral("gone.jpg"));
    QFile::remove(record.FileName);
    const qsizetype callsSoFar = service.operations().size();
    const Outcome outcome = upload(record);
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.error.Critical);
    EXPECT_FALSE(outcome.error.Message.isEmpty());
    EXPECT_TRUE(record.Failed);
    EXPECT_EQ(operationsSince(callsSoFar), QStringList({"checkSession", "getImageUploadData"}));
}

// A dropped check is an ordinary failure, neither temporary nor critical: checkSession is not
// retried and no new session follows it.
TEST_F(UploaderTest, ALostConnectionIsAnOrdinaryFailure) {
    ASSERT_TRUE(upload(addPicture(QStringLiteral("warm-up.jpg"))).complete);
    // Only the first check: the connection kept from the warm-up closes without an answer.
    service.addFault(QStringLiteral("checkSession#1=drop"));
    const qsizetype callsSoFar = service.operations().size();
    const Outcome outcome = upload(addPicture(QStringLiteral("p.jpg")));
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.error.Critical);
    EXPECT_FALSE(outcome.error.Temporary);
    EXPECT_FALSE(outcome.error.Message.isEmpty());
    EXPECT_EQ(operationsSince(callsSoFar), QStringList{QStringLiteral("checkSession")})
        << "the check was sent once and nothing followed it";
}

TEST_F(UploaderTest, TheUpdateCheckRunsBetweenStartingTheSessionAndLoggingIn) {
    // The check needs the program's version: a program file that carries one.
    const QString program =
        dir.write(QStringLiteral("program"),
                  elfWithVersion(versionRecord({1, 0, 0, 0}, {1, 0, 0, 0}, kVersionKnownFlags, 0)));
    // The settings file sits in the test's temporary folder, so the reminder date written here
    // affects only this test.
    TSettingsStore settings(dir.filePath(QStringLiteral("ptbatch.ini")));
    struct Case {
        bool due;
        QStringList checkLines;
        QStringList checkCalls;
    };
    const Case cases[] = {
        {true, {"Checking for new client software version"}, {"isClientUpdateAvailable"}},
        {false, {}, {}},
    };
    for (const auto& [due, checkLines, checkCalls] : cases) {
        SCOPED_TRACE(due);
        // A reminder date of 0 makes the check due; the current OLE date plus 1, which is one day
        // later, puts it off.
        settings.WriteFloat(UpdateCheckSettings::Section, UpdateCheckSettings::ReminderDate,
                            due ? 0 : ToOleDate(QDateTime::currentDateTime()) + 1);
        log.clear();
        // A fresh engine, so that a session is started.
        TPTUploader engine{GetPictarraPort(false, service.endpoint())};
        engine.Username = uploader.Username;
        engine.Password = uploader.Password;
        engine.OnLogMessage = uploader.OnLogMessage;
        engine.OnUploadComplete = uploader.OnUploadComplete;
        engine.ClientExecutable = program;
        engine.SettingsStore = &settings;
        const qsizetype callsSoFar = service.operations().size();
        const std::size_t outcomesSoFar = outcomes.size();
        // Only OnUploadComplete is wired here, so just a completion adds an outcome and the wait
        // below fails on any error.
        engine.UploadImage(addPicture(QStringLiteral("p.jpg")));
        ASSERT_TRUE(waitUntil([&] { return outcomes.size() > outcomesSoFar; }));
        EXPECT_TRUE(outcomes.back().complete);

        const QStringList expected = QStringList{QStringLiteral("Starting session")} + checkLines +
                                     QStringList{QStringLiteral("Logging in to member account")};
        // Only the leading log lines and calls are compared: the check must sit between
        // startSession and loginMember, and must be absent when not due.
        EXPECT_EQ(log.mid(0, expected.size()), expected);
        const QStringList expectedCalls = QStringList{QStringLiteral("startSession")} + checkCalls +
                                          QStringList{QStringLiteral("loginMember")};
        EXPECT_EQ(operationsSince(callsSoFar).mid(0, expectedCalls.size()), expectedCalls);
    }
}

// After a refused clearance, the next upload keeps its session: it checks the session and the
// login and asks for clearance again, without startSession, loginMember or a new price request.
TEST_F(UploaderTest, RefusedClearanceIsAskedForAgainWithoutANewSession) {
    service.addFault(QStringLiteral("isReadyToUploadImages#1=false"));
    const Outcome refused = upload(addPicture(QStringLiteral("first.jpg")));
    ASSERT_EQ(refused.error.Message, UploaderMessages::ClearanceRefused);

    const qsizetype callsSoFar = service.operations().size();
    log.clear();
    EXPECT_TRUE(upload(addPicture(QStringLiteral("second.jpg"))).complete);
    EXPECT_EQ(operationsSince(callsSoFar),
              QStringList({"checkSession", "checkMemberLogin", "isReadyToUploadImages",
                           "getImageUploadData", "upload", "completeImageUpload"}));
    EXPECT_EQ(log.mid(0, 2),
              QStringList({"Verifying session integrity", "Verifying image upload clearance"}));
}

// The image's failure is recorded first; when that recording fails, its own error is reported
// before the failure it was recording.
TEST_F(UploaderTest, AFailureWhileMarkingTheImageFailedIsReportedFirst) {
    struct Case {
        const char* what;
        QString fault;
        double price;
        QString message;
    };
    const Case cases[] = {
        {"price outside the limits",
         {},
         0.5,
         QStringLiteral("Price for this image ($0.50) is not within allowed limits ($1.00 to "
                        "$100.00)")},
        {"refused upload", QStringLiteral("upload#1=refuse"), 12.5, UploaderMessages::UploadFailed},
    };
    // A warm-up upload first, so that both cases reach their failure with a session already open.
    ASSERT_TRUE(upload(addPicture(QStringLiteral("warm-up.jpg"))).complete);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.resetFaults();
        if (!c.fault.isEmpty()) {
            service.addFault(c.fault);
        }
        TPTImageInfo& record = addPicture(QStringLiteral("p.jpg"), c.price);
        const QString path = record.FileName;
        // Renaming the table makes saving the failure fail, and QuestionFailure makes the question
        // about it fail as well; that question's error becomes the first report.
        host.Store().Database().exec(QStringLiteral("ALTER TABLE images RENAME TO hidden"));
        host.QuestionFailure = "the question box could not be shown";
        outcomes.clear();

        uploader.UploadImage(record);
        // After two reports, a short extra wait gives any third report time to arrive before the
        // count is checked.
        ASSERT_TRUE(waitUntil([&] { return outcomes.size() >= 2; }));
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].error.Message, QStringLiteral("the question box could not be shown"));
        EXPECT_EQ(outcomes[1].error.Message, c.message);
        EXPECT_EQ(outcomes[0].fileName, path);
        EXPECT_EQ(outcomes[1].fileName, path);
        EXPECT_FALSE(uploader.Busy);

        // The question and the table are restored so that the next case, and any later test, find
        // the store working.
        host.QuestionFailure.clear();
        host.Store().Database().exec(QStringLiteral("ALTER TABLE hidden RENAME TO images"));
    }
}

// The extra service options make isReadyToUploadImages refuse the member "ann" on every call.
class UploaderAccountTest : public UploaderTest {
  protected:
    UploaderAccountTest()
        : UploaderTest({QStringLiteral("--no-clearance"), QStringLiteral("ann")}) {}
};

TEST_F(UploaderAccountTest, RefusedClearanceStopsTheBatch) {
    TPTImageInfo& record = addPicture(QStringLiteral("p.jpg"));
    const Outcome outcome = upload(record);
    EXPECT_TRUE(outcome.error.Critical);
    EXPECT_EQ(outcome.error.Message, UploaderMessages::ClearanceRefused);
    // The calls stop at the clearance request, so getImageUploadData and upload are never reached.
    EXPECT_EQ(service.operations(), QStringList({"startSession", "loginMember",
                                                 "getMinMaxImagePrices", "isReadyToUploadImages"}));
    // The account's refusal is not the picture's.
    EXPECT_FALSE(record.Failed);
    EXPECT_TRUE(record.UploadResult.isEmpty());
    // Nothing is stored for the file, because the refusal belongs to the account.
    EXPECT_FALSE(stored(record.FileName).has_value());
}

TEST_F(UploaderTest, WrongCredentialsAreCritical) {
    uploader.Password = QStringLiteral("wrong");
    TPTImageInfo& picture = addPicture(QStringLiteral("p.jpg"));
    const Outcome outcome = upload(picture);
    // A wrong password is not the picture's failure: neither its state nor its stored outcome
    // change.
    EXPECT_FALSE(picture.Failed);
    EXPECT_TRUE(picture.UploadResult.isEmpty());
    EXPECT_EQ(picture.UploadDate, 0);
    EXPECT_FALSE(stored(picture.FileName).has_value());
    EXPECT_TRUE(outcome.error.Critical);
    EXPECT_EQ(outcome.error.Message, UploaderMessages::LoginRefused);
    // Login fails straight after startSession, so the price and clearance requests are never made.
    EXPECT_EQ(service.operations(), QStringList({"startSession", "loginMember"}));
    EXPECT_FALSE(uploader.SessionId.isEmpty()) << "the session id stays";

    // The next batch finds the member not logged in and starts a new session.
    uploader.Password = kPassword;
    const qsizetype callsSoFar = service.operations().size();
    EXPECT_TRUE(upload(addPicture(QStringLiteral("q.jpg"))).complete);
    // Because the session id is kept, the next upload first checks it, finds the member not logged
    // in, and only then starts a new session.
    EXPECT_EQ(operationsSince(callsSoFar).mid(0, 3),
              QStringList({"checkSession", "checkMemberLogin", "startSession"}));
}

// A completion callback may start the next upload at once: each completion takes the next record
// from the batch until three uploads have gone through.
TEST_F(UploaderTest, TheNextImageCanStartFromTheCompletionCallback) {
    QList<TPTImageInfo*> batch{&addPicture(QStringLiteral("1.jpg")),
                               &addPicture(QStringLiteral("2.jpg")),
                               &addPicture(QStringLiteral("3.jpg"))};
    // Replacing the fixture's callback still records each completion, so the wait below can count
    // all three.
    uploader.OnUploadComplete = [&](const QString& fileName) {
        outcomes.push_back({true, fileName, {}});
        if (!batch.isEmpty()) {
            uploader.UploadImage(*batch.takeFirst());
        }
    };
    uploader.UploadImage(*batch.takeFirst());
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }));
    EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.complete; }));
    // Three "upload" calls show that each record was sent once and none was dropped or sent twice
    // by the nested starts.
    EXPECT_EQ(service.operations().count(QStringLiteral("upload")), 3);
}

}  // namespace
