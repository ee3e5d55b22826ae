#pragma once

#include <QString>

#include <stdexcept>

// An expression the regular-expression engine rejects.
class ERegExprError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Searches the text for the first match of the (Perl-style) expression. On a match, Match
// becomes the text of group Index (0: the whole match) and the answer is true; otherwise
// Match is empty and the answer false. Throws ERegExprError for an invalid expression.
bool RegExprSubMatch(const QString& Expression, const QString& Text, int Index, QString& Match);
