#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <exception>

class QPlainTextEdit;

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

// What a report says: the message, the error's type, the stack, the program's and its
// libraries' versions, and the last lines of the upload log.
QString BuildErrorReport(const QString& message, const QString& errorType, const QString& stack,
                         const QStringList& lastLogLines);

// The type of an error, readable ("EImageStoreError").
QString ErrorTypeName(const std::exception& error);

// The stack of the calling thread, one frame per line.
QString CurrentStack();

// Fatal signals and std::terminate write a report file there, for the next start to offer.
void InstallCrashHandlers(const QString& reportFile);
// The report a crash left, or empty; the file is removed.
QString TakeCrashReport(const QString& reportFile);
