// The client update check of the upload engine, against the local Pictarra service, with a
// stand-in for the new-version dialog.

#include "local_service.h"
#include "ole_date.h"
#include "pictarra_types.h"
#include "pt_uploader_un.h"
#include "settings_store_un.h"
#include "temp_dir.h"
#include "version_elf.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// These are the engine's own section and key names, so the tests read exactly the entries the
// engine writes.
const QString kOptions = UpdateCheckSettings::Section;
const QString kReminderDate = UpdateCheckSettings::ReminderDate;
const QString kDisabledVersion = UpdateCheckSettings::DisabledVersion;

// These are log lines the engine emits at fixed steps of a session start. An expected list built
// from them gives the order of the calls.
const QString kChecking = QStringLiteral("Checking for new client software version");
const QString kStarting = QStringLiteral("Starting session");
const QString kLoggingIn = QStringLiteral("Logging in to member account");
const QString kPriceLimits = QStringLiteral("Getting current image price limits");

// The stored reminder date is an OLE date in days, with the time of day as the fraction. The tests
// below add 3.0 for three days and subtract 1/(24*60) for one minute.
double now() {
    return ToOleDate(QDateTime::currentDateTime());
}

// How the user leaves the dialog.
struct DialogAnswer {
    // Returned from ShowModal; true means the user chose to download.
    bool download = false;
    bool remindAgain = false;
    int remindDays = 2;
};

// Notes its steps on the timeline and answers as scripted.
class StandInDialog : public TNewVersionDialog {
  public:
    // Holds references to the fixture's lists, so the dialog must not outlive the fixture. The
    // answer is copied at construction, so later changes to the fixture's answer affect only
    // dialogs made afterwards.
    StandInDialog(QStringList& timeline, QStringList& shownLines, DialogAnswer answer)
        : FTimeline(timeline), FShownLines(shownLines), FAnswer(answer) {
        FTimeline << QStringLiteral("dialog created");
    }
    // Logging destruction lets the expected timelines show the dialog being released before login.
    ~StandInDialog() override { FTimeline << QStringLiteral("dialog destroyed"); }

    // Replaces rather than appends, so shownLines holds only the lines given to the most recent
    // dialog.
    void SetNewFeatures(const QStringList& lines) override { FShownLines = lines; }
    bool ShowModal() override {
        FTimeline << QStringLiteral("dialog shown");
        return FAnswer.download;
    }
    bool RemindAgain() const override { return FAnswer.remindAgain; }
    int RemindDays() const override { return FAnswer.remindDays; }

  private:
    QStringList& FTimeline;
    QStringList& FShownLines;
    DialogAnswer FAnswer;
};

const QStringList kUpdate = {"--update-available",
                             "--update-version",
                             "2.0b",
                             "--update-date",
                             "Tue, 15 Nov 2011 08:12:31 GMT",
                             "--update-description",
                             "Faster uploads.\nFewer clicks.",
                             "--update-url",
                             "downloads.example/ptbatch 2.0.deb"};

// An engine whose program carries this build's version (the test links the record), with the
// settings in a fresh ini file. Everything the check does lands on one timeline: the engine's
// log lines, the dialog's steps, pending events being run and the addresses opened.
class UpdateCheckTest : public testing::Test {
  protected:
    // The account option lets the service accept the credentials set below. The update options
    // default to kUpdate, so a subclass can announce a different update.
    explicit UpdateCheckTest(const QStringList& update = kUpdate)
        : service(QStringList{QStringLiteral("--account"), QStringLiteral("ann:pw")} + update) {
        // Fixes the default locale so the long release date in the dialog lines is in US English.
        // The destructor puts the system locale back for later tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        engine.Username = QStringLiteral("ann");
        engine.Password = QStringLiteral("pw");
        engine.SettingsStore = &store;
        engine.OnLogMessage = [this](const QString& text) { timeline << text; };
        engine.CreateNewVersionDialog = [this] {
            return std::make_unique<StandInDialog>(timeline, shownLines, answer);
        };
        engine.OpenUrl = [this](const QUrl& url) {
            timeline << QStringLiteral("opened ") + url.toString();
        };
        engine.ProcessPendingEvents = [this] { timeline << QStringLiteral("events"); };
    }
    ~UpdateCheckTest() override { QLocale::setDefault(QLocale::system()); }

