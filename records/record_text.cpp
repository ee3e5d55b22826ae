#include "record_text.h"

#include <QLocale>
#include <QRegularExpression>

#include <bit>
#include <cstdint>
#include <optional>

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
    // Every row refresh shows its price, and most pictures of a batch share one: the text is
    // made once per price and locale. The bits are compared, so that -0 and 0 stay apart.
    struct TLast {
        std::optional<QLocale> Locale;
        std::uint64_t Price = 0;
        QString Text;
    };
    thread_local TLast last;
    const QLocale locale;
    const auto bits = std::bit_cast<std::uint64_t>(price);
    if (last.Locale != locale || last.Price != bits) {
        QString text = QString::asprintf("%.2f", price);
        text.replace(QLatin1Char('.'), locale.decimalPoint());
        last = {locale, bits, std::move(text)};
    }
    return last.Text;
}
