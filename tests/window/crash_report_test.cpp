// The crash reports: what a fatal signal's handler leaves, the report the next start makes of
// it and offers, the report dialog, and errors that callbacks of worker threads throw.
//
// The crashes happen in a child: this program started again with "crash-child".

#include "window_fixture.h"

#include "application.h"
#include "error_report_un.h"
#include "main_thread_handoff.h"

#include "temp_dir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sys/resource.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// The first argument that makes main run one crash instead of the tests; main also needs exactly
// two more, the way to crash and the dump file.
constexpr char kChildArgument[] = "crash-child";

// The ways the child crashes; each function's name is looked for in the report.

volatile std::uintptr_t gUnmappedAddress = 16;
// Never set, but volatile, so the compiler must keep the check and cannot treat the recursion as
// endless and drop or shorten it.
volatile bool gRecursionEnds = false;

// AddressSanitizer and UndefinedBehaviorSanitizer are turned off here so the write reaches the
// kernel as a SIGSEGV for the program's own handler; noinline keeps the function as a frame of its
// own, whose name the report must show.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void crashByBadWrite() {
    *reinterpret_cast<volatile int*>(gUnmappedAddress) = 1;
}

// noinline keeps crashByAbort a frame of its own for the report to name; std::abort raises
// SIGABRT.
[[gnu::noinline]] void crashByAbort() {
    std::abort();
}

// Each call takes some of the stack until none is left.
[[gnu::noinline]] int recurseWithoutEnd(int depth) {
    // 256 bytes of volatile stack per call make the stack run out after a bounded number of calls,
    // however small the compiler would make the frame otherwise.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (gRecursionEnds) {
        return frame[0];
    }
    // Adding frame[0] after the call returns keeps the call from being a tail call, so each level
    // keeps its frame on the stack.
    return recurseWithoutEnd(depth + 1) + frame[0];
}

[[gnu::noinline]] void throwBrokenPromise() {
    // Its message is what the report must give as its Error line in the uncaught exception row.
    throw std::runtime_error("Broken promise");
}

// Because the function is noexcept, the exception leaving throwBrokenPromise calls std::terminate,
// which ends the child with SIGABRT.
[[gnu::noinline]] void crashByUncaughtException() noexcept {
    throwBrokenPromise();
}

// Runs in the child only: it installs the crash handlers with the dump file from the command line,
// then crashes in the chosen way. It returns 3 when how names no known way or the crash did not
// end the process, which the parent sees as a normal exit and fails on.
int runCrashingChild(const char* how, const char* dumpFile) {
    // A core file of each crash would pile up where the tests run.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Must come before the crash functions so the signal reaches the handler that writes dumpFile.
    InstallCrashHandlers(QString::fromLocal8Bit(dumpFile));
    if (std::strcmp(how, "segv") == 0) {
        crashByBadWrite();
    } else if (std::strcmp(how, "abort") == 0) {
        crashByAbort();
    } else if (std::strcmp(how, "overflow") == 0) {
        // Returning the result only makes this branch give an int; the recursion ends the process
        // first.
        return recurseWithoutEnd(0);
    } else if (std::strcmp(how, "terminate") == 0) {
        crashByUncaughtException();
    }
    return 3;
}

// What a crashed child left.
struct Crash {
    // The defaults describe a child that ended normally with code 0, so a run that never crashed
    // fails the CrashExit comparison.
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;
    // Whole seconds, taken just before the start and just after the finish, so the dump's time
    // must lie between them.
    qint64 startedAt = 0;  // seconds since 1970
    qint64 endedAt = 0;
    // Empty when the child left no dump file.
    QByteArray dump;
};

