#include "record_text.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
bool isTrimmed(QChar c) {
    return c.unicode() <= u' ';
}
}  // namespace

QString TrimText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmed(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString NormalizeKeywords(const QString& text) {
    static const QRegularExpression commaRun(QStringLiteral(",{2,}"));
    static const QRegularExpression commaAndSpace(QStringLiteral(",[ \\t\\r\\n]*"));
    QString result = text;
    result.replace(commaRun, QStringLiteral(","));
    result.replace(commaAndSpace, QStringLiteral(", "));
    return TrimText(result);
}

QString FormatPrice(double price) {
    QString text = QString::asprintf("%.2f", price);
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text;
}
