#pragma once

#include "keyword_index.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QListView;
class QPlainTextEdit;
class QStringListModel;

// The keywords the photographer has used before: read from the image information database on
// a worker thread at start, then kept up to date with every save. Until the read is done it
// suggests nothing; a database that cannot be read leaves it so, without a word.
class TKeywordSuggestions : public QObject {
  public:
    explicit TKeywordSuggestions(QObject* parent = nullptr);
    // Stops a read still running and waits for it.
    ~TKeywordSuggestions() override;

    void Start(const QString& databaseFile);
    bool Ready() const { return FIndex.has_value(); }
    QStringList Suggest(const QString& typed) const;
    // A word used before, as a keyword or one word of one.
    bool Contains(const QString& word) const;
    // One picture's stored keywords changed; kept until the read is done when it is not yet.
    void KeywordsSaved(const QString& before, const QString& after);

    // The keyword lists of the pictures in the batch, asked once the read is done. Those
    // saved are counted by their rows already: of these, only keywords not known yet count.
    std::function<QStringList()> BatchKeywords;
    // The read is done: words it knows may have been taken for misspellings until now.
    std::function<void()> OnReady;

  private:
    void finished(TKeywordIndex index);
    void addBatchKeywords();

    std::optional<TKeywordIndex> FIndex;
    std::vector<std::pair<QString, QString>> FSavedMeanwhile;
    std::atomic<bool> FCancel{false};
    std::thread FRead;
};

// A list of suggestions under the line being typed in a keyword editor (one keyword a line).
// Tab or Enter puts the chosen one in place of the line, Escape closes the list; the focus
// stays in the editor all along.
class TKeywordCompleter : public QObject {
  public:
    using TSuggest = std::function<QStringList(const QString& typed)>;

    // Lives as long as the editor.
    TKeywordCompleter(QPlainTextEdit& editor, TSuggest suggest);

    QListView* Popup() const { return FPopup; }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void refresh();
    void take(int row);
    void hidePopup();

    QPlainTextEdit& FEditor;
    TSuggest FSuggest;
    QListView* FPopup;
    QStringListModel* FModel;
    int FLine = -1;
    bool FTaking = false;
};
