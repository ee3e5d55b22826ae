#pragma once

#include <QByteArray>
#include <QList>

// Splits a query string ("a=1&b=2") into its name=value lines, each URL-decoded, with CR and
// LF inside a decoded line written as the two characters "\r" and "\n" so that every pair
// stays on one line. The list is emptied first.
void QueryStringToList(const QByteArray& Query, QList<QByteArray>& List);

// The value of the first line whose name (before its first '=') equals Name, letter case
// ignored; empty when there is none.
QByteArray QueryValue(const QList<QByteArray>& List, const QByteArray& Name);
