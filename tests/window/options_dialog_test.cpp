// Settings > Options...: the dialog over the window's own settings controls.

#include "window_fixture.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "options_dialog.h"
#include "preview_un.h"
#include "upload_page_un.h"

#include "pt_uploader_un.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace {

// One setting as the window and the dialog show it.
struct Setting {
    std::function<bool(TPTZevevUduduviMainForm&)> inWindow;
    std::function<bool(TOptionsDialog&)> inDialog;
    // Clicks the dialog's control so that it shows the other value.
    std::function<void(TOptionsDialog&)> flip;
    // The same in the window.
    std::function<void(TPTZevevUduduviMainForm&)> flipInWindow;
};

Setting setting(const QString& name) {
    // For the after-update pair the value is whether rbSelectNextFile is checked. Flipping clicks
    // whichever radio button of the pair is unchecked, because clicking an already checked radio
    // button would leave the pair as it was.
    if (name == QLatin1String("after update")) {
        return {[](TPTZevevUduduviMainForm& form) {
                    return form.MetadataPanel().rbSelectNextFile->isChecked();
                },
                [](TOptionsDialog& dialog) { return dialog.rbSelectNextFile->isChecked(); },
                [](TOptionsDialog& dialog) {
                    (dialog.rbSelectNextFile->isChecked() ? dialog.rbSelectNextUncompletedFile
                                                          : dialog.rbSelectNextFile)
                        ->click();
                },
                [](TPTZevevUduduviMainForm& form) {
                    // This is the same flip as the dialog's, applied to the metadata panel's own
                    // pair of radio buttons.
                    TMetadataPanel& panel = form.MetadataPanel();
                    (panel.rbSelectNextFile->isChecked() ? panel.rbSelectNextUncompletedFile
                                                         : panel.rbSelectNextFile)
                        ->click();
                }};
    }
    // The window's preview value is read through PreviewEnabled but flipped by clicking the
    // panel's check box, so the window's own click handling is what changes it.
    if (name == QLatin1String("preview")) {
        return {
            [](TPTZevevUduduviMainForm& form) { return form.PreviewPanel().PreviewEnabled(); },
            [](TOptionsDialog& dialog) { return dialog.cbPreviewImages->isChecked(); },
            [](TOptionsDialog& dialog) { dialog.cbPreviewImages->click(); },
            [](TPTZevevUduduviMainForm& form) { form.PreviewPanel().PreviewCheckBox().click(); }};
    }
    // Any name other than "after update" and "preview" falls through to the remember-password
    // setting, so the "remember" row gets this one.
    return {[](TPTZevevUduduviMainForm& form) {
                return form.UploadPage().cbRememberPassword->isChecked();
            },
            [](TOptionsDialog& dialog) { return dialog.cbRememberPassword->isChecked(); },
            [](TOptionsDialog& dialog) { dialog.cbRememberPassword->click(); },
            [](TPTZevevUduduviMainForm& form) { form.UploadPage().cbRememberPassword->click(); }};
}

// Opens the dialog with the command and runs work on it while it is open; work ends it. False
// when no dialog opened.
bool withOptions(WindowFixture& fixture, const std::function<void(TOptionsDialog&)>& work,
                 bool byKey = false) {
    // This is set only inside the timer's slot, which must run before this function returns for
    // the result to be true.
    bool opened = false;
    // Dies with this call: a command that opened nothing leaves no late work behind.
    QTimer opener;
    // The zero-delay timer can fire only while an event loop spins before this function returns,
    // such as the loop of a modal dialog opened by the command. The timer dies at return, so a
    // command that opened nothing leaves opened false.
    opener.setSingleShot(true);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        // Any other modal widget, or none at all, casts to null and the slot does nothing.
        // refusedWhileAFileIsTransferred relies on this.
        auto* dialog = dynamic_cast<TOptionsDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        opened = true;
        work(*dialog);
        // work was to end it; a dialog left open would hold the test.
        if (dialog->isVisible()) {
            // Closing the dialog here lets the command return. This also covers a QVERIFY failing
            // inside work, which returns from the lambda with the dialog still shown.
            dialog->reject();
        }
    });
    opener.start(0);
    if (byKey) {
        // Ctrl+O is sent to the batch list's view, which must hold keyboard focus first. If focus
        // can't be taken, false is returned and no key is sent.
        QWidget& list = fixture.form().BatchList().View();
        if (!fixture.focusForKeys(list)) {
            return false;
        }
        QTest::keyClick(&list, Qt::Key_O, Qt::ControlModifier);
    } else {
        fixture.form().Commands().ShowOptionsAction->trigger();
    }
    return opened;
}

