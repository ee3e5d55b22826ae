#include "keyword_index.h"

#include "sqlite_db.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

bool isAsciiBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Keyword entries lose the blanks around them (ASCII ones only, the same as the reading of
// the database below).
QStringView trimmedEntry(QStringView text) {
    while (!text.isEmpty() && isAsciiBlank(text.front().unicode())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isAsciiBlank(text.back().unicode())) {
        text.chop(1);
    }
    return text;
}

std::string_view trimmedEntry(std::string_view text) {
    while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

struct TKeyed {
    QString Key;
    QStringView Spelling;
};

// The entries of one picture's keyword list, each once whatever its letter case.
std::vector<TKeyed> keyedEntries(QStringView keywords) {
    std::vector<TKeyed> entries;
    for (const QStringView part : keywords.tokenize(u',')) {
        const QStringView spelling = trimmedEntry(part);
        if (spelling.isEmpty()) {
            continue;
        }
        QString key = spelling.toString().toLower();
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const TKeyed& entry) { return entry.Key == key; });
        if (!seen) {
            entries.push_back({std::move(key), spelling});
        }
    }
    return entries;
}

bool startsWord(QStringView key, qsizetype at) {
    return key[at].isLetterOrNumber() && (at == 0 || !key[at - 1].isLetterOrNumber());
}

void assign(QString& display, QStringView spelling) {
    display = spelling.toString();
}

void assign(std::string& display, std::string_view spelling) {
    display.assign(spelling);
}

// One spelling against the one shown: the spelling most pictures use wins over time.
template <typename Text, typename View>
void vote(Text& display, int& votes, View spelling) {
    if (display == spelling) {
        ++votes;
    } else if (votes == 0) {
        assign(display, spelling);
        votes = 1;
    } else {
        --votes;
    }
}

struct TStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// A keyword while the database is read: counted in UTF-8, as SQLite hands it over, so that the
// count costs no conversion per entry.
struct TCounted {
    int Uses = 0;
    int LastRow = -1;
    std::string Display;
    int Votes = 0;
};

}  // namespace

TKeywordIndex TKeywordIndex::FromDatabase(const QString& fileName,
                                          const std::atomic<bool>* cancel) {
    std::unordered_map<std::string, TCounted, TStringHash, std::equal_to<>> counts;
    {
        SqliteDatabase database(fileName, SqliteDatabase::OpenMode::ReadOnly);
        // The window's connection may be writing for a moment.
        database.setBusyTimeout(5000);
        SqliteStatement statement(database.handle(),
                                  QStringLiteral("SELECT keywords FROM images"));
        std::string key;
        int row = 0;
        while (statement.step()) {
            if (cancel != nullptr && (row % 256) == 0 && cancel->load(std::memory_order_relaxed)) {
                break;
            }
            ++row;
            const std::string_view text = statement.columnUtf8(0);
            std::size_t start = 0;
            while (start <= text.size()) {
                std::size_t comma = text.find(',', start);
                if (comma == std::string_view::npos) {
                    comma = text.size();
                }
                const std::string_view spelling = trimmedEntry(text.substr(start, comma - start));
                start = comma + 1;
                if (spelling.empty()) {
                    continue;
                }
                key.assign(spelling);
                bool ascii = true;
                for (char& c : key) {
                    const auto byte = static_cast<unsigned char>(c);
                    if (byte >= 0x80) {
                        ascii = false;
                        break;
                    }
                    if (byte >= 'A' && byte <= 'Z') {
                        c = static_cast<char>(byte + ('a' - 'A'));
                    }
                }
                if (!ascii) {
                    key = QString::fromUtf8(spelling.data(), static_cast<qsizetype>(spelling.size()))
                              .toLower()
                              .toStdString();
                }
                auto found = counts.find(std::string_view(key));
                if (found == counts.end()) {
                    found = counts.emplace(key, TCounted{}).first;
                }
                TCounted& counted = found->second;
                if (counted.LastRow == row) {
                    continue;  // the same keyword twice in one picture
                }
                counted.LastRow = row;
                ++counted.Uses;
                vote(counted.Display, counted.Votes, spelling);
            }
        }
    }

    TKeywordIndex index;
    index.FEntries.reserve(counts.size());
    index.FEntryOfKey.reserve(static_cast<qsizetype>(counts.size()));
    for (auto& [key, counted] : counts) {
        TEntry entry;
        entry.Key = QString::fromStdString(key);
        entry.Display = QString::fromStdString(counted.Display);
        entry.Uses = counted.Uses;
        entry.Vote = counted.Votes;
        index.FEntryOfKey.insert(entry.Key, static_cast<int>(index.FEntries.size()));
        index.FEntries.push_back(std::move(entry));
    }
    index.FInUse = static_cast<int>(index.FEntries.size());
    index.FByKey.resize(index.FEntries.size());
    for (std::size_t i = 0; i < index.FByKey.size(); ++i) {
        index.FByKey[i] = static_cast<int>(i);
        const QString& key = index.FEntries[i].Key;
        for (qsizetype at = 0; at < key.size(); ++at) {
            if (startsWord(key, at)) {
                index.FWordStarts.push_back({static_cast<int>(i), static_cast<int>(at)});
            }
        }
    }
    std::sort(index.FByKey.begin(), index.FByKey.end(), [&](int a, int b) {
        return index.FEntries[a].Key < index.FEntries[b].Key;
    });
    std::sort(index.FWordStarts.begin(), index.FWordStarts.end(),
              [&](const TWordStart& a, const TWordStart& b) {
                  return index.wordAt(a).compare(index.wordAt(b)) < 0;
              });
    return index;
}

