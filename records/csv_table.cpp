#include "csv_table.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A decoder that keeps a byte-order mark as a character (the file's own one is taken off
// before, and any other is text) and takes a sequence cut off at the end as an error.
QString decodeUtf8(QByteArrayView bytes, bool& failed) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    failed = decoder.hasError();
    return text;
}

// The first line holding bytes that are not UTF-8. A line break is one byte that is never
// part of a longer sequence, so each line decodes on its own.
int firstLineNotUtf8(QByteArrayView bytes) {
    int line = 1;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            end = bytes.size();
        }
        const QByteArrayView segment = bytes.sliced(start, end - start);
        bool failed = false;
        decodeUtf8(segment, failed);
        // A CR alone ends a line too.
        int loneCarriageReturns = 0;
        for (qsizetype i = 0; i < segment.size(); ++i) {
            if (segment[i] == '\r' && i + 1 < segment.size()) {
                ++loneCarriageReturns;
            }
        }
        if (failed) {
            // The bad bytes may sit after a lone CR of this segment; such files are rare
            // enough that the segment's first line is near enough.
            return line;
        }
        line += 1 + loneCarriageReturns;
        start = end + 1;
    }
    return line;
}

bool isLineEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}

class TReader {
  public:
    explicit TReader(const QString& text) : FText(text) {}

    TCsvTable Read() {
        while (FAt < FText.size()) {
            if (isLineEnd(FText[FAt])) {
                skipLineEnd();
                continue;
            }
            if (!readRecord()) {
                break;
            }
        }
        return std::move(FTable);
    }

  private:
    QChar at(qsizetype i) const { return i < FText.size() ? FText[i] : QChar(); }

    // Past one line end (CR LF, LF or CR alone).
    void skipLineEnd() {
        if (FText[FAt] == u'\r' && at(FAt + 1) == u'\n') {
            ++FAt;
        }
        ++FAt;
        ++FLine;
    }

    // Reads one record from the start of a line; false when nothing more can be read.
    bool readRecord() {
        const int line = FLine;
        QStringList fields;
        QString reason;
        for (;;) {
            const int number = static_cast<int>(fields.size()) + 1;
            QString field;
            if (at(FAt) == u'"') {
                ++FAt;
                bool closed = false;
                while (FAt < FText.size()) {
                    const QChar c = FText[FAt];
                    if (c == u'"') {
                        if (at(FAt + 1) == u'"') {
                            field += c;
                            FAt += 2;
                            continue;
                        }
                        ++FAt;
                        closed = true;
                        break;
                    }
                    if (c == u'\n' || (c == u'\r' && at(FAt + 1) != u'\n')) {
                        ++FLine;
                    }
                    field += c;
                    ++FAt;
                }
                if (!closed) {
                    // Everything after the quote is inside the field: there is no next record
                    // to go on with.
                    FTable.Errors.append(
                        {line, QStringLiteral("The quote that opens field %1 is never closed.")
                                   .arg(number)});
                    return false;
                }
                if (FAt < FText.size() && FText[FAt] != u',' && !isLineEnd(FText[FAt])) {
                    reason =
                        QStringLiteral("Field %1 has text after its closing quote.").arg(number);
                }
            } else {
                while (FAt < FText.size() && FText[FAt] != u',' && !isLineEnd(FText[FAt])) {
                    if (FText[FAt] == u'"' && reason.isEmpty()) {
                        reason = QStringLiteral("Field %1 has a quote but does not start with one.")
                                     .arg(number);
                    }
                    field += FText[FAt];
                    ++FAt;
                }
            }
            if (!reason.isEmpty()) {
                // The rest of the line is no use: the next record starts on the next line.
                while (FAt < FText.size() && !isLineEnd(FText[FAt])) {
                    ++FAt;
                }
                FTable.Errors.append({line, reason});
                break;
            }
            fields.append(field);
            if (FAt < FText.size() && FText[FAt] == u',') {
                ++FAt;
                continue;
            }
            FTable.Records.append({line, fields});
            break;
        }
        if (FAt < FText.size()) {
            skipLineEnd();
        }
        return true;
    }

    const QString& FText;
    qsizetype FAt = 0;
    int FLine = 1;
    TCsvTable FTable;
};

bool needsQuotes(const QString& field) {
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || isLineEnd(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace

TCsvTable ReadCsv(const QByteArray& bytes) {
    QByteArrayView data(bytes);
    if (data.startsWith(kByteOrderMark)) {
        data = data.sliced(3);
    }
    bool failed = false;
    const QString text = decodeUtf8(data, failed);
    if (failed) {
        TCsvTable table;
        table.Errors.append(
            {firstLineNotUtf8(data), QStringLiteral("The text is not UTF-8. Save the file as "
                                                    "\"CSV UTF-8\" and try again.")});
        return table;
    }
    return TReader(text).Read();
}

QByteArray WriteCsv(const QList<QStringList>& records) {
    QString text;
    for (const QStringList& record : records) {
        for (qsizetype i = 0; i < record.size(); ++i) {
            if (i > 0) {
                text += u',';
            }
            const QString& field = record[i];
            // A record of one empty field would be an empty line, which is no record.
            if (needsQuotes(field) || (record.size() == 1 && field.isEmpty())) {
                text += u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"';
            } else {
                text += field;
            }
        }
        text += QStringLiteral("\r\n");
    }
    return QByteArray(kByteOrderMark) + text.toUtf8();
}
