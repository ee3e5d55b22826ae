#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <vector>

// How often the photographer has used each keyword: per keyword, the number of pictures whose
// keyword list holds it. Letter case does not matter; each keyword keeps the spelling most of
// its pictures use. Answers the completion of a keyword being typed, and whether a word is one
// the photographer has used before.
class TKeywordIndex {
  public:
    // Reads the keywords of every row of an image information database, through its own
    // read-only connection. Stops early, with what it has read, once `cancel` is set. Throws
    // ESqliteError when the database cannot be read.
    static TKeywordIndex FromDatabase(const QString& fileName,
                                      const std::atomic<bool>* cancel = nullptr);

    // One picture's keyword list (entries separated by commas) changed from `before` to
    // `after`; a new picture has an empty `before`, a picture gone an empty `after`.
    void Change(QStringView before, QStringView after);
    void AddPicture(QStringView keywords) { Change({}, keywords); }

    // Keywords for the text typed: those that start with it, then those with a later word
    // that starts with it; within each, the most used first. At most `limit`.
    QStringList Suggest(QStringView typed, int limit = 10) const;
    // The word is a keyword used before, or one word of one.
    bool Contains(QStringView word) const;
    // How many pictures use the keyword; 0 for one not known.
    int Uses(QStringView keyword) const;
    // The number of keywords in use.
    int Size() const { return FInUse; }

  private:
    struct TEntry {
        // Those read from the database lie in FTexts.
        QString Key;  // lower case
        QString Display;
        int Vote = 0;  // for Display against the other spellings seen
    };
    struct TWordStart {
        int Entry;
        int Offset;
    };

    QStringView wordAt(const TWordStart& start) const;
    // The entry of a key, or -1.
    int entryOf(QStringView key) const;
    int entryFor(const QString& key, QStringView spelling);
    void addEntryToLookups(int entry);

    // The keys and spellings read from the database, one after another in two parts; never
    // changed, as the entries' texts refer to them.
    QString FTexts[2];
    std::vector<TEntry> FEntries;
    // Entries in the order of their keys, and each entry's place in it.
    std::vector<int> FByKey;
    std::vector<int> FRank;
    // Per entry, kept apart from the texts: a lookup reads many of these and few texts.
    std::vector<int> FUses;
    // Every word start of every key, in the order of the text from there on.
    std::vector<TWordStart> FWordStarts;
    int FInUse = 0;
};
