/*
 * Converts float, boolean and integer values to and from their text in SOAP messages. Each reader
 * trims surrounding blanks first and throws ESOAPException quoting the untrimmed text when it
 * cannot parse it. NaN, INF and -INF travel as these exact words in both directions.
 */
#include "soap_values.h"

#include <limits>

namespace SoapValues {

QString FloatText(float value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    return QString::asprintf("%.15g", static_cast<double>(value));
}

float ReadFloat(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == u"NaN") {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (trimmed == u"INF") {
        return std::numeric_limits<float>::infinity();
    }
    if (trimmed == u"-INF") {
        return -std::numeric_limits<float>::infinity();
    }
    bool ok = false;
    // Any other text is parsed as a double and then narrowed, so "0.1" comes back as the float
    // nearest to it.
    const double value = trimmed.toDouble(&ok);
    if (!ok) {
        throw ESOAPException(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
    return static_cast<float>(value);
}

bool ReadBoolean(const QString& text) {
    // Lower-cased first, so " TRUE " reads as true; only these four words are accepted, and "yes"
    // throws.
    const QString lower = text.trimmed().toLower();
    if (lower == u"true" || lower == u"1") {
        return true;
    }
    if (lower == u"false" || lower == u"0") {
        return false;
    }
    throw ESOAPException(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

std::int32_t ReadInteger(const QString& text) {
    bool ok = false;
    // Qt reports a decimal point or a value outside the int range as a failure, so "3.5" and
    // "2147483648" both throw.
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        throw ESOAPException(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return value;
}

}  // namespace SoapValues
