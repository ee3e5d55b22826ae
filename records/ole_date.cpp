#include "ole_date.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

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
    const QLocale locale;
    return locale.toString(dateTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dateTime.time(), QLocale::ShortFormat);
}
