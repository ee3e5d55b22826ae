#pragma once

#include "spell_words.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <functional>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class TSpellChecker;

// The red wavy underline of a word the checker does not know.
QTextCharFormat SpellErrorFormat();

// Underlines the unknown words of a text editor, one block at a time as it changes. In keyword
// lines a whole keyword known to the checker's extra words is not looked into.
class TSpellHighlighter : public QSyntaxHighlighter {
  public:
    TSpellHighlighter(QPlainTextEdit& editor, TSpellChecker& checker, bool keywordLines,
                      QObject* parent);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    TSpellChecker& FChecker;
    bool FKeywordLines;
    QTextCharFormat FFormat;
};

// The same for a line edit, where a syntax highlighter has no document to work on: the words
// are checked when the text changes, and the underlines painted over the field as it paints.
class TLineEditSpellMarks : public QObject {
  public:
    TLineEditSpellMarks(QLineEdit& edit, TSpellChecker& checker, QObject* parent);

    // Checks the text again (the dictionary or the known words changed).
    void Refresh();
    // The unknown words of the text as it is.
    const QList<TSpellWord>& Marks() const { return FMarks; }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintMarks();

    // The field by identity, for events that come while it is being destroyed.
    QObject* FTarget;
    QPointer<QLineEdit> FEdit;
    TSpellChecker& FChecker;
    QList<TSpellWord> FMarks;
};

// Puts the suggestions for an unknown word, "Add to dictionary" and "Ignore" at the top of a
// field's context menu; they stay out when the word is known. changed runs after the checker
// learnt a word.
class TSpellContextMenus : public QObject {
  public:
    TSpellContextMenus(TSpellChecker& checker, std::function<void()> changed, QObject* parent);

    void Watch(QLineEdit& edit);
    void Watch(QPlainTextEdit& editor);

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Adds the entries for the word to the menu; false when the word is known.
    bool addEntries(QMenu& menu, const QString& word,
                    const std::function<void(const QString&)>& replace);

    TSpellChecker& FChecker;
    std::function<void()> FChanged;
    // The fields by the object their menu events come to, which may be in its destruction.
    QHash<QObject*, QPointer<QLineEdit>> FLineEdits;
    QHash<QObject*, QPointer<QPlainTextEdit>> FEditors;
};
