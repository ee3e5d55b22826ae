/*
 * Reads agency rules from JSON with a range check on each member, writes them back as JSON, and
 * checks a record against them. LoadAgencyRules tries the user's file before the shipped one, and
 * the first file that exists decides the outcome. ReadPictureFacts gathers a file's size and JPEG
 * frame size. AgencyWarnings compares the description, keywords and those facts with the rules and
 * returns one readable warning per broken rule. Members missing from the JSON keep the defaults of
 * a freshly built TAgencyRules.
 */
#include "agency_rules.h"

#include "jpeg_segments.h"
#include "keyword_tidy.h"
#include "record_text.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// One JSON key, the closed range its number must fall in, and whether the number must be whole.
struct TRuleMember {
    const char* Name;
    double Low;
    double High;
    bool Whole;
};

// A number of the object in [low, high] (a whole one when asked), or the default.
bool readMember(const QJsonObject& object, const TRuleMember& member, double& value,
                QString* problem) {
    const QJsonValue json = object.value(QLatin1String(member.Name));
    // A missing member is not an error: the value keeps the default the caller put in it.
    if (json.isUndefined()) {
        return true;
    }
    // A value that is not a number becomes NaN, and NaN fails the negated range test below, so
    // strings, booleans and nulls are all rejected.
    const double number = json.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!json.isDouble() || !(number >= member.Low && number <= member.High) ||
        (member.Whole && number != std::floor(number))) {
        if (problem != nullptr) {
            *problem =
                QStringLiteral("\"%1\" is not a %2 from %3 to %4")
                    .arg(QLatin1String(member.Name),
                         member.Whole ? QStringLiteral("whole number") : QStringLiteral("number"))
                    .arg(member.Low)
                    .arg(member.High);
        }
        return false;
    }
    value = number;
    return true;
}

// The C locale with 6 significant digits always uses '.' as the decimal separator and drops
// trailing zeros, so a limit of 4 prints as "4" and 0.5 as "0.5".
QString number(double value) {
    return QLocale::c().toString(value, 'g', 6);
}

}  // namespace

std::optional<TAgencyRules> ParseAgencyRules(const QByteArray& json, QString* problem) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (problem != nullptr) {
            *problem = error.error != QJsonParseError::NoError
                           ? error.errorString() + QStringLiteral(" at byte %1").arg(error.offset)
                           : QStringLiteral("it is not a JSON object");
        }
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    TAgencyRules rules;
    // The int members are read into doubles first, so readMember can check range and wholeness
    // before any cast. The bound kManyItems keeps the casts below exact.
    double minKeywords = rules.MinKeywords;
    double maxKeywords = rules.MaxKeywords;
    double maxKeywordBytes = rules.MaxKeywordBytes;
    double minWords = rules.MinDescriptionWords;
    double maxChars = rules.MaxDescriptionChars;
    constexpr double kManyItems = 100000;
    // The two double members are written straight into rules; the others go through the locals
    // above.
    const std::pair<TRuleMember, double*> members[] = {
        {{"min_keywords", 0, kManyItems, true}, &minKeywords},
        {{"max_keywords", 0, kManyItems, true}, &maxKeywords},
        {{"max_keyword_bytes", 1, kManyItems, true}, &maxKeywordBytes},
        {{"min_description_words", 0, kManyItems, true}, &minWords},
        {{"max_description_chars", 1, kManyItems, true}, &maxChars},
        {{"min_megapixels", 0, 10000, false}, &rules.MinMegapixels},
        {{"max_file_megabytes", 0, 1000000, false}, &rules.MaxFileMegabytes},
    };
    // The first bad member ends the parse, and problem then names that member.
    for (const auto& [member, value] : members) {
        if (!readMember(object, member, *value, problem)) {
            return std::nullopt;
        }
    }
    rules.MinKeywords = static_cast<int>(minKeywords);
    rules.MaxKeywords = static_cast<int>(maxKeywords);
    rules.MaxKeywordBytes = static_cast<int>(maxKeywordBytes);
    rules.MinDescriptionWords = static_cast<int>(minWords);
    rules.MaxDescriptionChars = static_cast<int>(maxChars);
    // This is the only check that spans two members.
    if (rules.MinKeywords > rules.MaxKeywords) {
        if (problem != nullptr) {
            *problem = QStringLiteral("\"min_keywords\" is more than \"max_keywords\"");
        }
        return std::nullopt;
    }
    return rules;
}

