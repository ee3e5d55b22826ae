/*
 * Checks how the upload engine turns failures into error reports. SOAP faults are classed by actor
 * and detail text, and other exceptions by their type. Each failure ends in one OnUploadError call
 * carrying a message, critical and temporary flags, and a wait duration. A temporary fault also
 * returns the current image record to the queue. The last test checks that the upload body wraps
 * the file's bytes between a converted prefix and postfix.
 */
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "pt_uploader_un.h"
#include "record_host_fake.h"
#include "soap_errors.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Nothing listens here; these tests make no service call.
const QString kNowhere = QStringLiteral("http://127.0.0.1:9/soap/web_service.php");

class UploaderErrorTest : public testing::Test {
  protected:
    UploaderErrorTest() {
        // Records each report with its file name, so every case can assert that exactly one was
        // made.
        uploader.OnUploadError = [this](const QString& fileName, const TUploaderErrorInfo& info) {
            reports.push_back({fileName, info});
        };
    }

    struct Report {
        QString fileName;
        TUploaderErrorInfo info;
    };

    TempDir dir;
    // The record host uses the fixture's folder, so it must be declared after dir, as it is.
    FakeRecordHost host{dir};
    TPTUploader uploader{GetPictarraPort(false, kNowhere)};
    std::vector<Report> reports;
};

// The message and fault code are fixed; only actor and detail vary, since those drive the
// classification.
ERemotableException fault(const QString& actor, const QString& detail) {
    return ERemotableException(QStringLiteral("Service says no"), QStringLiteral("SOAP-ENV:Server"),
                               actor, detail);
}

TEST_F(UploaderErrorTest, FaultsAreClassedByActorAndDetail) {
    struct Case {
        const char* what;
        QString actor;
        QString detail;
        bool critical;
        bool temporary;
        std::int32_t duration;
    };
    // Critical comes from the actor, in any case. Temporary and duration come from error_type and
    // duration pairs in the detail, either as element text or as plain text. An ampersand entity
    // in any case counts as the separator. A duration that is no number gives 0, and other error
    // types are not temporary.
    const Case cases[] = {
        {"critical actor, no detail", QStringLiteral("Critical"), {}, true, false, 0},
        {"temporary in an element",
         {},
         QStringLiteral("<detail><info>error_type=Temporary&amp;duration=300</info></detail>"),
         false,
         true,
         300},
        {"temporary as plain detail",
         {},
         QStringLiteral("error_type=temporary&duration=60"),
         false,
         true,
         60},
        {"temporary without duration",
         {},
         QStringLiteral("<detail><i>error_type=temporary</i></detail>"),
         false,
         true,
         0},
        {"a duration that is no number",
         {},
         QStringLiteral("<d><i>error_type=temporary&amp;duration=soon</i></d>"),
         false,
         true,
         0},
        {"entity in capitals",
         {},
         QStringLiteral("<d><i>error_type=temporary&AMP;duration=5</i></d>"),
         false,
         true,
         5},
        {"markup without plain text", {}, QStringLiteral("<detail><a/></detail>"), false, false, 0},
        {"another error type",
         {},
         QStringLiteral("<d><i>error_type=permanent</i></d>"),
         false,
         false,
         0},
        {"critical and temporary", QStringLiteral("critical"),
         QStringLiteral("<d><i>error_type=temporary&amp;duration=30</i></d>"), true, true, 30},
        {"an ordinary fault", QStringLiteral("somebody"), QStringLiteral("<d>x</d>"), false, false,
         0},
    };
    for (const Case& c : cases) {
        reports.clear();
        // Set before each case because a critical fault clears it, and the cases share one
        // uploader.
        uploader.Busy = true;
        uploader.ReportError(fault(c.actor, c.detail));
        ASSERT_EQ(reports.size(), 1u) << c.what;
        const TUploaderErrorInfo& info = reports[0].info;
        EXPECT_EQ(info.Message, QStringLiteral("Service says no")) << c.what;
        EXPECT_EQ(info.Critical, c.critical) << c.what;
        EXPECT_EQ(info.Temporary, c.temporary) << c.what;
        EXPECT_EQ(info.Duration, c.duration) << c.what;
        EXPECT_EQ(uploader.Busy, !c.critical) << c.what << ": a critical error ends the upload";
        EXPECT_EQ(reports[0].fileName, QString()) << c.what << ": no current image";
    }
}

