#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The upload log: one line per event, newest first, each stamped with the local date and time,
// mirrored to a file. While a batch runs the file is rewritten at most once a second (and
// always by Flush), so that a long batch does not spend its time rewriting its log.
class TUploadLog {
  public:
    explicit TUploadLog(QString fileName);
    ~TUploadLog();

    // Shows a new line at the top of the log on screen.
    std::function<void(const QString& line)> OnLineAdded;
    // The clock, for tests.
    std::function<QDateTime()> Now = &TUploadLog::LocalNow;

    // "mm/dd/yyyy hh:nn:ss: text", with the user's date and time separators.
    void AddLogLine(const QString& text);
    // From now on the file is written at most once a second, until Flush.
    void SetBatchRunning(bool running);
    // Writes the file now if it lags behind the log. A failure to write is ignored.
    void Flush();

    const QStringList& Lines() const { return FLines; }

    // The stamp of a time: two-digit month and day, four-digit year, 24-hour time.
    static QString TimeStamp(const QDateTime& time);
    // The local date and time now, as an offset from UTC.
    static QDateTime LocalNow();

  private:
    QString FFileName;
    QStringList FLines;  // newest first
    bool FBatchRunning = false;
    bool FDirty = false;
    QElapsedTimer FSinceWrite;
    QTimer FLateWrite;
};
