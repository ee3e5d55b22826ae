/*
 * Tests the text helpers with tables: URL decoding of percent escapes, reading hex digits,
 * splitting query strings into lines, looking up query values without regard to case, and
 * regular-expression submatches. Each row pairs an input with its expected result. The input is
 * streamed into the failure message, so a failing row names itself.
 */
#include "StringFns.h"
#include "html_fn.h"
#include "qt_printers.h"
#include "regexpr_fn.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelpers, UrlDecodeDecodesEachPositionOnce) {
    struct Case {
        QByteArray encoded;
        QByteArray decoded;
    };
    // Only uppercase hex pairs are decoded, and each escape is decoded once. "%252F" gives "%2F",
    // not "/", while "%2f" and "%G1" stay as written. A plain '+' becomes a space, but an encoded
    // plus stays a plus.
    const Case cases[] = {
        {"a+b%20c", "a b c"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%2F", "/"},
        {"%2f", "%2f"},
        {"%252F", "%2F"},
        {"%2B+", "+ "},
        {"", ""},
        {"%%41", "%A"},
        {"%C3%A9", "\xc3\xa9"},
        {"%00x", QByteArray("\0x", 2)},
        {"%G1", "%G1"},
    };
    for (const auto& [encoded, decoded] : cases) {
        EXPECT_EQ(URLDecode(encoded), decoded) << encoded.toStdString();
    }
}

TEST(TextHelpers, HexDigits) {
    const std::pair<QByteArray, std::int32_t> values[] = {
        {"ff", 255}, {"0A", 10}, {"", 0}, {"7FFFFFFF", 0x7fffffff}, {"FFFFFFFF", -1}};
    for (const auto& [digits, value] : values) {
        EXPECT_EQ(HexToInt(digits), value) << digits.toStdString();
    }
    const std::pair<QByteArray, bool> pairs[] = {{"1F", true}, {"00", true},   {"1f", false},
                                                 {"1", false}, {"1FF", false}, {"G0", false}};
    for (const auto& [text, isPair] : pairs) {
        EXPECT_EQ(IsHexPair(text), isPair) << text.toStdString();
    }
}

TEST(TextHelpers, QueryStringsSplitBeforeTheyAreDecoded) {
    struct Case {
        QByteArray query;
        QList<QByteArray> lines;
    };
    // The string is split on '&' and on line ends before decoding, so an encoded "%26" stays
    // inside its value. A decoded CR or LF appears as a backslash escape. An empty piece at the
    // start or between separators is kept, but a trailing one is dropped.
    const Case cases[] = {
        {"error_type=temporary&duration=300", {"error_type=temporary", "duration=300"}},
        {"msg=a%0Db", {"msg=a\\rb"}},
        {"msg=a%0D%0Ab", {"msg=a\\r\\nb"}},
        {"a=x%26y", {"a=x&y"}},
        {"", {}},
        {"a=1&", {"a=1"}},
        {"&a=1", {"", "a=1"}},
        {"a=1&&b=2", {"a=1", "", "b=2"}},
        {"a=1\r\nb=2\rc=3\nd=4", {"a=1", "b=2", "c=3", "d=4"}},
        {"a=b+c%3Dd", {"a=b c=d"}},
    };
    for (const auto& [query, lines] : cases) {
        // The list starts non-empty to show that QueryStringToList replaces its contents rather
        // than appending to them.
        QList<QByteArray> list{"left over"};
        QueryStringToList(query, list);
        EXPECT_EQ(list, lines) << query.toStdString();
    }
}

TEST(TextHelpers, QueryValuesByNameIgnoringCaseFirstWins) {
    QList<QByteArray> list;
    QueryStringToList("Error_Type=Temporary&duration=1=2&error_type=other&flag", list);
    EXPECT_EQ(QueryValue(list, "error_type"), QByteArray("Temporary"));
    EXPECT_EQ(QueryValue(list, "DURATION"), QByteArray("1=2"));
    EXPECT_EQ(QueryValue(list, "flag"), QByteArray());
    EXPECT_EQ(QueryValue(list, "missing"), QByteArray());
}

TEST(TextHelpers, RegExprSubMatch) {
    const QString expression = QStringLiteral("<[^<>]+>([^<>]+)</[^<>]+>");
    // Seeded with a stale value so that the failed match below shows match being cleared to an
    // empty string.
    QString match = QStringLiteral("stale");
    EXPECT_TRUE(
        RegExprSubMatch(expression, QStringLiteral("<detail><e>x=1</e></detail>"), 1, match));
    EXPECT_EQ(match, QStringLiteral("x=1"));
    EXPECT_FALSE(RegExprSubMatch(expression, QStringLiteral("plain"), 1, match));
    EXPECT_EQ(match, QString());
    EXPECT_TRUE(RegExprSubMatch(QStringLiteral("(a)(b)?"), QStringLiteral("xa"), 0, match));
    EXPECT_EQ(match, QStringLiteral("a"));
    EXPECT_THROW(RegExprSubMatch(QStringLiteral("(unclosed"), QStringLiteral("x"), 1, match),
                 ERegExprError);
}

}  // namespace