TEST_F(UploaderErrorTest, OtherFailuresAreClassedByTheirKind) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString message;
        bool critical;
        bool temporary;
        std::int32_t duration;
    };
    // A transport error is ordinary unless the service was never reached. That case becomes
    // temporary and gets a fixed prefix on its message. Fatal and account errors are critical, and
    // any other exception keeps its own text.
    const Case cases[] = {
        {"transport", [] { throw ESOAPHTTPException(QStringLiteral("Connection reset")); },
         QStringLiteral("Connection reset"), false, false, 0},
        // Nothing is known of the picture then: the batch waits a minute and goes on.
        {"service not reached",
         [] { throw ESOAPHTTPException(QStringLiteral("Connection refused"), true); },
         UploaderMessages::ServiceUnreachable + QStringLiteral("Connection refused"), false, true,
         60},
        {"fatal", [] { throw EPTFatalException(QStringLiteral("Stop")); }, QStringLiteral("Stop"),
         true, false, 0},
        {"account refused", [] { throw EPTAccountException(UploaderMessages::LoginRefused); },
         UploaderMessages::LoginRefused, true, false, 0},
        {"engine", [] { throw EPTException(UploaderMessages::UploadFailed); },
         UploaderMessages::UploadFailed, false, false, 0},
        {"anything else", [] { throw std::runtime_error("disk full"); },
         QStringLiteral("disk full"), false, false, 0},
    };
    for (const Case& c : cases) {
        reports.clear();
        // Throwing and catching passes ReportError only a std::exception reference, so its class
        // must be found from the dynamic type.
        try {
            c.raise();
        } catch (const std::exception& error) {
            uploader.ReportError(error);
        }
        ASSERT_EQ(reports.size(), 1u) << c.what;
        EXPECT_EQ(reports[0].info.Message, c.message) << c.what;
        EXPECT_EQ(reports[0].info.Critical, c.critical) << c.what;
        EXPECT_EQ(reports[0].info.Temporary, c.temporary) << c.what;
        EXPECT_EQ(reports[0].info.Duration, c.duration) << c.what;
    }
}

TEST_F(UploaderErrorTest, ATemporaryFaultPutsTheCurrentImageBackInTheBatch) {
    // TempDir::write creates the nested folders, so the report's path includes them.
    const QString path = dir.write(QStringLiteral("deep/folder/p.jpg"), JpegBuilder().build());
    TPTImageInfo& record = host.add(path);
    // Marked failed first, so that clearing Failed and setting the queued icon can be seen.
    record.MarkFailed(QStringLiteral("earlier"));
    uploader.CurrentImage = &record;

    uploader.ReportError(fault({}, QStringLiteral("error_type=temporary")));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileName, path) << "the full path";
    EXPECT_FALSE(record.Failed);
    EXPECT_EQ(host.rowOf(record)->Icon, siQueued);

    record.MarkFailed(QStringLiteral("again"));
    // Any other error type leaves the record as it was.
    uploader.ReportError(fault({}, QStringLiteral("error_type=other")));
    EXPECT_TRUE(record.Failed) << "only a temporary fault resets the image";
}

TEST(UploadBody, PrefixAndPostfixGetCrLfAroundTheFileBytes) {
    struct Case {
        QString prefix;
        QByteArray file;
        QString postfix;
        QByteArray body;
    };
    // Line feeds in prefix and postfix become CR LF, so an existing CR LF gets a second CR. Text
    // is encoded as UTF-8. The file's bytes pass through unchanged, nulls included.
    const Case cases[] = {
        {QStringLiteral("A\nB"), "data", QStringLiteral("\n--x--\n"), "A\r\nBdata\r\n--x--\r\n"},
        {QStringLiteral("A\r\nB"), "", QString(), "A\r\r\nB"},
        {QString(), QByteArray("\n\0\xff", 3), QString(), QByteArray("\n\0\xff", 3)},
        {QStringLiteral("caf\u00e9\n"), "x", QString(), "caf\xc3\xa9\r\nx"},
    };
    // One folder for all cases; each pass overwrites f.bin with that case's bytes.
    const TempDir dir;
    for (const Case& c : cases) {
        QFile file(dir.write(QStringLiteral("f.bin"), c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(BuildUploadBody(c.prefix, file, c.postfix), c.body);
    }
}

}  // namespace
