#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What stock agencies commonly ask of a picture before they take it. A picture that breaks
// one gets a warning; nothing is refused for it.
struct TAgencyRules {
    int MinKeywords = 7;
    int MaxKeywords = 50;
    int MaxKeywordBytes = 64;  // in UTF-8, the IPTC limit
    int MinDescriptionWords = 3;
    int MaxDescriptionChars = 200;
    double MinMegapixels = 4;
    double MaxFileMegabytes = 50;  // of 1,000,000 bytes

    bool operator==(const TAgencyRules&) const = default;
};

// The rules of a JSON object; members it lacks keep their defaults. None, with the reason in
// problem, when the text is no JSON object or a member is no number in its range.
std::optional<TAgencyRules> ParseAgencyRules(const QByteArray& json, QString* problem = nullptr);

// The rules as a JSON object that ParseAgencyRules reads back as they are.
QByteArray AgencyRulesJson(const TAgencyRules& rules);

struct TLoadedAgencyRules {
    TAgencyRules Rules;
    QString FileUsed;  // empty: the built-in defaults
    QString Problem;   // what went wrong with a file that could not be used; empty when none
};

// The user's own rules file when there is one, else the shipped one, else the built-in
// defaults. A file that cannot be read or parsed is passed over for the built-in defaults,
// and Problem says so.
TLoadedAgencyRules LoadAgencyRules(const QString& shippedFile, const QString& userFile);

// What is known of a picture's file without decoding it.
struct TPictureFacts {
    std::optional<int> Width;
    std::optional<int> Height;
    std::optional<std::int64_t> FileBytes;
};

// The file's size, and the picture's size from the JPEG frame header.
TPictureFacts ReadPictureFacts(const QString& fileName);

// The warnings of one picture, in plain words, from its description, its keywords (the
// editor's or the stored text) and its file; empty when it meets every rule.
QStringList AgencyWarnings(const QString& description, const QString& keywords,
                           const TPictureFacts& facts, const TAgencyRules& rules);
