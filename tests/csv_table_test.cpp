#include "csv_table.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const TCsvError& error, std::ostream* out) {
    *out << "line " << error.Line << ": " << error.Reason.toStdString();
}

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

QList<QStringList> fieldsOf(const TCsvTable& table) {
    QList<QStringList> fields;
    for (const TCsvRecord& record : table.Records) {
        fields.append(record.Fields);
    }
    return fields;
}

// What is written reads back as it was, and a file written by a spreadsheet in either of its
// usual forms reads as the table it holds.
TEST(CsvTable, RoundTripAndSpreadsheetForms) {
    struct Case {
        const char* name;
        QList<QStringList> table;
        // The same table as another program writes it: LF line ends, no byte-order mark,
        // quotes where this writer puts none.
        QByteArray written;
        // With CR LF line ends instead; when empty, each LF of written becomes CR LF.
        QByteArray crlf = {};
    };
    const Case cases[] = {
        {"plain", {{"a", "b"}, {"c", "d"}}, "a,b\nc,d\n"},
        {"comma inside", {{"sea, sky", "x"}}, "\"sea, sky\",x\n"},
        {"quotes inside", {{"say \"cheese\"", "\""}}, "\"say \"\"cheese\"\"\",\"\"\"\"\n"},
        {"LF inside", {{"one\ntwo", "b"}}, "\"one\ntwo\",b\n", "\"one\ntwo\",b\r\n"},
        {"CR LF inside", {{"one\r\ntwo", "b"}}, "\"one\r\ntwo\",b", "\"one\r\ntwo\",b\r\n"},
        {"empty fields", {{"", "", ""}, {"a", "", "c"}}, "\"\",,\na,\"\",c\n"},
        {"one empty field", {{"h"}, {""}}, "h\n\"\"\n"},
        {"non-ASCII",
         {{QStringLiteral("Zürich Straße"), QStringLiteral("日本, 東京"), QStringLiteral("😀")}},
         "Z\xC3\xBCrich Stra\xC3\x9F\x65,\"\xE6\x97\xA5\xE6\x9C\xAC, "
         "\xE6\x9D\xB1\xE4\xBA\xAC\",\xF0\x9F\x98\x80\n"},
        {"spaces kept", {{" a ", "b "}}, " a ,b \n"},
        {"no line end at the end", {{"a", "b"}}, "a,b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = WriteCsv(c.table);
        EXPECT_TRUE(bytes.startsWith(kBom));
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        const TCsvTable own = ReadCsv(bytes);
        EXPECT_EQ(own.Errors, QList<TCsvError>{});
        EXPECT_EQ(fieldsOf(own), c.table);
        // Every form: with and without a byte-order mark, with LF and with CR LF line ends.
        QByteArray crlf = c.crlf;
        if (crlf.isEmpty()) {
            crlf = QByteArray(c.written).replace("\n", "\r\n");
        }
        for (const QByteArray& other : {c.written, kBom + c.written, crlf, kBom + crlf}) {
            const TCsvTable read = ReadCsv(other);
            EXPECT_EQ(read.Errors, QList<TCsvError>{}) << other.toStdString();
            EXPECT_EQ(fieldsOf(read), c.table) << other.toStdString();
        }
    }
}

// Only the file's first byte-order mark is taken off: one inside the text is a character.
TEST(CsvTable, AByteOrderMarkInsideTheTextStays) {
    const QList<QStringList> table{{QStringLiteral("\uFEFFa"), QStringLiteral("b")}};
    EXPECT_EQ(fieldsOf(ReadCsv(WriteCsv(table))), table);
    EXPECT_EQ(fieldsOf(ReadCsv(kBom + kBom + "a,b")), table);
}

TEST(CsvTable, WritesQuotesOnlyWhereNeededWithCrLf) {
    EXPECT_EQ(WriteCsv({{"a b", "c,d", "e\"f", "g\nh"}, {"1"}}),
              kBom + "a b,\"c,d\",\"e\"\"f\",\"g\nh\"\r\n1\r\n");
}

// Each record knows the physical line it starts on, past quoted line breaks and empty lines.
TEST(CsvTable, RecordsKnowTheLineTheyStartOn) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<int> lines;
    };
    const Case cases[] = {
        {"LF", "a\nb\nc\n", {1, 2, 3}},
        {"CR LF", "a\r\nb\r\nc", {1, 2, 3}},
        {"CR alone", "a\rb\r", {1, 2}},
        {"empty lines skipped", "a\n\n\r\nb\n", {1, 4}},
        {"line breaks in quotes", "\"x\ny\r\nz\",1\nnext\n\"p\rq\"\nlast", {1, 4, 5, 7}},
        {"byte-order mark", kBom + "a\nb", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TCsvTable table = ReadCsv(c.bytes);
        EXPECT_EQ(table.Errors, QList<TCsvError>{});
        QList<int> lines;
        for (const TCsvRecord& record : table.Records) {
            lines.append(record.Line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// A record that breaks the quoting rules is reported with its line and left out; the next
// line is read again, except after a quote never closed.
TEST(CsvTable, ErrorsNameTheLineAndTheRestIsRead) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<TCsvError> errors;
        QList<QStringList> records;
    };
    const Case cases[] = {
        {"text after the closing quote",
         "h1,h2\n\"a\"b,c\nd,e\n",
         {{2, QStringLiteral("Field 1 has text after its closing quote.")}},
         {{"h1", "h2"}, {"d", "e"}}},
        {"quote inside an unquoted field",
         "h1,h2\r\n\"multi\nline\",x\r\nab,c\"d\r\nlast,one\r\n",
         {{4, QStringLiteral("Field 2 has a quote but does not start with one.")}},
         {{"h1", "h2"}, {"multi\nline", "x"}, {"last", "one"}}},
        {"quote never closed",
         "h\nok\n\"open\nnever\nclosed\n",
         {{3, QStringLiteral("The quote that opens field 1 is never closed.")}},
         {{"h"}, {"ok"}}},
        {"quote never closed in a later field",
         "a,b,\"c",
         {{1, QStringLiteral("The quote that opens field 3 is never closed.")}},
         {}},
        {"two bad lines",
         "\"a\"x\n\"b\" \nc\n",
         {{1, QStringLiteral("Field 1 has text after its closing quote.")},
          {2, QStringLiteral("Field 1 has text after its closing quote.")}},
         {{"c"}}},
        {"not UTF-8 on a later line",
         "h\nok\n\"two\nlines\"\ncaf\xE9\n",
         {{5, QStringLiteral("The text is not UTF-8. Save the file as \"CSV UTF-8\" and try "
                             "again.")}},
         {}},
        {"not UTF-8 on the second line",
         "Filename,Description\na.jpg,Caf\xE9\n",
         {{2, QStringLiteral("The text is not UTF-8. Save the file as \"CSV UTF-8\" and try "
                             "again.")}},
         {}},
        {"cut off at the end",
         "h\nok\xC3",
         {{2, QStringLiteral("The text is not UTF-8. Save the file as \"CSV UTF-8\" and try "
                             "again.")}},
         {}},
        {"not UTF-8 on the first line",
         kBom + "\xC3(\n",
         {{1, QStringLiteral("The text is not UTF-8. Save the file as \"CSV UTF-8\" and try "
                             "again.")}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TCsvTable table = ReadCsv(c.bytes);
        EXPECT_EQ(table.Errors, c.errors);
        EXPECT_EQ(fieldsOf(table), c.records);
    }
}

TEST(CsvTable, NothingToRead) {
    for (const QByteArray& bytes : {QByteArray(), kBom, QByteArray("\r\n\n")}) {
        const TCsvTable table = ReadCsv(bytes);
        EXPECT_TRUE(table.Records.isEmpty());
        EXPECT_TRUE(table.Errors.isEmpty());
    }
}

}  // namespace
