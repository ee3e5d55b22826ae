#pragma once

#include <QString>

// Text rules of the image record.

// Removes leading and trailing blanks and control characters (everything up to U+0020).
QString TrimText(const QString& text);

// The keyword editor's text (lines joined by commas) in its stored form: runs of commas
// become one, each comma and the white space after it become ", ", and the result is
// trimmed. A blank before a comma stays.
QString NormalizeKeywords(const QString& text);

// "%.2f" with the user's decimal separator and no digit grouping.
QString FormatPrice(double price);
