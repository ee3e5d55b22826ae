// The new-version dialog on its own: its look, its answers, and the choices it remembers.

#include "new_version_available_form_un.h"

#include "settings_store_un.h"

#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
// Exercises the new-version dialog on its own under Qt Test. Each test builds a fresh form against
// an ini file in a temporary directory made by init. The tests then check the form's fixed layout
// and texts, and the answer ShowModal gives for each way of closing. They also check that a
// destroyed form writes its remind choices to the file for the next form to read, and how stored
// values are parsed, clamped or reported. kFrameSlack is the pixel tolerance between the form's
// centre and the screen's centre.
constexpr int kFrameSlack = 16;
}  // namespace

class NewVersionFormTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void looksAsDesigned();
    void showsTheLinesItIsGiven();
    void answersHowItWasClosed_data();
    void answersHowItWasClosed();
    void remembersTheChoiceForTheNextShowing();
    void readsStoredValues_data();
    void readsStoredValues();
    void theFactoryMakesANewFormEachTime();

  private:
    // Each test gets its own directory, so a form never sees choices saved by an earlier test.
    QString iniFile() const { return FDir->filePath(QStringLiteral("ptbatch.ini")); }
    QString iniText() const {
        QFile file(iniFile());
        // Returns an empty string when the file cannot be opened, for example before any form has
        // saved, so the contains() checks fail instead of erroring.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<QTemporaryDir> FDir;
};

// Qt Test calls init before every test function and every data row, and replacing the pointer
// removes the previous directory.
void NewVersionFormTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void NewVersionFormTest::looksAsDesigned() {
    TPTZevevUduduviNewVersionForm form(iniFile());
    QCOMPARE(form.windowTitle(), QStringLiteral("Zevev Ududuvi update"));
    QCOMPARE(form.size(), QSize(396, 312));
    // With the minimum equal to the maximum the form cannot be resized, and its 396 by 312 size
    // must still hold after show().
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.Label1->text(),
             QStringLiteral("A new version of Pictarra Zevev Ududuvi has been released. "));
    QCOMPARE(form.Label2->text(), QStringLiteral("More about this update:"));
    QCOMPARE(form.Label3->text(), QStringLiteral("Would you like to download the new version?"));
    QCOMPARE(form.cbRemindAgain->text(), QStringLiteral("Remind me again in "));
    QCOMPARE(form.Label4->text(), QStringLiteral("days"));
    QCOMPARE(form.bbOK->text(), QStringLiteral("Download now"));
    QCOMPARE(form.bbCancel->text(), QStringLiteral("Cancel"));
    QVERIFY(!form.cbRemindAgain->isChecked());
    QCOMPARE(form.seRemindDays->minimum(), 1);
    QCOMPARE(form.seRemindDays->maximum(), 10);
    QCOMPARE(form.seRemindDays->value(), 2);
    QVERIFY(form.bbOK->isDefault());
    QVERIFY(!form.bbCancel->isDefault());
    QVERIFY(form.moNewFeatures->isReadOnly());
    QCOMPARE(form.moNewFeatures->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!form.moNewFeatures->accessibleName().isEmpty());
    QVERIFY(!form.seRemindDays->accessibleName().isEmpty());
    QVERIFY(!form.RemindAgain());
    QCOMPARE(form.RemindDays(), 2);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(396, 312));
    // Top to bottom as designed, "days" right of its spin field, and nothing cut off.
    const QWidget* column[] = {form.Label1, form.Label2,        form.moNewFeatures,
                               form.Label3, form.cbRemindAgain, form.bbOK};
    // Each widget's top must not be above the previous widget's bottom, and a failure names the
    // offending widget by object name and class.
    for (std::size_t i = 1; i < std::size(column); ++i) {
        QVERIFY2(column[i]->geometry().top() >= column[i - 1]->geometry().bottom(),
                 qPrintable(column[i]->objectName() + column[i]->metaObject()->className()));
    }
    QVERIFY(form.seRemindDays->x() > form.cbRemindAgain->x());
    QVERIFY(form.Label4->x() > form.seRemindDays->x());
    QCOMPARE(form.bbCancel->y(), form.bbOK->y());
    for (const QWidget* widget : std::initializer_list<const QWidget*>{
             form.Label1, form.Label3, form.cbRemindAgain, form.Label4, form.bbOK, form.bbCancel}) {
        // A width of at least the size hint means no text is cut, and containment in rect() keeps
        // each widget inside the client area.
        QVERIFY(widget->width() >= widget->sizeHint().width());
        QVERIFY(form.rect().contains(widget->geometry()));
    }
    // Centred on the screen; the window frame may shift it by a few pixels.
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen != nullptr);
    // For example, centres at (960,520) and (955,530) give an offset of 5,10, which is within the
    // 16-pixel slack.
    const QPoint offset = form.geometry().center() - screen->availableGeometry().center();
    QVERIFY2(qAbs(offset.x()) <= kFrameSlack && qAbs(offset.y()) <= kFrameSlack,
             qPrintable(QStringLiteral("%1, %2 off").arg(offset.x()).arg(offset.y())));
}