    // Starts a session and answers what it added to the timeline.
    QStringList startSession() {
        // Remembers the current length so only this call's entries are returned, letting one test
        // start several sessions in a row.
        const qsizetype before = timeline.size();
        engine.StartSession();
        return timeline.mid(before);
    }

    qsizetype updateCalls() const {
        // Counts every update call the service recorded on this fixture, so the count grows across
        // session starts.
        return service.operations().count(QStringLiteral("isClientUpdateAvailable"));
    }

    QString iniText() const {
        QFile file(iniFile);
        // An empty string when the file does not exist, which shows that the engine never wrote
        // its settings.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Members are initialised in declaration order. The folder comes first, then the ini path
    // inside it, the store on that path, the service, and the engine aimed at the service's
    // endpoint. Reordering would use a member before it exists.
    TempDir dir;
    const QString iniFile = dir.filePath(QStringLiteral("ptbatch.ini"));
    TSettingsStore store{iniFile};
    LocalPictarraService service;
    TPTUploader engine{GetPictarraPort(false, service.endpoint())};
    QStringList timeline;
    QStringList shownLines;
    DialogAnswer answer;
};

TEST_F(UpdateCheckTest, DownloadNowOpensThePreparedAddressAndStoresNothing) {
    answer.download = true;
    const QString url = QStringLiteral("http://downloads.example/ptbatch2.0.deb");
    // The address is opened while the dialog still exists. Pending events run next, then the
    // dialog is destroyed, all before login.
    const QStringList expected = {
        kStarting,        kChecking,      "Found new client software version: 2.0b",
        "dialog created", "dialog shown", "Starting new version download from " + url,
        "opened " + url,  "events",       "dialog destroyed",
        kLoggingIn,       kPriceLimits};
    EXPECT_EQ(startSession(), expected);
    // The header line takes its date from the announced release date, in the default English
    // locale. The description is split at its newline and comes after a blank line.
    EXPECT_EQ(shownLines, QStringList({"Version 2.0b, release date: Tuesday, November 15, 2011", "",
                                       "Faster uploads.", "Fewer clicks."}));
    // A download answer leaves the settings untouched: neither the section nor the ini file is
    // created.
    EXPECT_FALSE(store.SectionExists(kOptions));
    EXPECT_FALSE(QFile::exists(iniFile));

    // The check is made in the session, with this program's version.
    QJsonObject request;
    // Keeps the params of the last isClientUpdateAvailable call; the session above makes only one.
    for (const QJsonObject& call : service.calls()) {
        if (call[QStringLiteral("operation")] == QStringLiteral("isClientUpdateAvailable")) {
            request = call[QStringLiteral("params")].toObject();
        }
    }
    EXPECT_EQ(request[QStringLiteral("current_version")].toString(),
              QStringLiteral(PT_VERSION_TEXT));
    EXPECT_EQ(request[QStringLiteral("sid")].toString(), engine.SessionId);
    // The update check runs right after the session starts and before the member login.
    EXPECT_EQ(service.operations(), QStringList({"startSession", "isClientUpdateAvailable",
                                                 "loginMember", "getMinMaxImagePrices"}));

    // Nothing was stored, so the next session start offers the update again.
    EXPECT_EQ(startSession(), expected);
}

TEST_F(UpdateCheckTest, CancelWithTheReminderKeepsTheCheckAwayForTheDays) {
    answer.remindAgain = true;
    answer.remindDays = 3;
    // Taking the time before and after the call bounds the stored reminder. It must lie three days
    // after some moment between the two readings.
    const double before = now();
    const QStringList first = startSession();
    const double after = now();
    EXPECT_TRUE(first.contains(QStringLiteral("dialog shown")));
    // A cancel with the reminder still runs pending events and destroys the dialog before login.
    EXPECT_EQ(first.mid(first.size() - 4),
              QStringList({"events", "dialog destroyed", kLoggingIn, kPriceLimits}));
    // Written with 15 significant digits: a few microseconds of rounding.
    const double reminder = store.ReadFloat(kOptions, kReminderDate, 0);
    EXPECT_GE(reminder, before + 3.0 - 1e-9);
    EXPECT_LE(reminder, after + 3.0 + 1e-9);
    EXPECT_FALSE(store.ValueExists(kOptions, kDisabledVersion));
    EXPECT_TRUE(iniText().contains(kReminderDate)) << "written at once";
    // Not due while the stored date lies in the future.
    EXPECT_FALSE(engine.IsReminderDue());

    // While the reminder waits, even the checking line is missing: the whole step is skipped, not
    // just the dialog.
    EXPECT_EQ(startSession(), QStringList({kStarting, kLoggingIn, kPriceLimits}));
    EXPECT_EQ(updateCalls(), 1) << "no service call while the reminder waits";

    // Once the date has passed, the check is back.
    store.WriteFloat(kOptions, kReminderDate, now() - 1.0 / (24 * 60));
    EXPECT_TRUE(engine.IsReminderDue());
    EXPECT_TRUE(startSession().contains(QStringLiteral("dialog shown")));
    EXPECT_EQ(updateCalls(), 2);
}

TEST_F(UpdateCheckTest, CancelWithoutTheReminderHidesThisVersionOnly) {
    // The default answer is no download and no reminder, which is a plain cancel.
    const QStringList first = startSession();
    EXPECT_EQ(first.mid(first.size() - 4),
              QStringList({"events", "dialog destroyed", kLoggingIn, kPriceLimits}));
    // A plain cancel stores the offered version string and no date.
    EXPECT_EQ(store.ReadString(kOptions, kDisabledVersion, {}), QStringLiteral("2.0b"));
    EXPECT_FALSE(store.ValueExists(kOptions, kReminderDate));
    EXPECT_TRUE(iniText().contains(kDisabledVersion)) << "written at once";

    // The check still runs, but says no more than its first line.
    EXPECT_EQ(startSession(), QStringList({kStarting, kChecking, kLoggingIn, kPriceLimits}));
    EXPECT_EQ(updateCalls(), 2);
}

TEST_F(UpdateCheckTest, OnlyTheExactDisabledVersionIsHidden) {
    answer.download = true;  // stores nothing, so each case starts from its own value
    struct Case {
        QString stored;
        bool shown;
    };
    // Only an exact match hides the dialog. A different case, a missing suffix, a leading space or
    // an empty value all count as another version.
    const Case cases[] = {
        {"2.0b", false}, {"2.0B", true}, {"2.0", true}, {" 2.0b", true}, {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        store.WriteString(kOptions, kDisabledVersion, c.stored);
        EXPECT_EQ(engine.IsReminderEnabledFor(QStringLiteral("2.0b")), c.shown);
        const QStringList steps = startSession();
        EXPECT_EQ(steps.contains(QStringLiteral("dialog shown")), c.shown);
        EXPECT_TRUE(steps.contains(kChecking));
    }
}

TEST_F(UpdateCheckTest, WithoutASettingsStoreTheCheckRunsEveryTimeAndStoresNothing) {
    // With no store, the reminder date and the disabled version are neither read nor written.
    engine.SettingsStore = nullptr;
    answer.remindAgain = true;
    answer.remindDays = 3;
    EXPECT_TRUE(startSession().contains(QStringLiteral("dialog shown")));
    // Even right after a cancel with the reminder, the check is due again.
    EXPECT_TRUE(engine.IsReminderDue());
    answer.remindAgain = false;
    EXPECT_TRUE(startSession().contains(QStringLiteral("dialog shown")));
    EXPECT_TRUE(startSession().contains(QStringLiteral("dialog shown")))
        << "no version is hidden without a store";
    EXPECT_EQ(updateCalls(), 3);
    // Without a store these setters leave no trace: the version stays enabled and no ini file
    // appears.
    engine.SetReminderDelay(5);
    engine.SetDisabledReminderVersion(QStringLiteral("2.0b"));
    EXPECT_TRUE(engine.IsReminderEnabledFor(QStringLiteral("2.0b")));
    EXPECT_FALSE(store.SectionExists(kOptions));
    EXPECT_FALSE(QFile::exists(iniFile));
}

TEST_F(UpdateCheckTest, AFailingServiceCallEndsTheCheckAfterItsFirstLine) {
    // Each rule makes the local service fail the update call in a different way.
    const QString rules[] = {
        "isClientUpdateAvailable=critical",   "isClientUpdateAvailable=temporary:60",
        "isClientUpdateAvailable=plain",      "isClientUpdateAvailable=http500",
        "isClientUpdateAvailable=status:404", "isClientUpdateAvailable=html",
        "isClientUpdateAvailable=drop",
    };
    for (const QString& rule : rules) {
        SCOPED_TRACE(rule.toStdString());
        // Clears the previous rule so each pass runs with exactly one fault.
        service.resetFaults();
        service.addFault(rule);
        const qsizetype callsBefore = service.operations().size();
        // Whatever the failure, the check stops after its first line and the session still goes on
        // to login and price limits.
        EXPECT_EQ(startSession(), QStringList({kStarting, kChecking, kLoggingIn, kPriceLimits}));
        EXPECT_EQ(service.operations().mid(callsBefore),
                  QStringList({"startSession", "isClientUpdateAvailable", "loginMember",
                               "getMinMaxImagePrices"}));
    }
    // No failure stores anything.
    EXPECT_FALSE(store.SectionExists(kOptions));
}

TEST_F(UpdateCheckTest, ADialogThatCannotBeShownEndsTheCheckQuietly) {
    struct Case {
        const char* what;
        TPTUploader::TNewVersionDialogFactory factory;
    };
    // A missing factory, an empty result and an exception all end the same way. The found-version
    // line is logged, no dialog appears, and login follows.
    const Case cases[] = {
        {"no dialog factory", nullptr},
        {"a factory that makes nothing", [] { return std::unique_ptr<TNewVersionDialog>(); }},
        {"a factory that fails",
         []() -> std::unique_ptr<TNewVersionDialog> { throw std::runtime_error("no display"); }},
    };
    const QStringList expected = {kStarting, kChecking, "Found new client software version: 2.0b",
                                  kLoggingIn, kPriceLimits};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.CreateNewVersionDialog = c.factory;
        EXPECT_EQ(startSession(), expected);
    }
    EXPECT_FALSE(store.SectionExists(kOptions));
}

TEST_F(UpdateCheckTest, SettingsThatCannotBeWrittenEndTheCheckQuietly) {
    for (const bool remindAgain : {true, false}) {
        SCOPED_TRACE(remindAgain);
        // A folder where the ini file should be: nothing can be written there.
        const QString folder =
            dir.filePath(remindAgain ? QStringLiteral("remind") : QStringLiteral("disable"));
        ASSERT_TRUE(QDir().mkpath(folder));
        TSettingsStore unwritable(folder);
        engine.SettingsStore = &unwritable;
        answer.remindAgain = remindAgain;
        // The dialog is shown and destroyed, but the failed write adds no log line. The session
        // still reaches login on both the reminder path and the disable path.
        EXPECT_EQ(startSession(),
                  QStringList({kStarting, kChecking, "Found new client software version: 2.0b",
                               "dialog created", "dialog shown", "dialog destroyed", kLoggingIn,
                               kPriceLimits}));
        // Cleared before unwritable goes out of scope at the end of the pass, so the engine never
        // keeps a pointer to a destroyed store.
        engine.SettingsStore = nullptr;
    }
}

TEST_F(UpdateCheckTest, AProgramWithoutAReadableVersionMakesNoCheck) {
    // A shell script carries no version record. GetClientVersion returns an empty string, and the
    // session skips the update check entirely.
    engine.ClientExecutable = dir.write(QStringLiteral("script"), "#!/bin/sh\n");
    EXPECT_EQ(engine.GetClientVersion(), QString());
    EXPECT_EQ(startSession(), QStringList({kStarting, kLoggingIn, kPriceLimits}));
    EXPECT_EQ(updateCalls(), 0);

    // A generated ELF file with a version record. Its version text is the four numbers joined by
    // dots, and that text is what the service receives.
    engine.ClientExecutable =
        dir.write(QStringLiteral("beta"),
                  elfWithVersion(versionRecord({0, 5, 9, 92}, {0, 5, 9, 92}, 0x3F, 0x02)));
    EXPECT_EQ(engine.GetClientVersion(), QStringLiteral("0.5.9.92"));
    startSession();
    ASSERT_EQ(updateCalls(), 1);
    // The call is found by its position in the operation list, which lines up with the list of
    // recorded calls.
    EXPECT_EQ(
        service.calls()
            .at(service.operations().indexOf("isClientUpdateAvailable"))[QStringLiteral("params")]
            .toObject()[QStringLiteral("current_version")]
            .toString(),
        QStringLiteral("0.5.9.92"));
}

TEST_F(UpdateCheckTest, AStoredReminderDateIsReadWithEitherSeparator) {
    struct Case {
        QString stored;
        bool due;
    };
    // Both a dot and a comma are read as the decimal separator. A date in the past is due; one far
    // in the future is not.
    const Case cases[] = {
        {"45000.5", true},  // 15 March 2023
        {"45000,5", true},
        {"2958465", false},  // 31 December 9999
        {"2958465,25", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        store.WriteString(kOptions, kReminderDate, c.stored);
        EXPECT_EQ(engine.IsReminderDue(), c.due);
    }
}

TEST_F(UpdateCheckTest, AReminderDateThatIsNoNumberFailsTheSessionStart) {
    // Text that is no number is not read as zero. The conversion error escapes StartSession after
    // the session starts and logs its line, but before any check or login.
    store.WriteString(kOptions, kReminderDate, QStringLiteral("soon"));
    EXPECT_THROW(engine.StartSession(), EConvertError);
    EXPECT_EQ(service.operations(), QStringList{QStringLiteral("startSession")});
    EXPECT_EQ(timeline, QStringList{kStarting});
}

class CriticalUpdateTest : public UpdateCheckTest {
  protected:
    // Announces a critical update with no release date, a CR LF inside its description and an ftp
    // download address.
    CriticalUpdateTest()
        : UpdateCheckTest({"--update-available", "--update-version", "3.1", "--update-critical",
                           "--update-description", "Uploads no longer stop.\r\nPlease update.",
                           "--update-url", "ftp://downloads.example/ptbatch-3.1.deb"}) {}
};

TEST_F(CriticalUpdateTest, ACriticalUpdateWithoutADateSaysSoFirst) {
    startSession();
    // The critical marker and a blank line come first. Without a date, the version line has no
    // release date.
    EXPECT_EQ(shownLines, QStringList({"CRITICAL UPDATE", "", "Version 3.1", "",
                                       "Uploads no longer stop.", "Please update."}));
}

TEST_F(CriticalUpdateTest, AnFtpAddressIsNotOpened) {
    answer.download = true;
    // With an ftp address, choosing download logs a refusal instead of opening the address. As
    // with any download answer, nothing is stored.
    const QStringList steps = startSession();
    EXPECT_TRUE(steps.contains(
        "Not opening new version download from ftp://downloads.example/ptbatch-3.1.deb: only "
        "http and https addresses are opened"));
    EXPECT_FALSE(steps.join(u'\n').contains(QStringLiteral("opened ftp")));
    EXPECT_FALSE(steps.join(u'\n').contains(QStringLiteral("Starting new version download")));
    EXPECT_FALSE(store.SectionExists(kOptions));
}

TEST(DownloadUrlTest, TheAddressIsPreparedAsTheServiceSentIt) {
    struct Case {
        QString sent;
        QString prepared;
        bool opened;
    };
    const Case cases[] = {
        {"downloads.example/p.deb", "http://downloads.example/p.deb", true},
        {"http://downloads.example/p.deb", "http://downloads.example/p.deb", true},
        {"ftp://downloads.example/p.deb", "ftp://downloads.example/p.deb", false},
        {"http://downloads.example/my \"new\"\tversion's\r\n file.deb",
         "http://downloads.example/mynewversionsfile.deb", true},
        // Only "http://", "https://" and "ftp://" exactly count as a scheme already there.
        {"https://downloads.example/p.deb", "https://downloads.example/p.deb", true},
        {"HTTPS://downloads.example/p.deb", "http://HTTPS://downloads.example/p.deb", true},
        {"HTTP://downloads.example/p.deb", "http://HTTP://downloads.example/p.deb", true},
        {"FTP://downloads.example/p.deb", "http://FTP://downloads.example/p.deb", true},
        {"file:///etc/passwd", "http://file:///etc/passwd", true},
        {"javascript:alert(1)", "http://javascript:alert(1)", false},
        {" http://downloads.example/p.deb", "http://http://downloads.example/p.deb", true},
        {"", "http://", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        const QString prepared = PrepareDownloadUrl(c.sent);
        EXPECT_EQ(prepared, c.prepared);
        // Whether an address would be opened is decided on the prepared form, so some prepared
        // addresses are still refused, as the last rows show.
        EXPECT_EQ(IsBrowsableUrl(QUrl(prepared)), c.opened);
    }
}

TEST(DownloadUrlTest, OnlyHttpAndHttpsAddressesGoToTheBrowser) {
    struct Case {
        const char* url;
        bool opened;
    };
    // Only http and https addresses with a host pass, and the scheme may be in any case. An http
    // address without a host and text that is not a URL are refused.
    const Case cases[] = {
        {"http://downloads.example/p.deb", true},
        {"https://downloads.example/p.deb", true},
        {"HTTPS://downloads.example/p.deb", true},
        {"ftp://downloads.example/p.deb", false},
        {"file:///usr/bin/true", false},
        {"mailto:ann@downloads.example", false},
        {"http:///p.deb", false},
        {"sh -c true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(IsBrowsableUrl(QUrl(QString::fromLatin1(c.url))), c.opened);
    }
}

TEST(ReleaseDateTest, InternetDatesAreRead) {
    struct Case {
        const char* text;
        QDateTime read;
    };
    // A default QDateTime is invalid, so it marks the rows where no date is read.
    const QDateTime none;
    // Day-first, month-first and weekday-prefixed forms are read, with names in any case. A zone
    // offset is dropped, not applied. Two-digit years below 80 fall in the 2000s. Text after the
    // date is ignored. Impossible days or times, unknown months, ISO forms and a missing year give
    // no value.
    const Case cases[] = {
        {"Tue, 15 Nov 1994 08:12:31 GMT", {{1994, 11, 15}, {8, 12, 31}}},
        {"Tue, 15 Nov 1994 08:12:31 +0200", {{1994, 11, 15}, {8, 12, 31}}},
        {"15 Nov 1994", {{1994, 11, 15}, {0, 0}}},
        {"Nov 15 1994 23:59:59", {{1994, 11, 15}, {23, 59, 59}}},
        {"Nov 15, 1994", {{1994, 11, 15}, {0, 0}}},
        {"15-Nov-94", {{1994, 11, 15}, {0, 0}}},
        {"Sunday, 06-Nov-94 08:49:37 GMT", {{1994, 11, 6}, {8, 49, 37}}},
        {"tue, 15 NOV 2011", {{2011, 11, 15}, {0, 0}}},
        {"1 Jan 79", {{2079, 1, 1}, {0, 0}}},
        {"1 Jan 80", {{1980, 1, 1}, {0, 0}}},
        {"1 Jan 00", {{2000, 1, 1}, {0, 0}}},
        {"29 Feb 2012 10:30", {{2012, 2, 29}, {10, 30}}},
        {"  3 Sep 2010 rest of the line", {{2010, 9, 3}, {0, 0}}},
        {"29 Feb 2011", none},
        {"15 Nov 1994 24:00:00", none},
        {"15 Foo 1994", none},
        {"2011-11-15", none},
        {"15 Nov", none},
        {"soon", none},
        {"", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> read = ReadInternetDate(QString::fromLatin1(c.text));
        // Presence is compared first, then the value only when both sides have one.
        EXPECT_EQ(read.has_value(), c.read.isValid());
        if (read && c.read.isValid()) {
            EXPECT_EQ(*read, c.read);
        }
    }
}

TEST(NewVersionDescriptionTest, TheLinesTellWhatIsNew) {
    struct Case {
        const char* what;
        QLocale locale;
        bool critical;
        QString releaseDate;
        QString description;
        QStringList lines;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The release date uses the default locale's long date format and is left out when it cannot
    // be read. A critical update gets a marker line first. The description is split on LF, CR and
    // CR LF, keeping the empty line between two LFs. An empty description still yields one empty
    // line.
    const Case cases[] = {
        {"a dated update",
         english,
         false,
         "Tue, 15 Nov 2011 08:12:31 GMT",
         "New look.",
         {"Version 2.0, release date: Tuesday, November 15, 2011", "", "New look."}},
        {"the user's long date format",
         german,
         false,
         "15 Nov 2011",
         "Neu.",
         {"Version 2.0, release date: Dienstag, 15. November 2011", "", "Neu."}},
        {"a critical update without a date",
         english,
         true,
         "",
         "Fixes.",
         {"CRITICAL UPDATE", "", "Version 2.0", "", "Fixes."}},
        {"a date that cannot be read", english, false, "next week", "", {"Version 2.0", "", ""}},
        {"every kind of line end",
         english,
         false,
         "",
         "a\nb\rc\r\nd\n\ne",
         {"Version 2.0", "", "a", "b", "c", "d", "", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the global default per case. The restore after the loop still runs when an
        // expectation fails, because EXPECT does not abort the test.
        QLocale::setDefault(c.locale);
        clientVersionUpdateResponse update;
        update.new_version_number = QStringLiteral("2.0");
        update.critical_update = c.critical;
        update.release_date = c.releaseDate;
        update.new_features_description_long = c.description;
        EXPECT_EQ(NewVersionDescription(update), c.lines);
    }
    QLocale::setDefault(QLocale::system());
}

}  // namespace