QByteArray AgencyRulesJson(const TAgencyRules& rules) {
    const QJsonObject object{
        {QStringLiteral("min_keywords"), rules.MinKeywords},
        {QStringLiteral("max_keywords"), rules.MaxKeywords},
        {QStringLiteral("max_keyword_bytes"), rules.MaxKeywordBytes},
        {QStringLiteral("min_description_words"), rules.MinDescriptionWords},
        {QStringLiteral("max_description_chars"), rules.MaxDescriptionChars},
        {QStringLiteral("min_megapixels"), rules.MinMegapixels},
        {QStringLiteral("max_file_megabytes"), rules.MaxFileMegabytes},
    };
    // Every member is written, so a reader of this output never falls back to a default.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

TLoadedAgencyRules LoadAgencyRules(const QString& shippedFile, const QString& userFile) {
    TLoadedAgencyRules loaded;
    // The user's file comes first, so it overrides the shipped one. An empty name or a missing
    // file is passed over.
    for (const QString& fileName : {userFile, shippedFile}) {
        if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
            continue;
        }
        QFile file(fileName);
        QString problem;
        std::optional<TAgencyRules> rules;
        if (!file.open(QIODevice::ReadOnly)) {
            problem = file.errorString();
        } else {
            rules = ParseAgencyRules(file.readAll(), &problem);
        }
        // A file that exists but cannot be opened or parsed does not fall back to the shipped
        // file. The rules stay as constructed, and Problem explains why.
        if (!rules) {
            loaded.Problem = QStringLiteral(
                                 "The agency rules in %1 could not be used (%2); the "
                                 "usual rules apply instead.")
                                 .arg(fileName, problem);
            return loaded;
        }
        loaded.Rules = *rules;
        loaded.FileUsed = fileName;
        return loaded;
    }
    // When neither file exists, the result holds the constructed rules, with no Problem and no
    // FileUsed.
    return loaded;
}

// Each fact stays empty when it cannot be learnt. FileBytes is set only for a regular file, and
// Width and Height only when the JPEG frame size was read.
TPictureFacts ReadPictureFacts(const QString& fileName) {
    TPictureFacts facts;
    const QFileInfo info(fileName);
    if (info.isFile()) {
        facts.FileBytes = info.size();
    }
    if (const std::optional<TJpegFrameSize> size = ReadJpegFrameSize(fileName)) {
        facts.Width = size->Width;
        facts.Height = size->Height;
    }
    return facts;
}

// Each rule is checked on its own, so one record can get several warnings, and an empty list means
// every check passed.
QStringList AgencyWarnings(const QString& description, const QString& keywords,
                           const TPictureFacts& facts, const TAgencyRules& rules) {
    QStringList warnings;
    const QStringList entries = KeywordEntries(keywords);
    const auto count = static_cast<int>(entries.size());
    // The else means the keyword count gives at most one warning.
    if (count < rules.MinKeywords) {
        warnings.append(QStringLiteral("%1 keyword(s); at least %2 are expected")
                            .arg(count)
                            .arg(rules.MinKeywords));
    } else if (count > rules.MaxKeywords) {
        warnings.append(
            QStringLiteral("%1 keywords; at most %2 are taken").arg(count).arg(rules.MaxKeywords));
    }
    for (const QString& keyword : entries) {
        // Length is measured in UTF-8 bytes, so "café" counts 5 against MaxKeywordBytes, not 4.
        const qsizetype bytes = keyword.toUtf8().size();
        if (bytes > rules.MaxKeywordBytes) {
            warnings.append(QStringLiteral("The keyword \"%1\" is %2 bytes long; at most %3 fit")
                                .arg(keyword)
                                .arg(bytes)
                                .arg(rules.MaxKeywordBytes));
        }
    }

    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString text = TrimText(description);
    // Runs of whitespace separate words: "  red   car " trims to "red   car", which is 2 words.
    const qsizetype words = text.isEmpty() ? 0 : text.split(blanks, Qt::SkipEmptyParts).size();
    if (words < rules.MinDescriptionWords) {
        warnings.append(QStringLiteral("The description has %1 word(s); at least %2 are expected")
                            .arg(words)
                            .arg(rules.MinDescriptionWords));
    }
    // Characters as the user counts them: a character outside the basic plane is one.
    const qsizetype characters = text.toUcs4().size();
    if (characters > rules.MaxDescriptionChars) {
        warnings.append(QStringLiteral("The description has %1 characters; at most %2 are taken")
                            .arg(characters)
                            .arg(rules.MaxDescriptionChars));
    }

    // The megapixel check needs both dimensions: 4000 x 3000 pixels is 12.0 megapixels.
    if (facts.Width && facts.Height) {
        const double megapixels = double(*facts.Width) * double(*facts.Height) / 1e6;
        if (megapixels < rules.MinMegapixels) {
            warnings.append(
                QStringLiteral("The picture is %1 x %2 pixels (%3 megapixels); at least %4 "
                               "megapixels are expected")
                    .arg(*facts.Width)
                    .arg(*facts.Height)
                    .arg(QLocale::c().toString(megapixels, 'f', 1), number(rules.MinMegapixels)));
        }
    }
    if (facts.FileBytes) {
        // Megabytes are decimal: 5,500,000 bytes print as 5.5 MB.
        const double megabytes = double(*facts.FileBytes) / 1e6;
        if (megabytes > rules.MaxFileMegabytes) {
            warnings.append(
                QStringLiteral("The file is %1 MB; at most %2 MB are taken")
                    .arg(QLocale::c().toString(megabytes, 'f', 1), number(rules.MaxFileMegabytes)));
        }
    }
    return warnings;
}
