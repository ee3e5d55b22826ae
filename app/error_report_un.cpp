#include "error_report_un.h"

#include "FileVers.h"
#include "embedded_metadata.h"
#include "http_client.h"
#include "sqlite_db.h"

#include <boost/stacktrace.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
// Set up before any crash: a signal handler may not allocate.
char gCrashDumpFile[4096] = {};

QString programVersion() {
    try {
        TFileVersion version;
        version.ReadVersionInfo(OwnExecutableFile());
        return FileVersionText(version);
    } catch (const std::exception&) {
        // A report is still worth having without the version.
        return QStringLiteral("unknown");
    }
}

void onFatalSignal(int signal) {
    // Only async-signal-safe calls: the stack goes to the file as raw frames.
    const int fd = ::open(gCrashDumpFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        boost::stacktrace::safe_dump_to(fd);
        ::close(fd);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onTerminate() {
    QString message = QStringLiteral("The program ended without handling an error.");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = QString::fromLocal8Bit(error.what());
        } catch (...) {
            // The message above stays: the error is of no known kind.
        }
    }
    QFile note(QString::fromLocal8Bit(gCrashDumpFile) + QStringLiteral(".txt"));
    if (note.open(QIODevice::WriteOnly)) {
        note.write(message.toUtf8());
    }
    std::abort();
}

}  // namespace

void TDialogErrorReporter::ShowReport(const QString& report) {
    TErrorReportDialog dialog(report, QApplication::activeWindow());
    dialog.exec();
}

TErrorReportDialog::TErrorReportDialog(const QString& report, QWidget* parent)
    : QDialog(parent), FReport(report) {
    setWindowTitle(QStringLiteral("Error report"));
    resize(640, 420);
    auto* intro = new QLabel(
        QStringLiteral("Something went wrong that the program did not expect. Your work is kept; "
                       "please save or copy this report and send it to us."),
        this);
    intro->setWordWrap(true);
    auto* text = new QPlainTextEdit(report, this);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setAccessibleName(QStringLiteral("Error report"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* save =
        buttons->addButton(QStringLiteral("Save report..."), QDialogButtonBox::ActionRole);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Copy to clipboard"), QDialogButtonBox::ActionRole);
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"),
                                                          QStringLiteral("ptbatch-report.txt"));
        if (!file.isEmpty()) {
            SaveReport(file);
        }
    });
    connect(copy, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
}

void TErrorReportDialog::SaveReport(const QString& fileName) {
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(FReport.toUtf8());
        file.commit();
    }
}

void TErrorReportDialog::CopyToClipboard() {
    QApplication::clipboard()->setText(FReport);
}

QString BuildErrorReport(const QString& message, const QString& errorType, const QString& stack,
                         const QStringList& lastLogLines) {
    QString report;
    report += QStringLiteral("Error: ") + message + QLatin1Char('\n');
    report += QStringLiteral("Type: ") + errorType + QLatin1Char('\n');
    report += QStringLiteral("Time: ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
              QLatin1Char('\n');
    report += QStringLiteral("\nProgram: ptbatch ") + programVersion() + QLatin1Char('\n');
    report += QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) +
              QStringLiteral(", SQLite ") + SqliteLibraryVersion() + QStringLiteral(", Exiv2 ") +
              MetadataLibraryVersion() + QStringLiteral(", libcurl ") + HttpLibraryVersion() +
              QLatin1Char('\n');
    report += QStringLiteral("\nStack:\n") + stack;
    if (!lastLogLines.isEmpty()) {
        report += QStringLiteral("\nLast log lines:\n") + lastLogLines.join(QLatin1Char('\n')) +
                  QLatin1Char('\n');
    }
    return report;
}

QString ErrorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

QString CurrentStack() {
    std::ostringstream out;
    out << boost::stacktrace::stacktrace();
    return QString::fromStdString(out.str());
}

void InstallCrashHandlers(const QString& reportFile) {
    const QByteArray path = QFile::encodeName(reportFile);
    std::strncpy(gCrashDumpFile, path.constData(), sizeof(gCrashDumpFile) - 1);
    for (const int signal : kCrashSignals) {
        std::signal(signal, onFatalSignal);
    }
    std::set_terminate(onTerminate);
}

QString TakeCrashReport(const QString& reportFile) {
    QFile dump(reportFile);
    if (!dump.exists()) {
        return {};
    }
    QString message = QStringLiteral("The program ended unexpectedly.");
    QFile note(reportFile + QStringLiteral(".txt"));
    if (note.open(QIODevice::ReadOnly)) {
        message = QString::fromUtf8(note.readAll());
        note.close();
        note.remove();
    }
    QString stack;
    if (dump.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = dump.readAll();
        std::ostringstream out;
        out << boost::stacktrace::stacktrace::from_dump(bytes.constData(),
                                                        static_cast<std::size_t>(bytes.size()));
        stack = QString::fromStdString(out.str());
        dump.close();
    }
    dump.remove();
    return BuildErrorReport(message, QStringLiteral("crash"), stack, {});
}
