#include "upload_log.h"

#include "batch_file.h"

#include <QLocale>

#include <limits>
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

QDateTime TUploadLog::LocalNow() {
    // Finding the local time zone's offset costs more than the line it stamps, and a batch logs
    // a few lines per picture: it is found once a minute, since offsets change only on a whole
    // minute.
    constexpr qint64 kMinuteMs = 60 * 1000;
    struct TOffset {
        qint64 Minute = std::numeric_limits<qint64>::min();
        int Seconds = 0;
    };
    thread_local TOffset known;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 minute = now / kMinuteMs - (now % kMinuteMs < 0 ? 1 : 0);
    if (minute != known.Minute) {
        known.Minute = minute;
        known.Seconds = QDateTime::fromMSecsSinceEpoch(minute * kMinuteMs).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, known.Seconds);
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
    const QDate d = time.date();
    const QTime t = time.time();
    if (!d.isValid() || !t.isValid() || d.year() < 0 || d.year() > 9999) {
        return QStringLiteral("%1%2%3%2%4 %5%6%7%6%8")
            .arg(d.month(), 2, 10, QLatin1Char('0'))
            .arg(known.Date)
            .arg(d.day(), 2, 10, QLatin1Char('0'))
            .arg(d.year(), 4, 10, QLatin1Char('0'))
            .arg(t.hour(), 2, 10, QLatin1Char('0'))
            .arg(known.Clock)
            .arg(t.minute(), 2, 10, QLatin1Char('0'))
            .arg(t.second(), 2, 10, QLatin1Char('0'));
    }
    // Digit by digit: a chain of arg() calls costs more than the line it stamps.
    QString stamp(19, Qt::Uninitialized);
    QChar* out = stamp.data();
    const auto put = [&out](int number, int digits) {
        for (int at = digits - 1; at >= 0; --at) {
            out[at] = QChar(u'0' + number % 10);
            number /= 10;
        }
        out += digits;
    };
    put(d.month(), 2);
    *out++ = known.Date;
    put(d.day(), 2);
    *out++ = known.Date;
    put(d.year(), 4);
    *out++ = QLatin1Char(' ');
    put(t.hour(), 2);
    *out++ = known.Clock;
    put(t.minute(), 2);
    *out++ = known.Clock;
    put(t.second(), 2);
    return stamp;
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
