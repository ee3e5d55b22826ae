#include "ole_date.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <optional>

namespace {
constexpr double kMillisecondsPerDay = 24.0 * 60 * 60 * 1000;
const QDate kOleEpoch(1899, 12, 30);
// 31 December 9999, the last day the encoding is used for; anything beyond is no date.
constexpr double kLastOleDay = 2958465;
}  // namespace

double ToOleDate(const QDateTime& localDateTime) {
    const QDateTime local = localDateTime.toLocalTime();
    const double days = static_cast<double>(kOleEpoch.daysTo(local.date()));
    return days + local.time().msecsSinceStartOfDay() / kMillisecondsPerDay;
}

QDateTime FromOleDate(double oleDate) {
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > kLastOleDay + 1) {
        return {};
    }
    double wholeDays = std::floor(oleDate);
    auto milliseconds = std::llround((oleDate - wholeDays) * kMillisecondsPerDay);
    if (milliseconds >= static_cast<long long>(kMillisecondsPerDay)) {  // rounded up to midnight
        wholeDays += 1;
        milliseconds = 0;
    }
    // Wall-clock time of that day, so a day with a daylight-saving change keeps its hours.
    const QDate date = kOleEpoch.addDays(static_cast<qint64>(wholeDays));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(milliseconds)));
}

double FileOleDate(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.exists()) {
        return 0;
    }
    const QDateTime modified = info.lastModified();
    const QTime time = modified.time();
    const QTime evenSeconds(time.hour(), time.minute(), time.second() - time.second() % 2);
    return ToOleDate(QDateTime(modified.date(), evenSeconds));
}

QString FormatOleDate(double oleDate) {
    const QDateTime dateTime = FromOleDate(oleDate);
    if (!dateTime.isValid()) {
        return {};
    }
    // An upload refreshes its row with the new date: the locale's short formats are looked up
    // once (the system locale answers each lookup afresh), and a day's text is made once.
    struct TShortFormats {
        std::optional<QLocale> Locale;
        QString Date;
        QString Time;
        QDate Day;
        QString DayText;
    };
    thread_local TShortFormats known;
    const QLocale locale;
    if (known.Locale != locale) {
        known = {locale,
                 locale.dateFormat(QLocale::ShortFormat),
                 locale.timeFormat(QLocale::ShortFormat),
                 {},
                 {}};
    }
    const QDate date = dateTime.date();
    if (date != known.Day || known.DayText.isEmpty()) {
        known.Day = date;
        known.DayText = locale.toString(date, known.Date);
    }
    return known.DayText + QLatin1Char(' ') + locale.toString(dateTime.time(), known.Time);
}
