// What the main window keeps between runs.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "preview_un.h"
#include "status_panels.h"
#include "upload_page_un.h"

#include "settings_store_un.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>

namespace {

// Window controls are stored in this section under keys of the form "control.property", as the
// checks below read them.
const QString kForm = QStringLiteral("PTZevevUduduviMainForm");

// Writes settings as an earlier run (or an earlier version) left them.
void store(const WindowFixture& fixture, const QString& section, const QString& name,
           const QString& value) {
    // Called before the first open to seed a run's settings, or between close and open so that the
    // next open reads the value.
    TSettingsStore settings(fixture.settingsFile());
    settings.WriteString(section, name, value);
}

QString stored(const WindowFixture& fixture, const QString& section, const QString& name) {
    // The default "-" can't be mistaken for a real value, so comparing with "" passes only when an
    // empty string is read back rather than this default.
    return TSettingsStore(fixture.settingsFile()).ReadString(section, name, QStringLiteral("-"));
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

  private slots:
    void firstRunKeepsTheDesignedStates();
    void controlsComeBackAfterARestart();
    void rememberedPassword_data();
    void rememberedPassword();
    void uncheckingRememberClearsTheKeyring();
    void plainPasswordOfAnEarlierVersionMovesIntoTheKeyring();
    void anUnreachableKeyringIsSaidOnceAndNothingIsWrittenInClear();
    void afterUpdateRadioPairs_data();
    void afterUpdateRadioPairs();
    void toolbarPlacesComeBack();
};

// With no settings file, the designed states hold. vault.reads is 0 because the keyring is not
// consulted while remember is off, and no box is shown.
void SettingsTest::firstRunKeepsTheDesignedStates() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QVERIFY(form.MetadataPanel().rbSelectNextUncompletedFile->isChecked());
    QVERIFY(!form.MetadataPanel().rbSelectNextFile->isChecked());
    QVERIFY(form.PreviewPanel().PreviewEnabled());
    QVERIFY(!form.UploadPage().cbRememberPassword->isChecked());
    QVERIFY(form.UploadPage().ebPassword->text().isEmpty());
    QVERIFY(form.BatchList().FolderDialogStart.isEmpty());
    QCOMPARE(fixture.vault.reads, 0);
    QVERIFY(fixture.boxes.asked.isEmpty());
}

void SettingsTest::controlsComeBackAfterARestart() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // The first radio button of the pair is switched. Both buttons are then stored separately at
    // close, as "1" and "0".
    fixture.form().MetadataPanel().rbSelectNextFile->click();
    fixture.form().PreviewPanel().SetPreviewEnabled(false);
    fixture.form().UploadPage().ebUsername->setText(QStringLiteral("ann"));
    // The folder start isn't checked in the file, only restored after the restart.
    fixture.form().BatchList().FolderDialogStart = fixture.filePath(QStringLiteral("shoot"));
    QVERIFY(fixture.close());
    QCOMPARE(stored(fixture, kForm, QStringLiteral("rbSelectNextFile.Checked")), "1");
    QCOMPARE(stored(fixture, kForm, QStringLiteral("rbSelectNextUncompletedFile.Checked")), "0");
    QCOMPARE(stored(fixture, kForm, QStringLiteral("ebUsername.Text")), "ann");
    QCOMPARE(stored(fixture, kForm, QStringLiteral("cbPreviewImages.Checked")), "0");

    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QVERIFY(form.MetadataPanel().rbSelectNextFile->isChecked());
    QVERIFY(!form.PreviewPanel().PreviewEnabled());
    QCOMPARE(form.UploadPage().ebUsername->text(), QStringLiteral("ann"));
    QCOMPARE(form.BatchList().FolderDialogStart, fixture.filePath(QStringLiteral("shoot")));

    // A value that is no number keeps the designed state.
    QVERIFY(fixture.close());
    // "yes" isn't a number, so the preview comes back checked as designed, even though the last
    // run saved "0".
    store(fixture, kForm, QStringLiteral("cbPreviewImages.Checked"), QStringLiteral("yes"));
    QVERIFY(fixture.open());
    QVERIFY(fixture.form().PreviewPanel().PreviewEnabled());
}