// Runs the child, with these AddressSanitizer options added to the test's own.
Crash crashChild(const QString& how, const QString& dumpFile, const QString& sanitizerOptions) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList asanOptions{environment.value(QStringLiteral("ASAN_OPTIONS"))};
    asanOptions.append(sanitizerOptions);
    // Empty entries are dropped before joining, so an unset ASAN_OPTIONS or empty sanitizerOptions
    // leaves no stray colon; for example "detect_leaks=0" and "use_sigaltstack=0" become
    // "detect_leaks=0:use_sigaltstack=0".
    asanOptions.removeAll(QString());
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asanOptions.join(QLatin1Char(':')));
    child.setProcessEnvironment(environment);
    // The child's stderr goes straight to the test's own, so what a sanitizer or the handler
    // prints shows up in the test log.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Crash crash;
    crash.startedAt = QDateTime::currentSecsSinceEpoch();
    // The child is this same program file, so its module in the dump is the one the test looks for
    // by applicationFilePath.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildArgument), how, dumpFile});
    // A child that hangs for two minutes is killed; the test then fails on its exit values instead
    // of waiting forever.
    if (!child.waitForFinished(120'000)) {
        child.kill();
        child.waitForFinished();
    }
    crash.endedAt = QDateTime::currentSecsSinceEpoch();
    crash.exitStatus = child.exitStatus();
    crash.exitCode = child.exitCode();
    QFile dump(dumpFile);
    if (dump.open(QIODevice::ReadOnly)) {
        crash.dump = dump.readAll();
    }
    return crash;
}

// Lines are split at '\n' and kept without it; the start is matched byte for byte.
QStringList linesStartingWith(const QByteArray& text, const QByteArray& start) {
    QStringList lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(start)) {
            lines.append(QString::fromUtf8(line));
        }
    }
    return lines;
}

// An absent or unreadable file reads as an empty string.
QString readText(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& fileName, const QByteArray& bytes) {
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A dump as the handler writes it, of a crash at a known time with frames in modules that
// this process does not have loaded.
QByteArray handMadeDump(int signal, const QDateTime& time) {
    // Uses the handler's line format: the signal line, a time line whose first number is seconds
    // since 1970, a frame in module 4, a frame whose '-' means no module, and module 4 with a path
    // that holds a space.
    return QByteArrayLiteral("ptbatch crash dump\nsignal ") + QByteArray::number(signal) +
           QByteArrayLiteral(" X\ntime ") + QByteArray::number(time.toSecsSinceEpoch()) +
           QByteArrayLiteral(
               " 250000000\n"
               "frame 4 1a2b\n"
               "frame - 7f0012345678\n"
               "module 4 00ff00ff /opt/gone/lib gone.so.1\n");
}

}  // namespace

class CrashReportTest : public QObject {
    Q_OBJECT

  private slots:
    void aFatalSignalLeavesADumpForTheNextStart_data();
    void aFatalSignalLeavesADumpForTheNextStart();
    void framesOfAnotherBuildAreNotNamed();
    void theReportGivesTheTimeAndSignalOfTheCrash();
    void aKeptReportGoesOnlyOnceSeenOrDiscarded_data();
    void aKeptReportGoesOnlyOnceSeenOrDiscarded();
    void aReportNotSeenIsOfferedAgainWithLaterOnes();
    void theReportDialogSaysWhatIsKept();
    void anErrorOfAHandedOffCallReachesTheUnhandledErrorHandler();
};

// The columns: how the child crashes, extra sanitizer options, the expected signal number and its
// Type text, a function the report must name, and the Error text when it is not the default signal
// sentence.
void CrashReportTest::aFatalSignalLeavesADumpForTheNextStart_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("sanitizerOptions");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("message");  // when it is not the signal's

    const QString segv = QStringLiteral("SIGSEGV (Segmentation fault)");
    const QString abrt = QStringLiteral("SIGABRT (Aborted)");
    QTest::newRow("bad write") << "segv" << QString() << SIGSEGV << segv << "crashByBadWrite"
                               << QString();
    QTest::newRow("abort") << "abort" << QString() << SIGABRT << abrt << "crashByAbort"
                           << QString();
    // The handler's stack: AddressSanitizer's, which is kept, or the handler's own.
    QTest::newRow("stack overflow")
        << "overflow" << QString() << SIGSEGV << segv << "recurseWithoutEnd" << QString();
    // use_sigaltstack=0 turns off AddressSanitizer's alternate signal stack, so the program's own
    // handler stack must take the SIGSEGV of the overflow.
    QTest::newRow("stack overflow, no sanitizer stack")
        << "overflow" << QStringLiteral("use_sigaltstack=0") << SIGSEGV << segv
        << "recurseWithoutEnd" << QString();
    // The child ends on SIGABRT from std::terminate, but the Error line must carry the exception's
    // message.
    QTest::newRow("uncaught exception")
        << "terminate" << QString() << SIGABRT << abrt << "crashByUncaughtException"
        << "Broken promise";
}

