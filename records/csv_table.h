#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values as RFC 4180 has them: fields with a comma, a quote or a line break
// are quoted, a quote inside doubles. What spreadsheets write is read: UTF-8 with or without
// a byte-order mark, CR LF or LF line ends.

// One record of a table and the physical line (from 1) it starts on.
struct TCsvRecord {
    int Line = 0;
    QStringList Fields;
};

// A record that could not be read, with the line it starts on.
struct TCsvError {
    int Line = 0;
    QString Reason;

    bool operator==(const TCsvError&) const = default;
};

struct TCsvTable {
    QList<TCsvRecord> Records;
    // In the order of their lines. A record with an error is left out of Records; reading goes
    // on with the next line, except after a quote never closed, which takes the rest.
    QList<TCsvError> Errors;
};

// Reads a whole file. Empty lines are no records. Bytes that are not UTF-8 make one error for
// the first line holding such bytes, and nothing is read: which characters the file means is
// then unknown.
TCsvTable ReadCsv(const QByteArray& bytes);

// A table as a spreadsheet opens it as it is: UTF-8 with a byte-order mark (without one
// spreadsheets take the system's code page), CR LF after every record.
QByteArray WriteCsv(const QList<QStringList>& records);
