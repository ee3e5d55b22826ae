/*
 * Splits a query string into URL-decoded name=value lines, then looks names up in them. QueryValue
 * only searches a list that QueryStringToList has filled.
 */
#include "StringFns.h"

#include "html_fn.h"

void QueryStringToList(const QByteArray& Query, QList<QByteArray>& List) {
    List.clear();
    QByteArray text = Query;
    // A raw CR or LF in the query also splits pairs, like '&'. Only encoded ones survive until
    // decoding.
    text.replace('&', "\r\n");

    // Lines end at CR LF, CR or LF; a break at the very end starts no further line.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        QByteArray line = URLDecode(text.mid(start, end - start));
        line.replace('\r', "\\r");
        line.replace('\n', "\\n");
        List.append(line);
        // "a=1&b=2" becomes "a=1\r\nb=2". At the CR, end skips the LF, so the next line starts at
        // 'b' and no empty line appears.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
}

QByteArray QueryValue(const QList<QByteArray>& List, const QByteArray& Name) {
    for (const QByteArray& line : List) {
        const qsizetype equals = line.indexOf('=');
        // The first match wins. A line without '=' never matches.
        if (equals >= 0 && line.left(equals).compare(Name, Qt::CaseInsensitive) == 0) {
            return line.mid(equals + 1);
        }
    }
    return {};
}