QStringView TKeywordIndex::wordAt(const TWordStart& start) const {
    return QStringView(FEntries[start.Entry].Key).sliced(start.Offset);
}

int TKeywordIndex::entryFor(const QString& key, QStringView spelling) {
    if (const auto found = FEntryOfKey.constFind(key); found != FEntryOfKey.cend()) {
        return found.value();
    }
    const int entry = static_cast<int>(FEntries.size());
    FEntries.push_back({key, spelling.toString(), 0, 0});
    FEntryOfKey.insert(key, entry);
    addEntryToLookups(entry);
    return entry;
}

void TKeywordIndex::addEntryToLookups(int entry) {
    const QString& key = FEntries[entry].Key;
    const auto byKey = std::lower_bound(FByKey.begin(), FByKey.end(), key,
                                        [&](int e, const QString& k) { return FEntries[e].Key < k; });
    FByKey.insert(byKey, entry);
    for (qsizetype at = 0; at < key.size(); ++at) {
        if (!startsWord(key, at)) {
            continue;
        }
        const TWordStart start{entry, static_cast<int>(at)};
        const auto place = std::lower_bound(FWordStarts.begin(), FWordStarts.end(), start,
                                            [&](const TWordStart& a, const TWordStart& b) {
                                                return wordAt(a).compare(wordAt(b)) < 0;
                                            });
        FWordStarts.insert(place, start);
    }
}

void TKeywordIndex::Change(QStringView before, QStringView after) {
    const std::vector<TKeyed> was = keyedEntries(before);
    const std::vector<TKeyed> is = keyedEntries(after);
    const auto holds = [](const std::vector<TKeyed>& entries, const QString& key) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TKeyed& entry) { return entry.Key == key; });
    };
    for (const TKeyed& gone : was) {
        if (holds(is, gone.Key)) {
            continue;
        }
        const int entry = FEntryOfKey.value(gone.Key, -1);
        if (entry >= 0 && FEntries[entry].Uses > 0 && --FEntries[entry].Uses == 0) {
            --FInUse;
        }
    }
    for (const TKeyed& added : is) {
        if (holds(was, added.Key)) {
            continue;
        }
        TEntry& entry = FEntries[entryFor(added.Key, added.Spelling)];
        if (entry.Uses++ == 0) {
            ++FInUse;
        }
        vote(entry.Display, entry.Vote, added.Spelling);
    }
}

QStringList TKeywordIndex::Suggest(QStringView typed, int limit) const {
    const QString prefix = trimmedEntry(typed).toString().toLower();
    if (prefix.isEmpty() || limit <= 0) {
        return {};
    }
    const auto moreUsedFirst = [this](int a, int b) {
        if (FEntries[a].Uses != FEntries[b].Uses) {
            return FEntries[a].Uses > FEntries[b].Uses;
        }
        return FEntries[a].Key < FEntries[b].Key;
    };
    const auto best = [&](std::vector<int>& found, std::size_t count) {
        count = std::min(count, found.size());
        std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                          found.end(), moreUsedFirst);
        found.resize(count);
    };

    std::vector<int> starting;
    for (auto at = std::lower_bound(
             FByKey.begin(), FByKey.end(), prefix,
             [&](int e, const QString& p) { return QStringView(FEntries[e].Key).compare(p) < 0; });
         at != FByKey.end() && FEntries[*at].Key.startsWith(prefix); ++at) {
        if (FEntries[*at].Uses > 0) {
            starting.push_back(*at);
        }
    }
    best(starting, static_cast<std::size_t>(limit));

    std::vector<int> later;
    if (starting.size() < static_cast<std::size_t>(limit)) {
        for (auto at = std::lower_bound(FWordStarts.begin(), FWordStarts.end(), prefix,
                                        [&](const TWordStart& s, const QString& p) {
                                            return wordAt(s).compare(p) < 0;
                                        });
             at != FWordStarts.end() && wordAt(*at).startsWith(prefix); ++at) {
            const TEntry& entry = FEntries[at->Entry];
            if (at->Offset > 0 && entry.Uses > 0 && !entry.Key.startsWith(prefix)) {
                later.push_back(at->Entry);
            }
        }
        std::sort(later.begin(), later.end());
        later.erase(std::unique(later.begin(), later.end()), later.end());
        best(later, static_cast<std::size_t>(limit) - starting.size());
    }

    QStringList suggestions;
    suggestions.reserve(static_cast<qsizetype>(starting.size() + later.size()));
    for (const int entry : starting) {
        suggestions.append(FEntries[entry].Display);
    }
    for (const int entry : later) {
        suggestions.append(FEntries[entry].Display);
    }
    return suggestions;
}

bool TKeywordIndex::Contains(QStringView word) const {
    const QString key = trimmedEntry(word).toString().toLower();
    if (key.isEmpty()) {
        return false;
    }
    if (Uses(key) > 0) {
        return true;
    }
    for (auto at = std::lower_bound(
             FWordStarts.begin(), FWordStarts.end(), key,
             [&](const TWordStart& s, const QString& k) { return wordAt(s).compare(k) < 0; });
         at != FWordStarts.end(); ++at) {
        const QStringView rest = wordAt(*at);
        if (!rest.startsWith(key)) {
            break;
        }
        const bool wholeWord = rest.size() == key.size() || !rest[key.size()].isLetterOrNumber();
        if (wholeWord && FEntries[at->Entry].Uses > 0) {
            return true;
        }
    }
    return false;
}

int TKeywordIndex::Uses(QStringView keyword) const {
    const int entry = FEntryOfKey.value(trimmedEntry(keyword).toString().toLower(), -1);
    return entry < 0 ? 0 : FEntries[entry].Uses;
}
