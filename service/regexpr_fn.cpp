/*
 * Compiles the expression anew on each call, reports a rejected pattern with the engine's message
 * and offset, and gives back one capture group of the first match only.
 */
#include "regexpr_fn.h"

#include <QRegularExpression>

bool RegExprSubMatch(const QString& Expression, const QString& Text, int Index, QString& Match) {
    Match.clear();
    const QRegularExpression expression(Expression);
    if (!expression.isValid()) {
        throw ERegExprError(QStringLiteral("%1 at offset %2")
                                .arg(expression.errorString())
                                .arg(expression.patternErrorOffset())
                                .toStdString());
    }
    const QRegularExpressionMatch found = expression.match(Text);
    if (!found.hasMatch()) {
        return false;
    }
    // An Index past the last group gives an empty Match while the answer stays true.
    Match = found.captured(Index);
    return true;
}
