/*
 * Loads and saves the main window's settings through TSettingsStore. A table of properties pairs
 * each entry name with a getter and a setter on a control. Load reads every property, using the
 * control's current value as the default, then JvRegAutoAfterLoad restores the toolbars, the
 * password and the folder dialog's start. Save writes every property, then the batch when asked,
 * the toolbars, the password and the folder, and throws EMessageError when the store cannot be
 * flushed. The password is kept in TPasswordVault; its plain options entry is emptied on each
 * save, and a keyring that does not answer is reported once in the status bar.
 */
#include "main_settings.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "password_vault.h"
#include "preview_un.h"
#include "status_panels.h"
#include "upload_page_un.h"

#include "message_error.h"
#include "settings_store_un.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QRadioButton>
#include <QToolBar>

#include <algorithm>

namespace {

const QString kOptions = QStringLiteral("Options");
const QString kPassword = QStringLiteral("Password");
const QString kAddFolderDirectory = QStringLiteral("AddFolderDirectory");
const QString kToolbars = QStringLiteral("Toolbars");
const QString kMenuToolbar = QStringLiteral("tbMainMenu");
const QString kTopDock = QStringLiteral("tbdTopDock");
// A toolbar section written with any other Rev is ignored on load.
constexpr int kToolbarRevision = 2000;

QString boolText(bool value) {
    // Booleans are stored as "1" and "0"; the setters treat any text other than "1" as false.
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Unchecks a radio button even in an exclusive group, where Qt would keep one checked.
void setRadioChecked(QRadioButton* button, bool checked) {
    if (checked) {
        button->setChecked(true);
        return;
    }
    QButtonGroup* group = button->group();
    const bool exclusive = group != nullptr && group->exclusive();
    if (exclusive) {
        group->setExclusive(false);
    }
    button->setChecked(false);
    if (exclusive) {
        group->setExclusive(true);
    }
}

}  // namespace

const QString TMainFormSettings::kSection = QStringLiteral("PTZevevUduduviMainForm");

TMainFormSettings::TMainFormSettings(const TParts& parts, TSettingsStore& store,
                                     TPasswordVault& vault)
    : FParts(parts), FStore(store), FVault(vault) {
    QRadioButton* next = parts.Metadata.rbSelectNextFile;
    QRadioButton* uncompleted = parts.Metadata.rbSelectNextUncompletedFile;
    QLineEdit* username = parts.Upload.ebUsername;
    QCheckBox* remember = parts.Upload.cbRememberPassword;
    TPreviewPanel* preview = &parts.Preview;
    // Makes the getter and setter pair for one radio button, so the two buttons share the same
    // conversion.
    const auto radio = [](QRadioButton* button) {
        return std::pair{[button] { return boolText(button->isChecked()); },
                         [button](const QString& text) { setRadioChecked(button, text == "1"); }};
    };
    const auto [nextGet, nextSet] = radio(next);
    const auto [uncompletedGet, uncompletedSet] = radio(uncompleted);
    // Entry names take the form control.property; the order here is the order of reading and
    // writing.
    FProperties = {
        {QStringLiteral("rbSelectNextFile.Checked"), TType::Boolean, nextGet, nextSet},
        {QStringLiteral("rbSelectNextUncompletedFile.Checked"), TType::Boolean, uncompletedGet,
         uncompletedSet},
        {QStringLiteral("ebUsername.Text"), TType::Text, [username] { return username->text(); },
         [username](const QString& text) { username->setText(text); }},
        {QStringLiteral("cbRememberPassword.Checked"), TType::Boolean,
         [remember] { return boolText(remember->isChecked()); },
         [remember](const QString& text) { remember->setChecked(text == "1"); }},
        {QStringLiteral("cbPreviewImages.Checked"), TType::Boolean,
         [preview] { return boolText(preview->PreviewEnabled()); },
         [preview](const QString& text) { preview->SetPreviewEnabled(text == "1"); }},
    };
    for (const TProperty& property : FProperties) {
        FStore.Props.append(property.Entry);
    }
    // Only checking the box tests the keyring; unchecking it changes nothing until Save clears the
    // vault.
    QObject::connect(remember, &QCheckBox::toggled, remember, [this](bool checked) {
        if (checked) {
            CheckPasswordCanBeRemembered();
        }
    });
}

void TMainFormSettings::Load() {
    for (const TProperty& property : FProperties) {
        // The control's current value is the default, so an entry that is missing leaves the
        // control as it is.
        const QString current = property.Get();
        if (property.Type == TType::Boolean) {
            // A value that is no whole number keeps the control as it is.
            property.Set(boolText(FStore.ReadBool(kSection, property.Entry, current == "1")));
        } else {
            property.Set(FStore.ReadString(kSection, property.Entry, current));
        }
    }
    // Runs after the properties, so the remember box already holds its loaded state.
    JvRegAutoAfterLoad();
}

void TMainFormSettings::JvRegAutoAfterLoad() {
    loadToolbars();
    // The password is filled in only when the loaded box says to remember it.
    if (FParts.Upload.cbRememberPassword->isChecked()) {
        std::optional<QString> password = FVault.Read();
        if (!password) {
            sayPasswordNotRemembered();
        }
        // A password left in clear text by an earlier version is taken once; the next save
        // moves it into the keyring and empties it here.
        if (!password || password->isEmpty()) {
            password = FStore.ReadString(kOptions, kPassword, QString());
        }
        FParts.Upload.ebPassword->setText(*password);
    }
    FParts.List.FolderDialogStart =
        FStore.ReadString(kOptions, kAddFolderDirectory, FParts.List.FolderDialogStart);
}

void TMainFormSettings::Save(bool writeBatch) {
    for (const TProperty& property : FProperties) {
        // Every property is written as text, booleans as "1" or "0".
        FStore.WriteString(kSection, property.Entry, property.Get());
    }
    // Everything is written before the single flush, so one failed flush covers every entry.
    JvRegAutoAfterSave(writeBatch);
    if (!FStore.Flush()) {
        throw EMessageError(QStringLiteral("Could not save property ") + FProperties.front().Entry +
                            QStringLiteral(": ") + FStore.IniFile +
                            QStringLiteral(" cannot be written"));
    }
}

void TMainFormSettings::JvRegAutoAfterSave(bool writeBatch) {
    if (writeBatch) {
        // The batch is saved before the toolbars and the password.
        FParts.List.SaveImageBatch();
    }
    saveToolbars();
    // Never in clear text: the plain value is emptied whatever the keyring does.
    FStore.WriteString(kOptions, kPassword, QString());
    if (FParts.Upload.cbRememberPassword->isChecked()) {
        // A failed write is reported once, like a failed read.
        if (!FVault.Write(FParts.Upload.ebPassword->text())) {
            sayPasswordNotRemembered();
        }
    } else {
        // Unchecking forgets the stored password at the next save.
        FVault.Clear();
    }
    FStore.WriteString(kOptions, kAddFolderDirectory, FParts.List.FolderDialogStart);
}

void TMainFormSettings::CheckPasswordCanBeRemembered() {
    if (!FVault.Read()) {
        sayPasswordNotRemembered();
    }
}

void TMainFormSettings::sayPasswordNotRemembered() {
    // Reported once per object, however many reads or writes fail.
    if (FPasswordWarningShown) {
        return;
    }
    FPasswordWarningShown = true;
    FParts.Status.SetPanel(2,
                           QStringLiteral("No keyring answers: the password cannot be remembered"));
}

void TMainFormSettings::loadToolbars() {
    // Without a toolbars section, the toolbars keep the layout they were built with.
    if (!FStore.SectionExists(kToolbars)) {
        return;
    }
    struct TPlace {
        QToolBar* toolbar;
        int row;
        int position;
    };
    std::vector<TPlace> places;
    for (QToolBar* toolbar : FParts.Window.findChildren<QToolBar*>()) {
        const QString section = kToolbars + QLatin1Char('/') + toolbar->objectName();
        // A toolbar with a missing or different Rev keeps its visibility and its place.
        if (FStore.ReadInteger(section, QStringLiteral("Rev"), 0) != kToolbarRevision) {
            continue;
        }
        // Visibility is applied even when the toolbar's place is then skipped.
        toolbar->setVisible(FStore.ReadBool(section, QStringLiteral("Visible"), true));
        const QString dock = FStore.ReadString(section, QStringLiteral("DockedTo"), QString());
        // The toolbars live in the top dock and cannot float: only a place there is taken.
        if (dock.compare(kTopDock, Qt::CaseInsensitive) != 0) {
            continue;
        }
        places.push_back({toolbar, FStore.ReadInteger(section, QStringLiteral("DockRow"), 0),
                          FStore.ReadInteger(section, QStringLiteral("DockPos"), 0)});
    }
    if (places.empty()) {
        return;
    }
    // Sorted by row, then position; stable_sort keeps the findChildren order for equal places.
    std::stable_sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) {
        return a.row != b.row ? a.row < b.row : a.position < b.position;
    });
    // The docks are laid out once, after all toolbars: rows in order, a break between rows.
    for (const TPlace& place : places) {
        // Every placed toolbar is taken out first, so the order of the addToolBar calls alone
        // decides the layout.
        FParts.Window.removeToolBarBreak(place.toolbar);
        FParts.Window.removeToolBar(place.toolbar);
    }
    // A break goes only between different rows: rows 1, 1, 2 give two toolbars, one break, then
    // the third.
    int row = places.front().row;
    for (const TPlace& place : places) {
        if (place.row != row) {
            FParts.Window.addToolBarBreak(Qt::TopToolBarArea);
            row = place.row;
        }
        FParts.Window.addToolBar(Qt::TopToolBarArea, place.toolbar);
        place.toolbar->show();
    }
}

