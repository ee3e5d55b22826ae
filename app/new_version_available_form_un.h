#pragma once

#include "pt_uploader_un.h"

#include <QDialog>

#include <exception>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TSettingsStore;

// Offers a newer client: what is new, "Download now", or "Cancel" with a reminder after some
// days or none for this version. It remembers the reminder choice in its own settings store
// on the given ini file: loaded when it is created, saved when it is destroyed.
class TPTZevevUduduviNewVersionForm : public QDialog, public TNewVersionDialog {
  public:
    using TLoadErrorEvent = std::function<void(const std::exception& error)>;

    // A value that cannot be loaded stops the loading (the remaining controls keep their
    // designed state) and goes to onLoadError as "Could not load property: " and the reason.
    explicit TPTZevevUduduviNewVersionForm(const QString& iniFile, QWidget* parent = nullptr,
                                           const TLoadErrorEvent& onLoadError = {});
    ~TPTZevevUduduviNewVersionForm() override;

    void SetNewFeatures(const QStringList& lines) override;
    bool ShowModal() override;
    bool RemindAgain() const override;
    int RemindDays() const override;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* moNewFeatures = nullptr;
    QLabel* Label3 = nullptr;
    QCheckBox* cbRemindAgain = nullptr;
    QSpinBox* seRemindDays = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

  private:
    void loadSettings(const TLoadErrorEvent& onLoadError);
    void saveSettings();

    std::unique_ptr<TSettingsStore> FStorage;
};

// The engine's new-version dialogs: a new form on the settings in iniFile for every showing.
TPTUploader::TNewVersionDialogFactory NewVersionFormFactory(
    const QString& iniFile, QWidget* parent,
    const TPTZevevUduduviNewVersionForm::TLoadErrorEvent& onLoadError);
