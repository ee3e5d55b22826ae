#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QMenu;
class QSpinBox;
class QDialogButtonBox;
class QGroupBox;
class QRadioButton;
class QVBoxLayout;
class TKeywordTools;
class TMetadataPanel;
class TPreviewPanel;
class TUploadPage;

// Where the window keeps the settings the dialog edits: the dialog has no copy of its own.
struct TOptionsTargets {
    TMetadataPanel& Metadata;
    TPreviewPanel& Preview;
    TUploadPage& Upload;
    // The Settings menu's language choices: one checkable action each.
    QMenu& SpellingLanguages;
    TKeywordTools& Checks;
    QString UserRulesFile;
};

// Settings > Options...: the settings that also have a control of their own in the window. It
// shows their current values when it opens and, on OK, sets the window's controls to what was
// changed, as the user's clicks there would; Cancel leaves everything as it was. The controls
// are what the settings file keeps, so the choices are saved with the others.
class TOptionsDialog : public QDialog {
  public:
    TOptionsDialog(const TOptionsTargets& targets, QWidget* parent);

    // "After update:"
    QRadioButton* rbSelectNextFile = nullptr;
    QRadioButton* rbSelectNextUncompletedFile = nullptr;
    QCheckBox* cbPreviewImages = nullptr;
    QCheckBox* cbRememberPassword = nullptr;
    QComboBox* cbSpellingLanguage = nullptr;
    // The agency rules the pictures are checked by before an upload.
    QSpinBox* seMinKeywords = nullptr;
    QSpinBox* seMaxKeywords = nullptr;
    QSpinBox* seMaxKeywordBytes = nullptr;
    QSpinBox* seMinDescriptionWords = nullptr;
    QSpinBox* seMaxDescriptionChars = nullptr;
    QDoubleSpinBox* seMinMegapixels = nullptr;
    QDoubleSpinBox* seMaxFileMegabytes = nullptr;
    QAbstractButton* bbUsualRules = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    void accept() override;

  private:
    void addSpelling(QMenu& languages);
    void addChecks(TKeywordTools& checks, const QString& userFile);
    // A titled group of settings, in the dialog's column. A new kind of setting gets its own
    // section: its controls go into the section's layout, and an addStore writes each back.
    QVBoxLayout* addSection(const QString& title, int column = 0);
    // store runs on OK, in the order added.
    void addStore(std::function<void()> store);
    // A setting shown checked or not by a control of the dialog, which holds the window's
    // value by now: on OK, set gets the new value if the user changed it. What the user left
    // alone is not written, even if the window changed it meanwhile.
    void addChoice(QAbstractButton* shown, std::function<void(bool)> set);

    QVBoxLayout* FColumns[2] = {};
    std::vector<std::function<void()>> FStores;
};