void CrashReportTest::aFatalSignalLeavesADumpForTheNextStart() {
    QFETCH(QString, how);
    QFETCH(QString, sanitizerOptions);
    QFETCH(int, signal);
    QFETCH(QString, type);
    QFETCH(QString, function);
    QFETCH(QString, message);
    // Each row gets a fresh folder, so a dump of an earlier row cannot be collected here.
    TempDir folder;
    const QString dumpFile = folder.filePath(QStringLiteral("crash-report.dump"));
    const Crash crash = crashChild(how, dumpFile, sanitizerOptions);

    // The handler let the signal end the child.
    QCOMPARE(crash.exitStatus, QProcess::CrashExit);
    // The test expects a crashed child's exit code to carry the signal number, which holds only if
    // the child was ended by the signal itself rather than by an exit call.
    QCOMPARE(crash.exitCode, signal);

    // The first two lines must be the header and "signal N NAME", the name built with sigabbrev_np
    // and "SIG" in front; for SIGSEGV on Linux that reads "signal 11 SIGSEGV".
    QVERIFY2(crash.dump.startsWith("ptbatch crash dump\nsignal " + QByteArray::number(signal) +
                                   ' ' + QByteArray(sigabbrev_np(signal)).prepend("SIG") + '\n'),
             crash.dump.constData());
    const QStringList time = linesStartingWith(crash.dump, "time ");
    QCOMPARE(time.size(), 1);
    // Field 1 of "time <seconds> <second number>" is the crash time in seconds.
    const qint64 crashedAt = time.first().split(QLatin1Char(' ')).value(1).toLongLong();
    QVERIFY(crashedAt >= crash.startedAt && crashedAt <= crash.endedAt);

    // Frames are offsets in modules the dump names, the first where the signal came.
    const QStringList frames = linesStartingWith(crash.dump, "frame ");
    QVERIFY2(frames.size() >= 2, crash.dump.constData());
    const QStringList modules = linesStartingWith(crash.dump, "module ");
    const QString self = QCoreApplication::applicationFilePath();
    // Exactly one module line must end with this program's full path, in the form "module <index>
    // <hex> <path>"; the escaped path anchored at the end lets the path hold spaces.
    const QStringList selfModules = modules.filter(QRegularExpression(
        QStringLiteral("^module \\d+ [0-9a-f]+ ") + QRegularExpression::escape(self) + '$'));
    QCOMPARE(selfModules.size(), 1);
    // The index in that line is what a frame's second field holds when the frame lies in this
    // program.
    const QString selfIndex = selfModules.first().split(QLatin1Char(' ')).value(1);
    const qint64 selfSize = QFileInfo(self).size();
    int framesInSelf = 0;
    for (const QString& frame : frames) {
        const QStringList fields = frame.split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 3);
        if (fields[1] == selfIndex) {
            ++framesInSelf;
            // An offset into this program must be smaller than its file, so the frame holds a file
            // offset rather than a raw address.
            QVERIFY2(fields[2].toULongLong(nullptr, 16) < quint64(selfSize), qPrintable(frame));
        }
    }
    QVERIFY(framesInSelf > 0);

    // The next start makes the report: frames of this program found again, by name.
    const QStringList reports = CollectCrashReports(dumpFile);
    QCOMPARE(reports.size(), 1);
    QVERIFY(!QFile::exists(dumpFile));
    QVERIFY(!QFile::exists(dumpFile + QStringLiteral(".txt")));
    const QString report = readText(reports.first());
    if (message.isEmpty()) {
        // Rows with an empty message expect the default sentence, e.g. "The program ended on the
        // signal SIGSEGV (Segmentation fault)."
        message = QStringLiteral("The program ended on the signal ") + type + QLatin1Char('.');
    }
    QVERIFY2(report.startsWith(QStringLiteral("Error: ") + message + QStringLiteral("\nType: ") +
                               type + QLatin1Char('\n')),
             qPrintable(report));
    // The time line is the dump's seconds shown as a local ISO date and time, as
    // fromSecsSinceEpoch gives it.
    QVERIFY2(report.contains(QStringLiteral("Time: ") +
                             QDateTime::fromSecsSinceEpoch(crashedAt).toString(Qt::ISODate) +
                             QLatin1Char('\n')),
             qPrintable(report));
    // Matches a frame line such as " 3# ... recurseWithoutEnd ... in <program file name>+0x<hex>",
    // so the function must have been named from this program's symbols.
    const QRegularExpression namedFrame(QStringLiteral("\\n *\\d+# [^\\n]*") + function +
                                        QStringLiteral("[^\\n]* in ") +
                                        QRegularExpression::escape(QFileInfo(self).fileName()) +
                                        QStringLiteral("\\+0x[0-9a-f]+\\n"));
    QVERIFY2(report.contains(namedFrame), qPrintable(report));
    // The stack starts where the signal came, not in the handler.
    if (how == QLatin1String("segv")) {
        // Only the bad write has a known first frame: frame 0 must be crashByBadWrite itself, not
        // a frame of the handler.
        QVERIFY2(
            report.contains(QRegularExpression(QStringLiteral("\\n 0# [^\\n]*crashByBadWrite"))),
            qPrintable(report));
    }
    // The frames also name this source file, so a file and line were found for at least one frame.
    QVERIFY2(report.contains(QStringLiteral("crash_report_test.cpp:")), qPrintable(report));
}

