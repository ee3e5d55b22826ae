#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QActionGroup;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class TLineEditSpellMarks;
class TSettingsStore;
class TSpellChecker;
class TSpellHighlighter;

// The spell check of the description and the keywords: the checker, its underlines and
// context menus, and the "Spelling language" menu, whose choice is kept in the settings.
class TSpelling : public QObject {
  public:
    TSpelling(TSettingsStore& store, QLineEdit& description, QPlainTextEdit& keywords,
              QMenu& settingsMenu, QObject* parent);
    ~TSpelling() override;

    static const QString kObjectName;  // "Spelling", for finding it among the window's objects

    TSpellChecker& Checker() const { return *FChecker; }
    // Words known elsewhere (keywords used before) count as spelt right.
    void SetKnownWords(std::function<bool(const QString&)> known);
    const TLineEditSpellMarks& DescriptionMarks() const { return *FDescriptionMarks; }
    QMenu& LanguageMenu() const { return *FLanguageMenu; }

  private:
    void fillLanguageMenu();
    void chooseLanguage(const QString& name);
    // Checks both fields again after the checker changed.
    void refresh();

    TSettingsStore& FStore;
    QPointer<QPlainTextEdit> FKeywords;
    std::unique_ptr<TSpellChecker> FChecker;
    QMenu* FLanguageMenu = nullptr;
    QActionGroup* FLanguages = nullptr;
    TSpellHighlighter* FKeywordsHighlighter = nullptr;
    TLineEditSpellMarks* FDescriptionMarks = nullptr;
};