void NewVersionFormTest::showsTheLinesItIsGiven() {
    TPTZevevUduduviNewVersionForm form(iniFile());
    // Empty strings must become blank lines, so five entries give five text blocks.
    form.SetNewFeatures({"CRITICAL UPDATE", "", "Version 3.1", "", "Uploads no longer stop."});
    QCOMPARE(form.moNewFeatures->toPlainText(),
             QStringLiteral("CRITICAL UPDATE\n\nVersion 3.1\n\nUploads no longer stop."));
    QCOMPARE(form.moNewFeatures->blockCount(), 5);
}

void NewVersionFormTest::answersHowItWasClosed_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("download");
    QTest::newRow("Download now") << "ok" << true;
    QTest::newRow("Return") << "return" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("close box") << "close" << false;
}

void NewVersionFormTest::answersHowItWasClosed() {
    QFETCH(QString, how);
    QFETCH(bool, download);
    TPTZevevUduduviNewVersionForm form(iniFile());
    bool shownWhenClosed = false;
    // The zero-delay timer fires only once ShowModal's event loop is running, so the lambda acts
    // on the shown dialog, and shownWhenClosed records that it really was visible.
    QTimer::singleShot(0, &form, [&] {
        shownWhenClosed = form.isVisible();
        if (how == QLatin1String("ok")) {
            form.bbOK->click();
        } else if (how == QLatin1String("return")) {
            // Where the user's key goes: the control that has the focus, or the dialog itself
            // while no control has it yet.
            QWidget* focus = form.focusWidget();
            // Return must answer true because bbOK is the default button, as looksAsDesigned
            // checks.
            QTest::keyClick(focus != nullptr ? focus : static_cast<QWidget*>(&form),
                            Qt::Key_Return);
        } else if (how == QLatin1String("cancel")) {
            form.bbCancel->click();
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(&form, Qt::Key_Escape);
        } else {
            form.close();
        }
        // A key that went nowhere must not leave the test waiting on the dialog for ever.
        if (form.isVisible()) {
            // Ends the modal loop so that a key that did nothing fails the comparison below
            // instead of blocking the test.
            form.done(-1);
        }
    });
    QCOMPARE(form.ShowModal(), download);
    QVERIFY(shownWhenClosed);
    QVERIFY(!form.isVisible());
}

void NewVersionFormTest::remembersTheChoiceForTheNextShowing() {
    {
        TPTZevevUduduviNewVersionForm first(iniFile());
        QCOMPARE(first.seRemindDays->value(), 2);
        QVERIFY(!first.cbRemindAgain->isChecked());
        first.seRemindDays->setValue(7);
        first.cbRemindAgain->setChecked(true);
        // Nothing may be written while first is alive; the values must reach the file only when
        // first is destroyed at the closing brace.
        QVERIFY2(!iniText().contains(QStringLiteral("seRemindDays")), "saved when destroyed");
    }
    const QString text = iniText();
    QVERIFY2(text.contains(QStringLiteral("[PTZevevUduduviNewVersionForm]")), qPrintable(text));
    // Each key is the widget name plus its property, under a section named after the form, and a
    // Boolean is written as 1.
    QVERIFY2(text.contains(QStringLiteral("seRemindDays.Value=7")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("cbRemindAgain.Checked=1")), qPrintable(text));

    TPTZevevUduduviNewVersionForm second(iniFile());
    QCOMPARE(second.seRemindDays->value(), 7);
    QVERIFY(second.cbRemindAgain->isChecked());
    QVERIFY(second.RemindAgain());
    QCOMPARE(second.RemindDays(), 7);
}