void CrashReportTest::framesOfAnotherBuildAreNotNamed() {
    TempDir folder;
    const QString dumpFile = folder.filePath(QStringLiteral("crash-report.dump"));
    // Empty sanitizer options: the child runs with the test's own ASAN_OPTIONS.
    const Crash crash = crashChild(QStringLiteral("segv"), dumpFile, {});
    // The dump holds only offsets; the name shows up only once CrashReportFromDump resolves them.
    QVERIFY(crash.dump.contains("crashByBadWrite") == false);
    QVERIFY(CrashReportFromDump(crash.dump).contains(QStringLiteral("crashByBadWrite")));

    // The same program file, but another build of it: its offsets mean other functions.
    QByteArray otherBuild;
    for (QByteArray line : crash.dump.split('\n')) {
        if (line.startsWith("module ") &&
            line.endsWith(QFile::encodeName(QCoreApplication::applicationFilePath()))) {
            QList<QByteArray> fields = line.split(' ');
            // Field 2 of a module line is its build ID; replacing it makes the dump describe a
            // program whose offsets must not be resolved with this file's symbols.
            fields[2] = "0123456789abcdef";
            line = fields.join(' ');
        }
        otherBuild += line + '\n';
    }
    const QString report = CrashReportFromDump(otherBuild);
    QVERIFY2(!report.contains(QStringLiteral("crashByBadWrite")), qPrintable(report));
    // The frame keeps the program's file name and offset, unnamed.
    QVERIFY2(report.contains(QStringLiteral(" 0# ") +
                             QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                             QStringLiteral("+0x")),
             qPrintable(report));
    QVERIFY(report.contains(QStringLiteral(
        ", build ID 0123456789abcdef (not resolved: not loaded now, or another build)")));
}

void CrashReportTest::theReportGivesTheTimeAndSignalOfTheCrash() {
    // The 250 ms make the time sub-second; handMadeDump writes only its whole seconds.
    const QDateTime crashedAt(QDate(2001, 2, 3), QTime(4, 5, 6, 250), Qt::UTC);
    const QString report = CrashReportFromDump(handMadeDump(SIGBUS, crashedAt));
    // The report shows the time in local time to the second, so the expected text converts the
    // same way.
    QVERIFY2(report.startsWith(
                 QStringLiteral("Error: The program ended on the signal SIGBUS (Bus error).\n"
                                "Type: SIGBUS (Bus error)\nTime: ") +
                 crashedAt.toLocalTime().toString(Qt::ISODate) + QLatin1Char('\n')),
             qPrintable(report));
    // Frames of a module not loaded here keep module and offset; one outside every module its
    // address.
    QVERIFY2(report.contains(QStringLiteral("Stack:\n 0# lib gone.so.1+0x1a2b\n"
                                            " 1# 0x7f0012345678 (in no module loaded at "
                                            "start-up)\n\nModules:\n/opt/gone/lib gone.so.1, "
                                            "build ID 00ff00ff (not resolved: not loaded now, "
                                            "or another build)\n")),
             qPrintable(report));

    // What std::terminate noted is the error; a dump of another kind still makes a report.
    QVERIFY(CrashReportFromDump(handMadeDump(SIGABRT, crashedAt), QStringLiteral("Broken promise"))
                .startsWith(QStringLiteral("Error: Broken promise\nType: SIGABRT (Aborted)\n")));
    // Bytes that are no dump still give a report, with "crash" as its type and an unknown time.
    QVERIFY(CrashReportFromDump("\x01\x02garbage")
                .startsWith(QStringLiteral("Error: The program ended unexpectedly; its crash "
                                           "dump cannot be read.\nType: crash\nTime: unknown\n")));
}

