#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QMainWindow;
class TBatchList;
class TMetadataPanel;
class TPasswordVault;
class TPreviewPanel;
class TSettingsStore;
class TStatusPanels;
class TUploadPage;

// What the main window keeps between runs: five of its controls, the remembered password, the
// add-folder start folder and the toolbar layout.
class TMainFormSettings {
  public:
    struct TParts {
        QMainWindow& Window;
        TBatchList& List;
        TMetadataPanel& Metadata;
        TPreviewPanel& Preview;
        TUploadPage& Upload;
        TStatusPanels& Status;
    };

    TMainFormSettings(const TParts& parts, TSettingsStore& store, TPasswordVault& vault);

    // Reads every property entry, then the after-load steps. Throws EMessageError
    // ("Could not load property: ...") when an entry cannot be read; the rest is then skipped.
    void Load();
    // Writes every property entry, then the after-save steps (the batch file only when
    // writeBatch). Throws EMessageError ("Could not save property ...") when the settings
    // cannot be written.
    void Save(bool writeBatch);

    // Says once that the password cannot be remembered, when no keyring answers.
    void CheckPasswordCanBeRemembered();

    static const QString kSection;  // "PTZevevUduduviMainForm"

  private:
    enum class TType { Boolean, Text };
    struct TProperty {
        QString Entry;
        TType Type;
        std::function<QString()> Get;
        std::function<void(const QString&)> Set;
    };

    void JvRegAutoAfterLoad();
    void JvRegAutoAfterSave(bool writeBatch);
    void loadToolbars();
    void saveToolbars();
    void sayPasswordNotRemembered();

    TParts FParts;
    TSettingsStore& FStore;
    TPasswordVault& FVault;
    std::vector<TProperty> FProperties;
    bool FPasswordWarningShown = false;
};
