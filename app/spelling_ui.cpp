/*
 * Builds the spell checker on the word file in the program's folder and picks its dictionary from
 * the settings, or from the locale when none was chosen. It then attaches the keyword highlighter,
 * the description's underlines and the context menus of both fields, and fills the language
 * submenu. Choosing a language, learning a word and setting the known words all end in refresh,
 * which checks both fields again.
 */
#include "spelling_ui.h"

#include "misc_fn_un.h"
#include "settings_store_un.h"
#include "spell_checker.h"
#include "spell_highlight.h"

#include <QActionGroup>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>

namespace {

const QString kOptions = QStringLiteral("Options");
const QString kSpellingLanguage = QStringLiteral("SpellingLanguage");
const QString kUserWords = QStringLiteral("spelling_words.txt");

}  // namespace

const QString TSpelling::kObjectName = QStringLiteral("Spelling");

TSpelling::TSpelling(TSettingsStore& store, QLineEdit& description, QPlainTextEdit& keywords,
                     QMenu& settingsMenu, QObject* parent)
    : QObject(parent),
      FStore(store),
      FKeywords(&keywords),
      FChecker(std::make_unique<TSpellChecker>(SpellingDictionaryFolder(),
                                               AppFolderFileName(kUserWords))) {
    setObjectName(kObjectName);
    const QStringList installed = FChecker->Dictionaries();
    QString language = TSpellChecker::DefaultDictionary(installed, QLocale().name());
    // ValueExists tells a never-made choice, which gets the default, apart from a saved "None",
    // which is an empty string.
    if (FStore.ValueExists(kOptions, kSpellingLanguage)) {
        // "None" is kept as an empty name; a dictionary since removed gives way to the default.
        const QString chosen = FStore.ReadString(kOptions, kSpellingLanguage, QString());
        if (chosen.isEmpty() || installed.contains(chosen)) {
            language = chosen;
        }
    }
    // The result is not checked; a failed load leaves checking off, and the menu then shows "None"
    // checked.
    FChecker->SetLanguage(language);

    FKeywordsHighlighter = new TSpellHighlighter(keywords, *FChecker, true, this);
    FDescriptionMarks = new TLineEditSpellMarks(description, *FChecker, this);
    auto* menus = new TSpellContextMenus(
        *FChecker, [this] { refresh(); }, this);
    menus->Watch(description);
    menus->Watch(keywords);

    FLanguageMenu = settingsMenu.addMenu(QStringLiteral("Spelling &language"));
    fillLanguageMenu();
}

TSpelling::~TSpelling() = default;

void TSpelling::SetKnownWords(std::function<bool(const QString&)> known) {
    FChecker->KnownWords = std::move(known);
    refresh();
}

void TSpelling::fillLanguageMenu() {
    const QStringList installed = FChecker->Dictionaries();
    if (installed.isEmpty()) {
        FLanguageMenu->addAction(QStringLiteral("No dictionaries installed"))->setEnabled(false);
        return;
    }
    // The exclusive group keeps exactly one entry checked; "None" carries an empty name and
    // matches an empty Language().
    FLanguages = new QActionGroup(FLanguageMenu);
    FLanguages->setExclusive(true);
    const auto add = [this](const QString& text, const QString& name) {
        QAction* action = FLanguageMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == FChecker->Language());
        action->setActionGroup(FLanguages);
        connect(action, &QAction::triggered, this, [this, name] { chooseLanguage(name); });
    };
    for (const QString& name : installed) {
        add(name, name);
    }
    FLanguageMenu->addSeparator();
    add(QStringLiteral("None"), QString());
}

void TSpelling::chooseLanguage(const QString& name) {
    FChecker->SetLanguage(name);
    // Language() is saved rather than the name chosen, so a dictionary that fails to load is
    // stored as "None" and is not tried again at the next start.
    FStore.WriteString(kOptions, kSpellingLanguage, FChecker->Language());
    FStore.Flush();
    refresh();
}

void TSpelling::refresh() {
    // The QPointer is null once the editor is gone, and then only the description is checked
    // again.
    if (FKeywords) {
        // Checking again only changes the underlines, yet the document would report its
        // contents changed, which the panel takes for an edit of the picture's keywords.
        const QSignalBlocker quiet(FKeywords->document());
        FKeywordsHighlighter->rehighlight();
        FKeywords->viewport()->update();
    }
    FDescriptionMarks->Refresh();
}