void SettingsTest::rememberedPassword_data() {
    QTest::addColumn<QString>("remember");
    QTest::addColumn<QString>("shown");
    // With "1" the field shows the keyring's value. With "0" the field stays empty although the
    // keyring holds a password.
    QTest::newRow("remembered") << "1"
                                << "s3cret";
    QTest::newRow("not remembered") << "0"
                                    << "";
}

void SettingsTest::rememberedPassword() {
    QFETCH(QString, remember);
    QFETCH(QString, shown);
    WindowFixture fixture;
    fixture.vault.stored = QStringLiteral("s3cret");
    store(fixture, kForm, QStringLiteral("cbRememberPassword.Checked"), remember);
    QVERIFY(fixture.open());
    QCOMPARE(fixture.form().UploadPage().ebPassword->text(), shown);
    QVERIFY(fixture.close());
    // In both rows Options/Password is written empty, so the password never lands in the settings
    // file.
    QCOMPARE(stored(fixture, QStringLiteral("Options"), QStringLiteral("Password")), "");
    // The keyring keeps the password only in the remembered row. With "0" it is cleared at close.
    QCOMPARE(fixture.vault.stored.has_value(), remember == QLatin1String("1"));
}

void SettingsTest::uncheckingRememberClearsTheKeyring() {
    WindowFixture fixture;
    fixture.vault.stored = QStringLiteral("s3cret");
    store(fixture, kForm, QStringLiteral("cbRememberPassword.Checked"), QStringLiteral("1"));
    QVERIFY(fixture.open());
    fixture.form().UploadPage().cbRememberPassword->click();
    QVERIFY(fixture.close());
    QVERIFY(!fixture.vault.stored.has_value());

    // Checked again, the password typed is what the keyring keeps.
    QVERIFY(fixture.open());
    // Checking the box again and typing a new value must replace the keyring entry with that
    // value, while the plain key stays empty.
    fixture.form().UploadPage().cbRememberPassword->click();
    fixture.form().UploadPage().ebPassword->setText(QStringLiteral("n3w"));
    QVERIFY(fixture.close());
    QCOMPARE(fixture.vault.stored, std::optional<QString>(QStringLiteral("n3w")));
    QCOMPARE(stored(fixture, QStringLiteral("Options"), QStringLiteral("Password")), "");
}

void SettingsTest::plainPasswordOfAnEarlierVersionMovesIntoTheKeyring() {
    WindowFixture fixture;
    // A plain password under Options/Password, as an earlier version wrote it, is shown at open.
    // At close it moves into the keyring and the plain key is emptied.
    store(fixture, kForm, QStringLiteral("cbRememberPassword.Checked"), QStringLiteral("1"));
    store(fixture, QStringLiteral("Options"), QStringLiteral("Password"), QStringLiteral("old"));
    QVERIFY(fixture.open());
    QCOMPARE(fixture.form().UploadPage().ebPassword->text(), QStringLiteral("old"));
    QVERIFY(fixture.close());
    QCOMPARE(stored(fixture, QStringLiteral("Options"), QStringLiteral("Password")), "");
    QCOMPARE(fixture.vault.stored, std::optional<QString>(QStringLiteral("old")));
}