void NewVersionFormTest::readsStoredValues_data() {
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<int>("expectedDays");
    QTest::addColumn<bool>("expectedChecked");
    QTest::addColumn<QString>("error");
    // In these rows "3,0" is read with a comma as the decimal separator and 5.6 rounds to 6. The
    // values 25 and 0 clamp to the 1..10 range, and a Boolean that is no number reads as unchecked
    // without an error.
    QTest::newRow("a point") << "4.0"
                             << "1" << 4 << true << "";
    QTest::newRow("a comma") << "3,0"
                             << "1" << 3 << true << "";
    QTest::newRow("a fraction") << "5.6"
                                << "0" << 6 << false << "";
    QTest::newRow("above the range") << "25"
                                     << "1" << 10 << true << "";
    QTest::newRow("below the range") << "0"
                                     << "1" << 1 << true << "";
    QTest::newRow("a Boolean that is no number") << "4"
                                                 << "yes" << 4 << false << "";
    // The loading stops at the value that is no number: the check box is not read.
    QTest::newRow("days that are no number") << "soon"
                                             << "1" << 2 << false << "soon";
}

void NewVersionFormTest::readsStoredValues() {
    QFETCH(QString, days);
    QFETCH(QString, checked);
    QFETCH(int, expectedDays);
    QFETCH(bool, expectedChecked);
    QFETCH(QString, error);
    {
        // The store is flushed and destroyed before the form opens, so the form reads exactly
        // these raw strings.
        TSettingsStore store(iniFile());
        store.WriteString(QStringLiteral("PTZevevUduduviNewVersionForm"),
                          QStringLiteral("seRemindDays.Value"), days);
        store.WriteString(QStringLiteral("PTZevevUduduviNewVersionForm"),
                          QStringLiteral("cbRemindAgain.Checked"), checked);
        QVERIFY(store.Flush());
    }
    QStringList errors;
    // The third argument receives each exception raised while loading, which lets the test count
    // and inspect them.
    TPTZevevUduduviNewVersionForm form(iniFile(), nullptr, [&errors](const std::exception& e) {
        errors << QString::fromUtf8(e.what());
    });
    QCOMPARE(form.seRemindDays->value(), expectedDays);
    QCOMPARE(form.cbRemindAgain->isChecked(), expectedChecked);
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
    } else {
        // The days keep the designed default of 2, and exactly one error must mention the bad
        // text.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Could not load property: ")) &&
                     errors.first().contains(error),
                 qPrintable(errors.first()));
    }
}

void NewVersionFormTest::theFactoryMakesANewFormEachTime() {
    QWidget owner;
    // The factory holds the ini path and owner, and each call constructs a form parented to owner.
    const TPTUploader::TNewVersionDialogFactory create =
        NewVersionFormFactory(iniFile(), &owner, {});
    {
        std::unique_ptr<TNewVersionDialog> dialog = create();
        auto* form = dynamic_cast<TPTZevevUduduviNewVersionForm*>(dialog.get());
        QVERIFY(form != nullptr);
        QCOMPARE(form->parentWidget(), &owner);
        form->seRemindDays->setValue(9);
    }
    // The form holding 9 was destroyed with its unique_ptr, so this call must build a fresh form
    // that reads 9 from the file.
    std::unique_ptr<TNewVersionDialog> again = create();
    QCOMPARE(again->RemindDays(), 9);
    // Only the days were changed, so the check box keeps its unchecked default.
    QVERIFY(!again->RemindAgain());
}

QTEST_MAIN(NewVersionFormTest)
#include "new_version_form_test.moc"
