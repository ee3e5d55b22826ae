#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <exception>

class QPlainTextEdit;
class TMessageBoxes;

// Shows the report of an error that no code of the program handled.
class TErrorReporter {
  public:
    virtual ~TErrorReporter() = default;
    virtual void ShowReport(const QString& report) = 0;
};

// The report as a dialog the user can save or copy, to send it to us.
class TDialogErrorReporter : public TErrorReporter {
  public:
    void ShowReport(const QString& report) override;
};

// The report dialog: what happened, with "Save report..." and "Copy to clipboard".
class TErrorReportDialog : public QDialog {
  public:
    explicit TErrorReportDialog(const QString& report, QWidget* parent = nullptr);

    void SaveReport(const QString& fileName);
    void CopyToClipboard();

  private:
    QString FReport;
};

// What a report says: the message, the error's type, when it happened, the stack, the
// program's and its libraries' versions, and the last lines of the upload log.
QString BuildErrorReport(const QString& message, const QString& errorType, const QString& stack,
                         const QStringList& lastLogLines,
                         const QDateTime& time = QDateTime::currentDateTime());

// The type of an error, readable ("EImageStoreError").
QString ErrorTypeName(const std::exception& error);

// The stack of the calling thread, one frame per line.
QString CurrentStack();

// Fatal signals and std::terminate write a dump there, for the next start to offer: the
// signal, the time and the stack, each frame as a module loaded now and an offset in it. The
// main thread handles them on a stack of their own, so that a stack overflow is reported too.
void InstallCrashHandlers(const QString& dumpFile);

// The report of a dump the handlers wrote (and of the message std::terminate left, if any),
// its frames resolved to functions, files and lines in this process's modules where these are
// the same files the crashed process had loaded.
QString CrashReportFromDump(const QByteArray& dump, const QString& terminateMessage = {});

// Turns a dump the last run left into a report kept beside it until the user has seen or
// discarded it, and answers every report kept so, oldest first. Call it before
// InstallCrashHandlers: a crash of this run writes the same dump file.
QStringList CollectCrashReports(const QString& dumpFile);

// Asks whether to show the kept reports: Yes shows each and then deletes it, Discard deletes
// them unseen, No keeps them for the next start.
void OfferCrashReports(const QStringList& reportFiles, QWidget* parent, TMessageBoxes& boxes,
                       TErrorReporter& reporter);