// The dialog's standard buttons are clicked, so its own accept and reject handling runs, as it
// would for a user.
void pressOk(TOptionsDialog& dialog) {
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
}

void pressCancel(TOptionsDialog& dialog) {
    dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
}

}  // namespace

class OptionsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void eachSettingRoundTrips_data();
    void eachSettingRoundTrips();
    void cancelChangesNothing();
    void forgettingThePasswordClearsTheKeyring();
    void everyControlHasAName();
    void refusedWhileAFileIsTransferred();
};

void OptionsDialogTest::eachSettingRoundTrips_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("After update: next image") << "after update";
    QTest::newRow("preview off") << "preview";
    QTest::newRow("remember password on") << "remember";
}

// The test follows one setting through three steps: a change in the dialog, a restart, and a
// change made in the window.
void OptionsDialogTest::eachSettingRoundTrips() {
    QFETCH(QString, name);
    const Setting s = setting(name);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // This is the state of a fresh fixture, before any saved settings. Every later check is stated
    // relative to it.
    const bool designed = s.inWindow(fixture.form());

    // The dialog shows the window's value, and OK sets the window's control; Ctrl+O opens it.
    bool shown = !designed;
    QVERIFY(withOptions(
        fixture,
        [&](TOptionsDialog& dialog) {
            shown = s.inDialog(dialog);
            s.flip(dialog);
            pressOk(dialog);
        },
        true));
    QCOMPARE(shown, designed);
    // For example, with preview designed on, the dialog shows true, the flip unchecks it, and OK
    // leaves the window showing false.
    QCOMPARE(s.inWindow(fixture.form()), !designed);

    // Kept across a restart, where the dialog shows it again.
    QVERIFY(fixture.close());
    QVERIFY(fixture.open());
    QCOMPARE(s.inWindow(fixture.form()), !designed);
    // Cancel is pressed here so that only the shown value is tested, not a write.
    QVERIFY(withOptions(fixture, [&](TOptionsDialog& dialog) {
        shown = s.inDialog(dialog);
        pressCancel(dialog);
    }));
    QCOMPARE(shown, !designed);

    // A change made in the window itself is what the dialog shows next; OK with nothing
    // changed keeps it.
    s.flipInWindow(fixture.form());
    // The window is back at its designed value while the dialog last showed the flipped one. The
    // dialog must therefore read the window's control afresh each time it opens.
    QCOMPARE(s.inWindow(fixture.form()), designed);
    QVERIFY(withOptions(fixture, [&](TOptionsDialog& dialog) {
        shown = s.inDialog(dialog);
        // OK must not write back a stale dialog value. The window has to stay at designed.
        pressOk(dialog);
    }));
    QCOMPARE(shown, designed);
    QCOMPARE(s.inWindow(fixture.form()), designed);
}

void OptionsDialogTest::cancelChangesNothing() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // These names must match the ones setting() tests for. names[i] and before[i] are paired by
    // index.
    const QStringList names{"after update", "preview", "remember"};
    QList<bool> before;
    for (const QString& name : names) {
        before.append(setting(name).inWindow(fixture.form()));
    }
    QVERIFY(withOptions(fixture, [&](TOptionsDialog& dialog) {
        for (const QString& name : names) {
            // All three settings are changed before Cancel, so no single one can slip through.
            setting(name).flip(dialog);
        }
        pressCancel(dialog);
    }));
    // Escape cancels as well.
    QVERIFY(withOptions(fixture, [&](TOptionsDialog& dialog) {
        for (const QString& name : names) {
            setting(name).flip(dialog);
        }
        // Escape is sent to the dialog itself, which QDialog treats as a reject.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }));
    // The checks run after both cancels, first in the open window and then after a restart, so
    // nothing was saved either.
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(setting(names[i]).inWindow(fixture.form()), before[i]);
    }
    QVERIFY(fixture.close());
    QVERIFY(fixture.open());
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(setting(names[i]).inWindow(fixture.form()), before[i]);
    }
}