void CrashReportTest::aKeptReportGoesOnlyOnceSeenOrDiscarded_data() {
    // An empty list of answers stands for the box being closed without a button. Yes shows and
    // removes the report, No and closing keep it, Discard removes it unseen.
    QTest::addColumn<QList<TMsgButton>>("answers");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("kept");

    QTest::newRow("Yes") << QList<TMsgButton>{mbYes} << true << false;
    QTest::newRow("No") << QList<TMsgButton>{mbNo} << false << true;
    QTest::newRow("closed") << QList<TMsgButton>{} << false << true;
    QTest::newRow("Discard") << QList<TMsgButton>{mbDiscard} << false << false;
}

void CrashReportTest::aKeptReportGoesOnlyOnceSeenOrDiscarded() {
    QFETCH(QList<TMsgButton>, answers);
    QFETCH(bool, shown);
    QFETCH(bool, kept);
    TempDir folder;
    const QString dumpFile = folder.filePath(QStringLiteral("crash-report.dump"));
    // With no dump in the folder, nothing is collected.
    QVERIFY(CollectCrashReports(dumpFile).isEmpty());
    const QDateTime crashedAt(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    writeFile(dumpFile, handMadeDump(SIGSEGV, crashedAt));
    // The .txt beside the dump holds what std::terminate noted; it becomes the report's Error line
    // instead of the signal sentence, though the dump says SIGSEGV.
    writeFile(dumpFile + QStringLiteral(".txt"), "Broken promise");

    const QStringList reports = CollectCrashReports(dumpFile);
    // The report lies in the dump's folder and is named after the crash time from the dump, in
    // UTC.
    QCOMPARE(reports,
             QStringList{folder.filePath(QStringLiteral("crash-report-20240506-070809-250.txt"))});
    // The dump went into the report, which is kept until the user decides.
    QVERIFY(!QFile::exists(dumpFile));
    QVERIFY(!QFile::exists(dumpFile + QStringLiteral(".txt")));
    const QString report = readText(reports.first());
    QVERIFY2(report.startsWith(QStringLiteral("Error: Broken promise\n")), qPrintable(report));

    ScriptedMessageBoxes boxes;
    boxes.answers = answers;
    RecordingReporter reporter;
    QWidget parent;
    // All reports are offered in one question box; the scripted answer decides what happens to the
    // file.
    OfferCrashReports(reports, &parent, boxes, reporter);
    QCOMPARE(boxes.asked.size(), 1);
    QCOMPARE(boxes.asked.first().caption, QStringLiteral("Pictarra Batch Uploader"));
    QCOMPARE(boxes.asked.first().text,
             QStringLiteral("The program ended unexpectedly, and a report of it was kept.\n\n"
                            "Do you want to see the report? No keeps it for the next start; "
                            "Discard deletes it."));
    QCOMPARE(boxes.asked.first().icon, TMsgIcon::Question);
    QCOMPARE(boxes.asked.first().buttons, TMsgButtons(mbYes | mbNo | mbDiscard));
    // Yes hands the report's text, as it is in the file, to the reporter.
    QCOMPARE(reporter.reports, shown ? QStringList{report} : QStringList{});
    QCOMPARE(QFile::exists(reports.first()), kept);
    // A kept report is collected again on the next start and comes back as the same path, not as a
    // new file.
    QCOMPARE(CollectCrashReports(dumpFile), kept ? reports : QStringList{});
}

void CrashReportTest::aReportNotSeenIsOfferedAgainWithLaterOnes() {
    TempDir folder;
    const QString dumpFile = folder.filePath(QStringLiteral("crash-report.dump"));
    const QDateTime firstCrash(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    writeFile(dumpFile, handMadeDump(SIGSEGV, firstCrash));
    ScriptedMessageBoxes boxes;
    RecordingReporter reporter;
    boxes.answers = {mbNo};
    // Answering No keeps this first report for the next start.
    OfferCrashReports(CollectCrashReports(dumpFile), nullptr, boxes, reporter);

    // The next run crashes too, and the start after it offers both, oldest first.
    writeFile(dumpFile, handMadeDump(SIGABRT, firstCrash.addDays(1)));
    const QStringList reports = CollectCrashReports(dumpFile);
    QCOMPARE(reports.size(), 2);
    boxes.answers = {mbYes};
    OfferCrashReports(reports, nullptr, boxes, reporter);
    QCOMPARE(boxes.asked.size(), 2);
    // With more than one report the text gives the count and speaks of them in the plural.
    QCOMPARE(boxes.asked.last().text,
             QStringLiteral("The program ended unexpectedly 2 times, and a report of each was "
                            "kept.\n\nDo you want to see the reports? No keeps them for the next "
                            "start; Discard deletes them."));
    QCOMPARE(reporter.reports.size(), 2);
    // Oldest first: the SIGSEGV of the first crash before the SIGABRT of the day after.
    QVERIFY(reporter.reports[0].contains(QStringLiteral("Type: SIGSEGV")));
    QVERIFY(reporter.reports[1].contains(QStringLiteral("Type: SIGABRT")));
    // Yes removed both, so nothing is left to collect.
    QVERIFY(CollectCrashReports(dumpFile).isEmpty());
}

void CrashReportTest::theReportDialogSaysWhatIsKept() {
    TErrorReportDialog dialog(QStringLiteral("Error: something\n"));
    // findChild returns the first QLabel child, which must be the introduction.
    const QLabel* intro = dialog.findChild<QLabel*>();
    QVERIFY(intro != nullptr);
    QCOMPARE(intro->text(),
             QStringLiteral("Something went wrong that the program did not expect. The "
                            "information applied to pictures is kept. Please save or copy this "
                            "report and send it to us."));

    TempDir folder;
    // The saved file holds the report text unchanged.
    dialog.SaveReport(folder.filePath(QStringLiteral("saved.txt")));
    QCOMPARE(readText(folder.filePath(QStringLiteral("saved.txt"))),
             QStringLiteral("Error: something\n"));
}

void CrashReportTest::anErrorOfAHandedOffCallReachesTheUnhandledErrorHandler() {
    // Valid only because main builds a TApplication before the tests run.
    auto& app = static_cast<TApplication&>(*QCoreApplication::instance());
    QStringList handled;
    bool offMainThread = false;
    // Records each message and notes whether any call of the handler ran on a thread other than
    // the application's.
    app.OnUnhandledError = [&](const std::exception& error) {
        offMainThread = offMainThread || QThread::currentThread() != app.thread();
        handled.append(QString::fromLatin1(error.what()));
    };

    TMainThreadHandOff handOff;
    bool thrown = false;
    bool next = false;
    bool nextRan = false;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        // The test expects true from Call for this call too, so true does not mean the callable
        // finished without throwing; its error goes to OnUnhandledError and not to the worker.
        thrown = handOff.Call([] { throw std::runtime_error("OnUploadComplete failed"); });
        // A call after the throwing one must still run, so the handoff keeps working after an
        // error.
        next = handOff.Call([&] { nextRan = true; });
        done = true;
    });
    // qWaitFor runs the event loop while it waits, which lets the main thread run the handed-off
    // calls; 20 s is the limit.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20'000);
    if (!finished) {
        // Cancelled before the join below, which waits for the worker to leave its calls.
        handOff.Cancel();
    }
    worker.join();
    // Reset before any check can end the test early, since the handler captures locals of this
    // function.
    app.OnUnhandledError = nullptr;

    QVERIFY(finished);
    QVERIFY(thrown);
    QVERIFY(next);
    QVERIFY(nextRan);
    QCOMPARE(handled, QStringList{QStringLiteral("OnUploadComplete failed")});
    QVERIFY(!offMainThread);
}

int main(int argc, char** argv) {
    // The crash child is chosen before TApplication exists, so it runs with no application object;
    // all other command lines go to QTest.
    if (argc == 4 && std::strcmp(argv[1], kChildArgument) == 0) {
        return runCrashingChild(argv[2], argv[3]);
    }
    TApplication app(argc, argv);
    CrashReportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "crash_report_test.moc"
