#pragma once

#include <QDateTime>
#include <QString>

// Date-times as the stored information keeps them: days since 30 December 1899 with the
// time of day as the fraction, in local time; 0 means none.

double ToOleDate(const QDateTime& localDateTime);
// An invalid date-time for a value no calendar date has (not finite, or beyond the year 9999).
QDateTime FromOleDate(double oleDate);

// The file's last modification as a local date-time with two-second resolution (seconds
// truncated to an even number); 0 when the file does not exist.
double FileOleDate(const QString& fileName);

// The user's short date format, one blank, and the short time format (hours and minutes).
QString FormatOleDate(double oleDate);
