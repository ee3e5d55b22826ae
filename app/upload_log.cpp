#include "upload_log.h"

#include "batch_file.h"

#include <QLocale>

#include <optional>

namespace {

constexpr int kWriteIntervalMs = 1000;

// The first mark between the numbers of a short date or time: the user's separator. A form
// with names or blanks only ("22 Nov 2000") has none, and keeps the usual one.
QChar separatorIn(const QString& text, QChar fallback) {
    for (const QChar c : text) {
        if (c.isPunct() || c.isSymbol()) {
            return c;
        }
        if (c.isLetter()) {
            break;
        }
    }
    return fallback;
}

}  // namespace

TUploadLog::TUploadLog(QString fileName) : FFileName(std::move(fileName)) {
    FLateWrite.setSingleShot(true);
    QObject::connect(&FLateWrite, &QTimer::timeout, [this] { Flush(); });
}

TUploadLog::~TUploadLog() {
    Flush();
}

QString TUploadLog::TimeStamp(const QDateTime& time) {
    // The locale's separators, found once per locale: every step of an upload logs a line.
    struct TSeparators {
        std::optional<QLocale> Locale;
        QChar Date;
        QChar Clock;
    };
    thread_local TSeparators known;
    const QLocale locale;
    if (known.Locale != locale) {
        known.Date = separatorIn(locale.toString(QDate(2000, 11, 22), QLocale::ShortFormat),
                                 QLatin1Char('/'));
        known.Clock =
            separatorIn(locale.toString(QTime(13, 14, 15), QLocale::ShortFormat), QLatin1Char(':'));
        known.Locale = locale;
    }
    const QChar date = known.Date;
    const QChar clock = known.Clock;
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("%1%2%3%2%4 %5%6%7%6%8")
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(date)
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

void TUploadLog::AddLogLine(const QString& text) {
    const QString line = TimeStamp(Now()) + QStringLiteral(": ") + text;
    FLines.prepend(line);
    FDirty = true;
    if (OnLineAdded) {
        OnLineAdded(line);
    }
    if (!FBatchRunning || !FSinceWrite.isValid() || FSinceWrite.elapsed() >= kWriteIntervalMs) {
        Flush();
    } else if (!FLateWrite.isActive()) {
        FLateWrite.start(kWriteIntervalMs - static_cast<int>(FSinceWrite.elapsed()));
    }
}

void TUploadLog::SetBatchRunning(bool running) {
    FBatchRunning = running;
    if (!running) {
        Flush();
    }
}

void TUploadLog::Flush() {
    FLateWrite.stop();
    if (!FDirty) {
        return;
    }
    FDirty = false;
    FSinceWrite.restart();
    WriteBatchFile(FFileName, FLines);
}