void SettingsTest::anUnreachableKeyringIsSaidOnceAndNothingIsWrittenInClear() {
    WindowFixture fixture;
    fixture.vault.reachable = false;
    store(fixture, kForm, QStringLiteral("cbRememberPassword.Checked"), QStringLiteral("1"));
    QVERIFY(fixture.open());
    // Status panel 2 carries the unreachable-keyring message after the open.
    const QString said = fixture.statusPanel(2);
    QVERIFY2(said.contains(QStringLiteral("password cannot be remembered")), qPrintable(said));
    // The panel is cleared so that a repeated message would show up.
    fixture.form().StatusPanels().SetPanel(2, QString());
    fixture.form().UploadPage().ebPassword->setText(QStringLiteral("typed"));
    // The two clicks turn remember off and then on again, ending checked as at start. Neither
    // click may repeat the message.
    fixture.form().UploadPage().cbRememberPassword->click();
    fixture.form().UploadPage().cbRememberPassword->click();
    QCOMPARE(fixture.statusPanel(2), QString());  // once is enough
    QVERIFY(fixture.close());
    QCOMPARE(stored(fixture, QStringLiteral("Options"), QStringLiteral("Password")), "");
    QFile file(fixture.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is searched, not just the Options/Password key, so no other key may hold the
    // typed text either.
    QVERIFY(!file.readAll().contains("typed"));
    QVERIFY(fixture.boxes.asked.isEmpty());
}

void SettingsTest::afterUpdateRadioPairs_data() {
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("uncompleted");
    QTest::addColumn<bool>("nextChecked");
    QTest::addColumn<bool>("uncompletedChecked");
    QTest::newRow("next image") << "1"
                                << "0" << true << false;
    QTest::newRow("next uncompleted") << "0"
                                      << "1" << false << true;
    // With both values "0" neither radio button is checked. The designed check on the uncompleted
    // option is not put back.
    QTest::newRow("neither") << "0"
                             << "0" << false << false;
}

void SettingsTest::afterUpdateRadioPairs() {
    QFETCH(QString, next);
    QFETCH(QString, uncompleted);
    QFETCH(bool, nextChecked);
    QFETCH(bool, uncompletedChecked);
    WindowFixture fixture;
    store(fixture, kForm, QStringLiteral("rbSelectNextFile.Checked"), next);
    store(fixture, kForm, QStringLiteral("rbSelectNextUncompletedFile.Checked"), uncompleted);
    QVERIFY(fixture.open());
    QCOMPARE(fixture.form().MetadataPanel().rbSelectNextFile->isChecked(), nextChecked);
    QCOMPARE(fixture.form().MetadataPanel().rbSelectNextUncompletedFile->isChecked(),
             uncompletedChecked);
}

void SettingsTest::toolbarPlacesComeBack() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    QVERIFY(fixture.close());
    // A first close writes Rev "2000" and the top dock for each toolbar. By design, Manage Files
    // and Upload share one dock row.
    for (const char* name : {"tbMainMenu", "tbManageFiles", "tbUploadActions"}) {
        const QString section = QStringLiteral("Toolbars/") + QString::fromLatin1(name);
        QCOMPARE(stored(fixture, section, QStringLiteral("Rev")), "2000");
        QCOMPARE(stored(fixture, section, QStringLiteral("DockedTo")), "tbdTopDock");
    }
    QCOMPARE(stored(fixture, "Toolbars/tbManageFiles", "DockRow"),
             stored(fixture, "Toolbars/tbUploadActions", "DockRow"));

    // The user dragged the Upload toolbar to a row of its own, below the other.
    store(fixture, "Toolbars/tbUploadActions", "DockRow", "2");
    store(fixture, "Toolbars/tbUploadActions", "DockPos", "0");
    // A toolbar of another layout revision keeps its designed place.
    QVERIFY(fixture.open());
    QToolBar* images = fixture.form().findChild<QToolBar*>(QStringLiteral("tbManageFiles"));
    QToolBar* upload = fixture.form().findChild<QToolBar*>(QStringLiteral("tbUploadActions"));
    QVERIFY(images && upload);
    // QTRY retries until the layout has settled, which may take further events. The upload toolbar
    // must end up below the other one.
    QTRY_VERIFY(upload->y() > images->y());
    QVERIFY(fixture.close());
    // The moved place is written back at close, keeping the upload toolbar's row after the
    // other's.
    QVERIFY(stored(fixture, "Toolbars/tbUploadActions", "DockRow").toInt() >
            stored(fixture, "Toolbars/tbManageFiles", "DockRow").toInt());
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