void TMainFormSettings::saveToolbars() {
    // The float values are taken from the docked geometry; DockedTo and LastDock are always the
    // top dock.
    const auto write = [this](const QString& name, bool visible, int row, int position, int left,
                              int top, int right) {
        const QString section = kToolbars + QLatin1Char('/') + name;
        FStore.WriteInteger(section, QStringLiteral("Rev"), kToolbarRevision);
        FStore.WriteBool(section, QStringLiteral("Visible"), visible);
        FStore.WriteString(section, QStringLiteral("DockedTo"), kTopDock);
        FStore.WriteString(section, QStringLiteral("LastDock"), kTopDock);
        FStore.WriteInteger(section, QStringLiteral("DockRow"), row);
        FStore.WriteInteger(section, QStringLiteral("DockPos"), position);
        FStore.WriteInteger(section, QStringLiteral("FloatLeft"), left);
        FStore.WriteInteger(section, QStringLiteral("FloatTop"), top);
        FStore.WriteInteger(section, QStringLiteral("FloatRightX"), right);
    };
    // The menu bar has the first row to itself.
    write(kMenuToolbar, true, 0, 0, 0, 0, 0);
    QList<QToolBar*> toolbars = FParts.Window.findChildren<QToolBar*>();
    // Rows follow the toolbars' tops in the dock, positions their left edges.
    QList<int> rowTops;
    for (const QToolBar* toolbar : toolbars) {
        if (!rowTops.contains(toolbar->y())) {
            rowTops.append(toolbar->y());
        }
    }
    std::sort(rowTops.begin(), rowTops.end());
    for (const QToolBar* toolbar : toolbars) {
        const QRect frame = toolbar->geometry();
        // The left edge serves both as the dock position and as FloatLeft; hidden toolbars are
        // written too, with Visible false.
        write(toolbar->objectName(), !toolbar->isHidden(),
              static_cast<int>(rowTops.indexOf(toolbar->y())) + 1, frame.x(), frame.x(), frame.y(),
              frame.right());
    }
}