void OptionsDialogTest::forgettingThePasswordClearsTheKeyring() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // The password is kept in the keyring at close only while this box is checked. vault.stored is
    // what the fixture's keyring holds.
    fixture.form().UploadPage().cbRememberPassword->click();
    fixture.form().UploadPage().ebPassword->setText(QStringLiteral("secret"));
    QVERIFY(fixture.close());
    QCOMPARE(fixture.vault.stored, std::optional<QString>(QStringLiteral("secret")));

    QVERIFY(fixture.open());
    // After a restart the field is filled back from the keyring.
    QCOMPARE(fixture.form().UploadPage().ebPassword->text(), QStringLiteral("secret"));
    QVERIFY(withOptions(fixture, [](TOptionsDialog& dialog) {
        dialog.cbRememberPassword->click();
        pressOk(dialog);
    }));
    // Unchecking in the dialog and pressing OK must uncheck the window's box. Then the close
    // clears the keyring, so the next open shows an empty field.
    QVERIFY(!fixture.form().UploadPage().cbRememberPassword->isChecked());
    QVERIFY(fixture.close());
    QVERIFY(!fixture.vault.stored.has_value());
    QVERIFY(fixture.open());
    QVERIFY(fixture.form().UploadPage().ebPassword->text().isEmpty());
}

void OptionsDialogTest::everyControlHasAName() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    QStringList names;
    QVERIFY(withOptions(fixture, [&](TOptionsDialog& dialog) {
        // findChildren searches the whole tree, so the OK and Cancel buttons inside the button box
        // are counted too.
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(control) == nullptr &&
                qobject_cast<QAbstractSpinBox*>(control) == nullptr &&
                qobject_cast<QComboBox*>(control) == nullptr) {
                continue;
            }
            // A drop-down's interface gives its value as its name; the name set on it is
            // what a screen reader says with it.
            if (qobject_cast<QComboBox*>(control) != nullptr) {
                // For a combo box the accessibleName property is read directly instead of the
                // interface's name text.
                names.append(control->accessibleName());
                continue;
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            // A failure here returns only from the lambda. withOptions then rejects the dialog,
            // and the test fails on that recorded failure.
            QVERIFY(accessible != nullptr);
            names.append(accessible->text(QAccessible::Name));
        }
        pressCancel(dialog);
    }));
    // Sorting makes the comparison independent of the child order. An exact list means that a new
    // unnamed control, or a renamed one, fails the test.
    names.sort();
    QCOMPARE(
        names,
        QStringList({"Cancel", "Fewest keywords:", "Fewest words in a description:",
                     "Largest file (MB):", "Longest description (characters):",
                     "Longest keyword (bytes):", "Most keywords:", "OK", "Preview selected image",
                     "Remember password", "Select next image", "Select next uncompleted image",
                     "Smallest picture (megapixels):", "Spelling language", "Usual rules"}));
}

void OptionsDialogTest::refusedWhileAFileIsTransferred() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // Busy is cleared before the checks, because a failing QVERIFY returns at once. The fixture
    // would otherwise be destroyed with the uploader still marked busy.
    fixture.form().Uploader->Busy = true;
    // pressCancel would only run if a dialog had opened. The expected result is no dialog and
    // exactly one box with the refusal text.
    const bool opened = withOptions(fixture, pressCancel);
    fixture.form().Uploader->Busy = false;
    QVERIFY(!opened);
    QCOMPARE(fixture.boxes.texts(), QStringList{kBusyRefusal});
}

QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
