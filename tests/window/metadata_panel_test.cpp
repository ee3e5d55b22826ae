// The metadata panel: filling it from the selection, pending edits, applying, the checks.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "preview_un.h"

#include "image_info_un.h"
#include "md5.h"
#include "pt_uploader_un.h"
#include "sqlite_db.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

namespace {

// The stored information of a file, read back from the database.
TImageValues stored(WindowFixture& fixture, const QString& file) {
    // FindByHash looks the record up by the hash of the file's content, not by its path. A file
    // with no row gives a default TImageValues, so pendingEditOfARemovedImageGoesNowhere reads an
    // empty description for a removed image.
    return fixture.form().Store().FindByHash(ContentHash(file)).value_or(TImageValues{});
}

// Builds the exact text of the price warning, with the file path between two blank lines. The
// tests compare it in full, so any change to the panel's wording must be made here too.
QString priceMessage(const QString& file) {
    return QStringLiteral("Please enter correct price for the following image:\n\n") + file +
           QStringLiteral(
               "\n\nA price is an amount in dollars with at most two decimals, for "
               "example 12.50.");
}

// Key presses for each character, also for those no key of a US keyboard gives.
void typeInto(QWidget* field, const QString& text) {
    // Characters below 0x80 go through keyClick, which QTest turns into the matching key. Any
    // other character, such as the narrow no-break space in a price row, goes as a Key_unknown
    // event that carries the character as its text, so the line edit still inserts it.
    for (const QChar character : text) {
        if (character.unicode() < 0x80) {
            QTest::keyClick(field, character.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(character),
                                Qt::NoModifier);
        }
    }
}

// Sets the default locale for the life of one test row. The destructor puts back the C locale, so
// the next row or test does not inherit a German or Arabic number format.
class LocaleScope {
  public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

}  // namespace

// QTEST_MAIN runs each private slot as a test. Qt Test calls init before each test function, and
// before each data row, and cleanup after it. Each slot with a _data twin is run once per row its
// twin adds.
class MetadataPanelTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every test and every data row, so each one starts with a fresh window and an
    // empty batch.
    void init();
    void cleanup();
    void showsTheSelectedImage_data();
    void showsTheSelectedImage();
    void showsNothingForNoneAndKeepsFieldsForSeveral();
    void fieldsTakeNothingWhileNoPictureIsSelected_data();
    void fieldsTakeNothingWhileNoPictureIsSelected();
    void keywordPlaceholderEmptiesOnFocus();
    void pendingEditGoesToTheImageItWasMadeOn();
    void badPriceStopsTheSelectionUntilCorrected();
    void readsThePriceTyped_data();
    void readsThePriceTyped();
    void aPriceShownIsReadBackAsItWas_data();
    void aPriceShownIsReadBackAsItWas();
    void pendingEditFollowsItsImageWhenRowsMove();
    void pendingEditOfARemovedImageGoesNowhere();
    void editsMadeOnSeveralImagesAreNotWrittenByASelectionChange();
    void appliesToSeveralImages_data();
    void appliesToSeveralImages();
    void applyToSeveralImagesIsOneTransaction();
    void aFailedApplyAsksOnceAndLeavesEveryImageAsItWas();
    void applyMakesAnUploadedImageNotUploaded();
    void afterUpdateSelectsTheNextImage_data();
    void afterUpdateSelectsTheNextImage();
    void afterUpdateFindsTheNextIncompleteImage();
    void applyWithNothingSelectedSaysSo();
    void applyIsRefusedDuringATransfer();
    void uploadPageChecksTheBatchFirst();
    void enterPressesProceedToUpload_data();
    void enterPressesProceedToUpload();
    void missingFileCanBeRemoved_data();
    void missingFileCanBeRemoved();
    void theKeywordPlaceholderIsNeverStored();
    void aRefusedPriceSelectsThePanelsImageAgain_data();
    void aRefusedPriceSelectsThePanelsImageAgain();
    void aSelectionChangedWhileThePreviewDecodesIsShown();

  private:
    // Writes count JPEG files named p0.jpg, p1.jpg, and so on, and adds each to the batch. File i
    // has the caption "Caption i" and the keywords "k<i>" and "x". Many expectations below, such
    // as "k1, x", come from these values.
    void addImages(int count);
    TMetadataPanel& panel() const { return fixture->form().MetadataPanel(); }

    // Held by unique_ptr so that cleanup can destroy the whole window and init can build a new
    // one.
    std::unique_ptr<WindowFixture> fixture;
    // Paths in the order they were added. Index i is row i only until a row is removed.
    QStringList files;
};

void MetadataPanelTest::init() {
    fixture = std::make_unique<WindowFixture>();
    QVERIFY(fixture->open());
    // The member outlives a single test, so paths from the previous test must be dropped.
    files.clear();
}

void MetadataPanelTest::cleanup() {
    // Destroys the window and its store before the next init builds a new one.
    fixture.reset();
}

void MetadataPanelTest::addImages(int count) {
    for (int i = 0; i < count; ++i) {
        files.append(fixture->writeJpeg(QStringLiteral("p%1.jpg").arg(i),
                                        QStringLiteral("Caption %1").arg(i),
                                        {QStringLiteral("k%1").arg(i), QStringLiteral("x")}));
        // Each file goes into the list as it is written, so its row number equals its index in
        // files.
        fixture->form().BatchList().AddImageFile(files.last());
    }
    // Called once after the loop. The status panels that later tests read, such as "1 incomplete",
    // depend on these counts.
    fixture->form().BatchList().UpdateStatusCounts();
}

void MetadataPanelTest::showsTheSelectedImage_data() {
    // "releaseOption" is the value stored on the image, and "releaseEntry" is the combo index it
    // must show. Taken together, the rows fix the mapping: 0 to 0, 1 to 1, 3 to 2, and 2 to -1,
    // which means no entry.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("priceText");
    QTest::addColumn<int>("releaseOption");
    QTest::addColumn<int>("releaseEntry");
    QTest::newRow("12.5") << "en_US" << 12.5 << "12.50" << 3 << 2;
    QTest::newRow("decimal comma") << "de_DE" << 12.5 << "12,50" << 1 << 1;
    // A price of 0 shows an empty field, not "0.00".
    QTest::newRow("no price, release 0") << "en_US" << 0.0 << "" << 0 << 0;
    // No group separator is shown, so 1234.5 appears as "1234.50", not "1,234.50".
    QTest::newRow("thousands") << "en_US" << 1234.5 << "1234.50" << 3 << 2;
    QTest::newRow("unknown release option") << "en_US" << 1.0 << "1.00" << 2 << -1;
}

void MetadataPanelTest::showsTheSelectedImage() {
    QFETCH(QString, locale);
    QFETCH(double, price);
    QFETCH(QString, priceText);
    QFETCH(int, releaseOption);
    QFETCH(int, releaseEntry);
    // Built before the images are added, so the locale is in force for everything the panel
    // formats in this row.
    const LocaleScope scope{QLocale(locale)};
    addImages(2);
    fixture->record(1).SetPrice(price);
    fixture->record(1).SetReleaseOption(releaseOption);
    // A value of 1 shows a checked box. In appliesToSeveralImages an unchecked box stores 2.
    fixture->record(1).SetAllowResized(1);
    // The image shown before has other values.
    fixture->record(0).SetReleaseOption(1);
    // Row 0 holds different values, so if a field were not refilled it would show row 0's value
    // and the checks would fail.
    fixture->record(0).SetPrice(3);
    // Row 0 is selected first, so row 1 has to replace a panel that is already filled, not an
    // empty one.
    fixture->clickRow(0);
    fixture->clickRow(1);
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 1"));
    // Stored keywords are shown joined by a comma and a space.
    QCOMPARE(panel().moKeywords->toPlainText(), QStringLiteral("k1, x"));
    QCOMPARE(panel().ebPrice->text(), priceText);
    QVERIFY(panel().cbAllowResized->isChecked());
    QCOMPARE(panel().cbReleaseInfo->currentIndex(), releaseEntry);
    QCOMPARE(panel().title(), QStringLiteral(" Information: ") + files[1] + QLatin1Char(' '));
    QVERIFY(panel().bbApplyChanges->isEnabled());
    QVERIFY(fixture->form().Commands().DeleteImageAction->isEnabled());
    // The apply-to-all checkbox appears only while more than one image is selected.
    QVERIFY(!panel().cbApplyKeywordsToAll->isVisible());
    QVERIFY(!panel().ImageInfoChanged);
    // LastSelectedIndex follows the row, and PanelImage points at that row's own record object.
    QCOMPARE(panel().LastSelectedIndex, 1);
    QCOMPARE(panel().PanelImage(), &fixture->record(1));
}

void MetadataPanelTest::showsNothingForNoneAndKeepsFieldsForSeveral() {
    addImages(3);
    // Opens the Upload tab first, to show that a click in the list brings back the metadata page,
    // index 0.
    fixture->form().ShowUploadPage();
    fixture->clickRow(0);
    QCOMPARE(fixture->form().PageControl().currentIndex(), 0);  // a selection shows the page
    // With two rows selected, PanelImage is null. The title loses the file name, and the text
    // fields stay disabled until the checkbox is ticked.
    fixture->clickRow(2, Qt::ControlModifier);
    QVERIFY(panel().cbApplyKeywordsToAll->isVisible());
    QCOMPARE(panel().title(), QStringLiteral(" Information: "));
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 0"));  // kept
    QVERIFY(!panel().ebDescription->isEnabled());
    QVERIFY(!panel().moKeywords->isEnabled());
    QCOMPARE(panel().PanelImage(), nullptr);
    // Ticking the checkbox is what enables the description and keywords for a multiple selection.
    panel().cbApplyKeywordsToAll->click();
    QVERIFY(panel().ebDescription->isEnabled());
    QVERIFY(panel().moKeywords->isEnabled());

    // Clearing the selection resets every field and disables both Apply and Delete.
    fixture->form().BatchList().ClearSelection();
    QCOMPARE(panel().ebDescription->text(), QString());
    QCOMPARE(panel().moKeywords->toPlainText(), QString());
    QCOMPARE(panel().moKeywords->placeholderText(), QStringLiteral("(optional)"));
    QCOMPARE(panel().ebPrice->text(), QString());
    QCOMPARE(panel().cbReleaseInfo->currentIndex(), 0);
    QVERIFY(!panel().bbApplyChanges->isEnabled());
    QVERIFY(!fixture->form().Commands().DeleteImageAction->isEnabled());
    QVERIFY(!panel().cbApplyKeywordsToAll->isVisible());
    QVERIFY(!panel().ImageInfoChanged);
}

void MetadataPanelTest::fieldsTakeNothingWhileNoPictureIsSelected_data() {
    QTest::addColumn<QString>("field");
    // Price, resize and release stay usable for several images. Description and keywords need the
    // apply-to-all checkbox.
    QTest::addColumn<bool>("forSeveral");  // enabled with several pictures selected
    QTest::newRow("description") << "ebDescription" << false;
    QTest::newRow("keywords") << "moKeywords" << false;
    QTest::newRow("price") << "ebPrice" << true;
    QTest::newRow("resize") << "cbAllowResized" << true;
    QTest::newRow("release") << "cbReleaseInfo" << true;
}

void MetadataPanelTest::fieldsTakeNothingWhileNoPictureIsSelected() {
    QFETCH(QString, field);
    QFETCH(bool, forSeveral);
    // The field is looked up by its object name, so a renamed widget fails this QVERIFY.
    QWidget* widget = panel().findChild<QWidget*>(field);
    QVERIFY(widget != nullptr);
    // What the field holds, as the user would change it.
    const auto value = [this] {
        return QStringList{panel().ebDescription->text(), panel().moKeywords->toPlainText(),
                           panel().ebPrice->text(),
                           QString::number(panel().cbAllowResized->isChecked()),
                           QString::number(panel().cbReleaseInfo->currentIndex())};
    };
    // Sends digits for the text fields, Space for the checkbox and Down for the combo, so one
    // sequence tries every kind of widget.
    const auto type = [widget] {
        QTest::keyClicks(widget, QStringLiteral("12"));
        QTest::keyClick(widget, Qt::Key_Space);
        QTest::keyClick(widget, Qt::Key_Down);
    };

    // At start, and again once nothing is selected.
    addImages(2);
    // The first pass checks the state at start, with images loaded but none selected. The second
    // checks the state after a selection has been made and cleared again.
    for (const bool afterASelection : {false, true}) {
        if (afterASelection) {
            fixture->clickRow(0);
            QVERIFY(widget->isEnabled());
            fixture->form().BatchList().ClearSelection();
        }
        QVERIFY(!widget->isEnabled());
        const QStringList before = value();
        type();
        // The fields are unchanged, so none of the keys sent to the disabled widget altered
        // anything.
        QCOMPARE(value(), before);
    }

    fixture->clickRow(0);
    fixture->clickRow(1, Qt::ControlModifier);
    // With two rows selected, only the fields marked forSeveral are enabled. The checkbox click
    // then enables the rest.
    QCOMPARE(widget->isEnabled(), forSeveral);
    panel().cbApplyKeywordsToAll->click();
    QVERIFY(widget->isEnabled());
    fixture->form().BatchList().ClearSelection();
    QVERIFY(!widget->isEnabled());
}

void MetadataPanelTest::keywordPlaceholderEmptiesOnFocus() {
    // A placeholder, not text: nothing is there to read or store.
    QCOMPARE(panel().moKeywords->toPlainText(), QString());
    QCOMPARE(panel().moKeywords->placeholderText(), QStringLiteral("(optional)"));
    // Nothing selected, the field takes no focus: it is tried with a picture selected.
    addImages(1);
    fixture->clickRow(0);
    // The keywords are emptied and the change flag is reset, so that only what the focus change
    // does is checked below.
    panel().moKeywords->clear();
    panel().ImageInfoChanged = false;
    panel().moKeywords->setFocus();
    // Focus arrives through the event loop, so QTRY polls until it does.
    QTRY_VERIFY(panel().moKeywords->hasFocus());
    QCOMPARE(panel().moKeywords->placeholderText(), QString());
    QCOMPARE(panel().moKeywords->toPlainText(), QString());
    QVERIFY(!panel().ImageInfoChanged);
    // It comes back when the focus leaves an empty field.
    panel().ebPrice->setFocus();
    QTRY_VERIFY(panel().ebPrice->hasFocus());
    QCOMPARE(panel().moKeywords->placeholderText(), QStringLiteral("(optional)"));
    // Keywords stored as the placeholder text by earlier versions go on focus, as an edit.
    panel().moKeywords->setPlainText(QStringLiteral("(optional)"));
    panel().ImageInfoChanged = false;
    panel().moKeywords->setFocus();
    QTRY_VERIFY(panel().moKeywords->hasFocus());
    QCOMPARE(panel().moKeywords->toPlainText(), QString());
    QVERIFY(panel().ImageInfoChanged);
    // Other text stays.
    panel().ebPrice->setFocus();
    // The focus is moved away first, so the next setFocus is a real focus-in event that the
    // placeholder handling sees.
    panel().moKeywords->setPlainText(QStringLiteral("sea"));
    panel().moKeywords->setFocus();
    QTRY_VERIFY(panel().moKeywords->hasFocus());
    QCOMPARE(panel().moKeywords->toPlainText(), QStringLiteral("sea"));
}

void MetadataPanelTest::pendingEditGoesToTheImageItWasMadeOn() {
    addImages(2);
    fixture->clickRow(0);
    // The keys are added after the existing caption, which gives "Caption 0 and a boat".
    QTest::keyClicks(panel().ebDescription, QStringLiteral(" and a boat"));
    panel().moKeywords->setPlainText(QStringLiteral("lake\nboat"));
    QVERIFY(panel().ImageInfoChanged);
    // Changing the selection is what writes the pending edit. No Apply is pressed.
    fixture->clickRow(1);
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption 0 and a boat"));
    // Keywords typed on separate lines are stored as one string joined by ", ".
    QCOMPARE(fixture->record(0).Keywords, QStringLiteral("lake, boat"));
    QCOMPARE(stored(*fixture, files[0]).Description, QStringLiteral("Caption 0 and a boat"));
    QCOMPARE(fixture->record(1).Description, QStringLiteral("Caption 1"));
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 1"));
    // Moving away with a valid edit raises no message box.
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void MetadataPanelTest::badPriceStopsTheSelectionUntilCorrected() {
    addImages(3);
    fixture->clickRow(0);
    // "abc" is added to an empty price, since row 0 has a price of 0, which shows as an empty
    // field.
    QTest::keyClicks(panel().ebPrice, QStringLiteral("abc"));
    const QString message = priceMessage(files[0]);
    for (const int row : {1, 2}) {
        fixture->clickRow(row);
        // The row number equals the expected count: one box after clicking row 1, two after
        // clicking row 2. So every attempt to leave raises a warning.
        QCOMPARE(fixture->boxes.asked.size(), row);
        QCOMPARE(fixture->boxes.asked.last().text, message);
        QCOMPARE(fixture->boxes.asked.last().caption, QStringLiteral("Error"));
        QCOMPARE(fixture->boxes.asked.last().icon, TMsgIcon::Warning);
        // The panel keeps the first image and its edit.
        QCOMPARE(panel().ebPrice->text(), QStringLiteral("abc"));
        QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 0"));
        QVERIFY(panel().ImageInfoChanged);
        // While the price is refused, nothing is written to the image.
        QCOMPARE(fixture->record(0).Price, 0.0);
    }
    panel().ebPrice->setText(QStringLiteral("4.25"));
    // With a valid price, the same click writes the edit and moves on without a new box.
    fixture->clickRow(1);
    QCOMPARE(fixture->boxes.asked.size(), 2);
    QCOMPARE(fixture->record(0).Price, 4.25);
    QCOMPARE(stored(*fixture, files[0]).Price, 4.25);
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 1"));
}

void MetadataPanelTest::readsThePriceTyped_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("price");
    // Either separator, whatever the locale.
    QTest::newRow("point, English") << "en_US"
                                    << "12.50" << true << 12.5;
    // The rows below show that a comma or a point followed by one or two digits is read as the
    // decimal separator, whatever the locale.
    QTest::newRow("comma, English") << "en_US"
                                    << "12,50" << true << 12.5;
    QTest::newRow("point, German") << "de_DE"
                                   << "12.50" << true << 12.5;
    QTest::newRow("comma, German") << "de_DE"
                                   << "12,50" << true << 12.5;
    QTest::newRow("one decimal") << "en_US"
                                 << "7,5" << true << 7.5;
    QTest::newRow("whole dollars") << "de_DE"
                                   << "15" << true << 15.0;
    QTest::newRow("cents alone") << "en_US"
                                 << ".99" << true << 0.99;
    QTest::newRow("blanks around") << "en_US"
                                   << " 3.25 " << true << 3.25;
    // The value 0 is accepted and means no price, as does "0,00".
    QTest::newRow("0 is no price") << "en_US"
                                   << "0" << true << 0.0;
    QTest::newRow("0,00 is no price") << "de_DE"
                                      << "0,00" << true << 0.0;
    // Groups of three before a decimal part, which says which separator is which.
    QTest::newRow("grouped, English") << "en_US"
                                      << "1,250.00" << true << 1250.0;
    QTest::newRow("grouped, German") << "de_DE"
                                     << "1.250,00" << true << 1250.0;
    QTest::newRow("grouped the German way, English") << "en_US"
                                                     << "1.250,00" << true << 1250.0;
    QTest::newRow("grouped by a blank") << "de_DE"
                                        << "1 250" << true << 1250.0;
    // This character is not ASCII, so typeInto sends it as event text rather than as a key.
    QTest::newRow("grouped by a narrow no-break space")
        << "en_US" << QStringLiteral("1\u202f250,50") << true << 1250.5;
    QTest::newRow("grouped by an apostrophe") << "en_US"
                                              << "1'250.00" << true << 1250.0;
    QTest::newRow("millions") << "en_US"
                              << "1,250,000.00" << true << 1250000.0;
    // Accepted, while "90071992547409.93", one cent higher, is refused.
    QTest::newRow("largest kept to the cent") << "en_US"
                                              << "90071992547409.92" << true << 90071992547409.92;
    // Refused.
    QTest::newRow("negative") << "en_US"
                              << "-5" << false << 0.0;
    QTest::newRow("negative, German") << "de_DE"
                                      << "-5,00" << false << 0.0;
    QTest::newRow("plus sign") << "en_US"
                               << "+5" << false << 0.0;
    QTest::newRow("exponent") << "en_US"
                              << "1e3" << false << 0.0;
    QTest::newRow("exponent, German") << "de_DE"
                                      << "1E3" << false << 0.0;
    QTest::newRow("infinite") << "en_US"
                              << "inf" << false << 0.0;
    QTest::newRow("not a number") << "en_US"
                                  << "nan" << false << 0.0;
    QTest::newRow("too large to keep to the cent") << "en_US"
                                                   << "99999999999999999999" << false << 0.0;
    QTest::newRow("just too large") << "en_US"
                                    << "90071992547409.93" << false << 0.0;
    QTest::newRow("three decimals") << "en_US"
                                    << "12.505" << false << 0.0;
    QTest::newRow("three decimals, German") << "de_DE"
                                            << "12,505" << false << 0.0;
    QTest::newRow("four decimals") << "de_DE"
                                   << "12.5050" << false << 0.0;
    // A lone separator before three digits is a group in one language and a third decimal in
    // another.
    QTest::newRow("1,250, English") << "en_US"
                                    << "1,250" << false << 0.0;
    QTest::newRow("1.250, German") << "de_DE"
                                   << "1.250" << false << 0.0;
    QTest::newRow("groups not of three") << "en_US"
                                         << "1,25.00" << false << 0.0;
    // A blank counts as a group separator only before a group of three digits.
    QTest::newRow("blank before two digits") << "de_DE"
                                             << "12 50" << false << 0.0;
    QTest::newRow("two decimal separators") << "en_US"
                                            << "12.5.0" << false << 0.0;
    QTest::newRow("separator alone at the end") << "en_US"
                                                << "12." << false << 0.0;
    QTest::newRow("separator alone") << "de_DE"
                                     << "," << false << 0.0;
    QTest::newRow("dollar sign") << "en_US"
                                 << "$5" << false << 0.0;
    QTest::newRow("letters") << "en_US"
                             << "abc" << false << 0.0;
}

// What Apply stores for a price typed into the field, or that it refuses it with the price
// message and keeps the edit.
void MetadataPanelTest::readsThePriceTyped() {
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(double, price);
    const LocaleScope scope{QLocale(locale)};
    addImages(1);
    // A nonzero price is saved first. A refusal then shows up as 5 still being in both the record
    // and the database.
    constexpr double before = 5;
    fixture->record(0).SetPrice(before);
    // This writes the record to the database, so stored() has the earlier price to compare
    // against.
    fixture->record(0).SaveInformation();
    fixture->clickRow(0);
    // The field is emptied with keys, not setText, so the typed text goes through the same input
    // path a user's would.
    panel().ebPrice->selectAll();
    QTest::keyClick(panel().ebPrice, Qt::Key_Delete);
    typeInto(panel().ebPrice, typed);
    // The field shows exactly what was typed, so an acceptance or a refusal comes from Apply's
    // reading of the price, not from the widget filtering the input.
    QCOMPARE(panel().ebPrice->text(), typed);
    panel().bbApplyChanges->click();
    if (accepted) {
        QCOMPARE(fixture->boxes.texts(), QStringList());
        QCOMPARE(fixture->record(0).Price, price);
        QCOMPARE(stored(*fixture, files[0]).Price, price);
        // A successful Apply clears the change flag. A refusal leaves it set, along with the text.
        QVERIFY(!panel().ImageInfoChanged);
    } else {
        QCOMPARE(fixture->boxes.texts(), QStringList{priceMessage(files[0])});
        QCOMPARE(fixture->boxes.asked.first().caption, QStringLiteral("Error"));
        QCOMPARE(fixture->record(0).Price, before);
        QCOMPARE(stored(*fixture, files[0]).Price, before);
        QVERIFY(panel().ImageInfoChanged);
        QCOMPARE(panel().ebPrice->text(), typed);
    }
}

void MetadataPanelTest::aPriceShownIsReadBackAsItWas_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("shown");
    // The shown text uses the locale's decimal separator and no group separator, for example
    // "1250,75" in German.
    QTest::newRow("English") << "en_US" << 12.5 << "12.50";
    QTest::newRow("German") << "de_DE" << 12.5 << "12,50";
    QTest::newRow("English, thousands") << "en_US" << 1250.75 << "1250.75";
    QTest::newRow("German, thousands") << "de_DE" << 1250.75 << "1250,75";
    QTest::newRow("cents") << "de_DE" << 0.99 << "0,99";
    // Digits and decimal separator of the locale's own.
    QTest::newRow("Arabic") << "ar_EG" << 1250.75
                            << QStringLiteral("\u0661\u0662\u0665\u0660\u066b\u0667\u0665");
}

// The field shows a stored price in the user's locale; applying it unchanged keeps the price.
void MetadataPanelTest::aPriceShownIsReadBackAsItWas() {
    QFETCH(QString, locale);
    QFETCH(double, price);
    QFETCH(QString, shown);
    const LocaleScope scope{QLocale(locale)};
    addImages(1);
    fixture->record(0).SetPrice(price);
    fixture->clickRow(0);
    QCOMPARE(panel().ebPrice->text(), shown);
    // Apply runs with the shown text unchanged. It must raise no box and give back the exact
    // stored price, so formatting and parsing match each other.
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->boxes.texts(), QStringList());
    QCOMPARE(fixture->record(0).Price, price);
    QCOMPARE(stored(*fixture, files[0]).Price, price);
}

void MetadataPanelTest::pendingEditFollowsItsImageWhenRowsMove() {
    addImages(3);
    fixture->clickRow(1);
    // This edit is pending: it is not written until the selection changes.
    panel().ebDescription->setText(QStringLiteral("Edited"));
    // The row above goes while the edit is pending: the image moves to row 0.
    fixture->record(0).Remove();
    QCoreApplication::processEvents();
    fixture->form().BatchList().ClearSelection();
    QCOMPARE(fixture->rowFileNames(), (QStringList{files[1], files[2]}));
    // record(0) is now files[1]. The edit went to the image it was made on, not to whatever now
    // holds its old row.
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Edited"));
    QCOMPARE(fixture->record(1).Description, QStringLiteral("Caption 2"));
    QCOMPARE(stored(*fixture, files[1]).Description, QStringLiteral("Edited"));
}

void MetadataPanelTest::pendingEditOfARemovedImageGoesNowhere() {
    addImages(3);
    fixture->clickRow(1);
    panel().ebDescription->setText(QStringLiteral("Edited"));
    // Answers the delete confirmation with OK.
    fixture->boxes.answers = {mbOK};
    fixture->form().Commands().DeleteImageAction->trigger();
    // After the delete, row 1 is files[2]. Selecting it must not write "Edited" anywhere.
    fixture->clickRow(1);
    QCOMPARE(fixture->rowFileNames(), (QStringList{files[0], files[2]}));
    for (int row = 0; row < 2; ++row) {
        QVERIFY(fixture->record(row).Description.startsWith(QStringLiteral("Caption")));
    }
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 2"));
    // The removed file has no stored row left, so stored() gives the default, empty description.
    QCOMPARE(stored(*fixture, files[1]).Description, QString());
}

void MetadataPanelTest::editsMadeOnSeveralImagesAreNotWrittenByASelectionChange() {
    addImages(3);
    fixture->clickRow(0);
    fixture->clickRow(1, Qt::ControlModifier);
    panel().cbApplyKeywordsToAll->click();
    panel().ebDescription->setText(QStringLiteral("Typed for two"));
    panel().ebPrice->setText(QStringLiteral("9"));
    // A multiple selection writes nothing when it changes. Only Apply does, so every row keeps its
    // caption and a price of 0.
    fixture->clickRow(2);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(fixture->record(row).Description, QStringLiteral("Caption %1").arg(row));
        QCOMPARE(fixture->record(row).Price, 0.0);
    }
}

void MetadataPanelTest::appliesToSeveralImages_data() {
    QTest::addColumn<bool>("withText");
    QTest::newRow("price, resize and release only") << false;
    QTest::newRow("description and keywords too") << true;
}

void MetadataPanelTest::appliesToSeveralImages() {
    QFETCH(bool, withText);
    addImages(4);
    fixture->clickRow(0);
    fixture->clickRow(1, Qt::ControlModifier);
    fixture->clickRow(3, Qt::ControlModifier);
    if (withText) {
        panel().cbApplyKeywordsToAll->click();
    }
    // The description and keywords are set even without the checkbox. The expectations show they
    // are applied only when the checkbox is ticked.
    panel().ebDescription->setText(QStringLiteral("Shared"));
    panel().moKeywords->setPlainText(QStringLiteral("one\ntwo"));
    panel().ebPrice->setText(QStringLiteral("7.5"));
    panel().cbAllowResized->setChecked(false);
    // Combo index 2 is stored as release option 3, the reverse of the mapping in
    // showsTheSelectedImage.
    panel().cbReleaseInfo->setCurrentIndex(2);
    panel().bbApplyChanges->click();

    for (const int row : {0, 1, 3}) {
        const TPTImageInfo& image = fixture->record(row);
        QCOMPARE(image.Price, 7.5);
        // An unchecked box is stored as 2.
        QCOMPARE(image.AllowResized, std::uint8_t{2});
        QCOMPARE(image.ReleaseOption, 3);
        QCOMPARE(image.Description,
                 withText ? QStringLiteral("Shared") : QStringLiteral("Caption %1").arg(row));
        QCOMPARE(image.Keywords,
                 withText ? QStringLiteral("one, two") : QStringLiteral("k%1, x").arg(row));
        QCOMPARE(stored(*fixture, files[row]).Price, 7.5);
    }
    // Row 2 was not selected and is left alone. It is the one image still incomplete in the status
    // counts.
    QCOMPARE(fixture->record(2).Price, 0.0);
    QCOMPARE(fixture->statusPanel(1), QStringLiteral("1 incomplete"));
    QCOMPARE(fixture->statusPanel(2), QString());
}

void MetadataPanelTest::applyToSeveralImagesIsOneTransaction() {
    addImages(4);
    fixture->clickRow(0);
    // A Shift-click selects the range from row 0 to row 3.
    fixture->clickRow(3, Qt::ShiftModifier);
    panel().ebPrice->setText(QStringLiteral("7.5"));
    int commits = 0;
    sqlite3* connection = fixture->form().Store().Database().handle();
    // The hook counts each commit on the store's connection. It returns 0, which in SQLite lets
    // the commit go ahead.
    sqlite3_commit_hook(
        connection,
        [](void* counter) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &commits);
    panel().bbApplyChanges->click();
    // The hook is removed before the checks, so later statements do not touch the counter on the
    // stack.
    sqlite3_commit_hook(connection, nullptr, nullptr);

    // One commit for four updated rows means Apply writes the whole selection in a single
    // transaction.
    QCOMPARE(commits, 1);
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(stored(*fixture, files[row]).Price, 7.5);
    }
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void MetadataPanelTest::aFailedApplyAsksOnceAndLeavesEveryImageAsItWas() {
    addImages(4);
    for (int row = 0; row < 4; ++row) {
        // Every row starts out complete. The checks below expect a price of 3.0 on each one
        // afterwards.
        fixture->makeComplete(row, 3);
    }
    // The third picture cannot be written.
    fixture->form().Store().Database().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images "
                       "WHEN NEW.filename LIKE '%p2.jpg' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    fixture->clickRow(0);
    fixture->clickRow(3, Qt::ShiftModifier);
    panel().cbApplyKeywordsToAll->click();
    panel().ebDescription->setText(QStringLiteral("Shared"));
    panel().ebPrice->setText(QStringLiteral("7.5"));
    // Answers No to the offer of a bug report.
    fixture->boxes.answers = {mbNo};
    panel().bbApplyChanges->click();

    // Only one message is shown for the whole failed batch, not one per image.
    QCOMPARE(fixture->boxes.texts(),
             QStringList{QStringLiteral("Error accessing file information database.\n\nDo you "
                                        "want to send a bug report about this issue?")});
    for (int row = 0; row < 4; ++row) {
        const QString caption = QStringLiteral("Caption %1").arg(row);
        const TPTImageInfo& image = fixture->record(row);
        QCOMPARE(image.Price, 3.0);
        QCOMPARE(image.Description, caption);
        QCOMPARE(stored(*fixture, files[row]).Price, 3.0);
        QCOMPARE(stored(*fixture, files[row]).Description, caption);
        // Cells 1 and 3 of each list row show the description and the price. They too must keep
        // their old values.
        const QStringList cells = fixture->form().BatchList().Model().Row(row)->Cells();
        QCOMPARE(cells.value(1), caption);
        QCOMPARE(cells.value(3), QStringLiteral("3.00"));
    }
    // Nothing was applied: the selection stays for another try.
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>({0, 1, 2, 3}));
}

void MetadataPanelTest::applyMakesAnUploadedImageNotUploaded() {
    addImages(1);
    // Setting an upload result gives a nonzero UploadDate. This is checked first, so the reset
    // below is a real change.
    fixture->record(0).SetUploadResult(QStringLiteral("OK"));
    QVERIFY(fixture->record(0).UploadDate != 0);
    fixture->clickRow(0);
    // Apply is pressed with no edits, and the image still loses its uploaded state.
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->record(0).UploadResult, QString());
    QCOMPARE(fixture->record(0).UploadDate, 0.0);
    QCOMPARE(stored(*fixture, files[0]).UploadDate, 0.0);
    QCOMPARE(fixture->form().BatchList().Model().Row(0)->Cells().last(),
             QStringLiteral("Not uploaded yet"));
}

void MetadataPanelTest::afterUpdateSelectsTheNextImage_data() {
    QTest::addColumn<int>("applied");
    QTest::addColumn<int>("next");
    QTest::newRow("the row below") << 1 << 2;
    // When the last row is applied, the next-file rule wraps around to row 0.
    QTest::newRow("wraps to the first row") << 2 << 0;
}

void MetadataPanelTest::afterUpdateSelectsTheNextImage() {
    QFETCH(int, applied);
    QFETCH(int, next);
    addImages(3);
    // Chooses the plain next-file rule instead of the default, which picks the next incomplete
    // image.
    panel().rbSelectNextFile->click();
    fixture->clickRow(applied);
    panel().ebPrice->setText(QStringLiteral("3"));
    // focusForKeys has to succeed, or the Return key would not reach the field.
    QVERIFY(fixture->focusForKeys(*panel().ebPrice));
    // Return in the price field presses the panel's default button, so Apply runs without a click.
    QTest::keyClick(panel().ebPrice, Qt::Key_Return);  // the default button
    QCOMPARE(fixture->record(applied).Price, 3.0);
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>{next});
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption %1").arg(next));
    // Ready for the next picture's description.
    QVERIFY(panel().ebDescription->hasFocus());
}

void MetadataPanelTest::afterUpdateFindsTheNextIncompleteImage() {
    addImages(3);
    // Row 0 is complete, so after row 2 the search wraps past row 0 and selects row 1.
    fixture->makeComplete(0);
    QVERIFY(panel().rbSelectNextUncompletedFile->isChecked());
    fixture->clickRow(2);
    panel().ebPrice->setText(QStringLiteral("2"));
    panel().cbAllowResized->setChecked(true);
    panel().cbReleaseInfo->setCurrentIndex(1);
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>{1});

    // Completing row 1, the last incomplete image, gives 0 incomplete and a message that all are
    // ready.
    panel().ebPrice->setText(QStringLiteral("2"));
    panel().cbAllowResized->setChecked(true);
    panel().cbReleaseInfo->setCurrentIndex(1);
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->statusPanel(1), QStringLiteral("0 incomplete"));
    QCOMPARE(fixture->boxes.texts(),
             QStringList{QStringLiteral("All images are completed and ready to upload.")});
}

void MetadataPanelTest::applyWithNothingSelectedSaysSo() {
    addImages(2);
    panel().rbSelectNextFile->click();
    panel().ebPrice->setText(QStringLiteral("5"));
    // Apply is disabled with no selection, so it is enabled by hand to reach its no-selection
    // message.
    panel().bbApplyChanges->setEnabled(true);
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->boxes.texts(),
             QStringList{QStringLiteral("Please select one or more images to apply changes to "
                                        "before making changes to these fields.")});
    QCOMPARE(fixture->record(0).Price, 0.0);
    QCOMPARE(fixture->record(1).Price, 0.0);
    // The after-update selection still runs: the row after row 0.
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>{1});
}

void MetadataPanelTest::applyIsRefusedDuringATransfer() {
    addImages(2);
    fixture->clickRow(0);
    panel().ebDescription->setText(QStringLiteral("Changed"));
    // The uploader is marked busy, so both Apply and the selection change below are refused with
    // the same message.
    fixture->form().Uploader->Busy = true;
    panel().bbApplyChanges->click();
    fixture->clickRow(1);
    // The flag is reset so that teardown sees an idle uploader. The edit stays unwritten, and the
    // change flag stays set.
    fixture->form().Uploader->Busy = false;
    QCOMPARE(
        fixture->boxes.texts(),
        QStringList(2, QStringLiteral("Cannot make changes while image batch is being uploaded.")));
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption 0"));
    QVERIFY(panel().ImageInfoChanged);
}

void MetadataPanelTest::uploadPageChecksTheBatchFirst() {
    addImages(3);
    fixture->makeComplete(0);
    // The plain next-file rule is chosen here. The check below shows the upload check switches it
    // back to next incomplete.
    panel().rbSelectNextFile->click();
    fixture->clickRow(0);
    // The user clicks the Upload tab.
    QTabWidget& pages = fixture->form().PageControl();
    // A change to tab 1 is caught and undone, and the first incomplete row, row 1, is selected for
    // the user to fill in.
    pages.setCurrentIndex(1);
    QCOMPARE(pages.currentIndex(), 0);
    QCOMPARE(fixture->boxes.asked.size(), 1);
    QCOMPARE(fixture->boxes.asked.first().text,
             QStringLiteral("Please fill all the information for all images in the batch before "
                            "proceeding to upload."));
    QCOMPARE(fixture->boxes.asked.first().caption, QStringLiteral("Upload"));
    QCOMPARE(fixture->form().BatchList().SelectedRows(), QList<int>{1});
    QVERIFY(panel().rbSelectNextUncompletedFile->isChecked());

    // "Proceed to upload >>" switches without the check.
    panel().bbProceedToUpload->click();
    QCOMPARE(pages.currentIndex(), 1);
    QCOMPARE(fixture->boxes.asked.size(), 1);
}

void MetadataPanelTest::enterPressesProceedToUpload_data() {
    // Qt::Key is kept in an int column and cast back when the key is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    // The keypad modifier makes the event look like one from the numeric keypad.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter)
                                  << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
}

void MetadataPanelTest::enterPressesProceedToUpload() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    addImages(1);
    fixture->clickRow(0);
    QPushButton& proceed = *panel().bbProceedToUpload;
    QVERIFY(fixture->focusForKeys(proceed));
    // Each of these keys presses the focused proceed button, which changes to the Upload page.
    QTest::keyClick(&proceed, static_cast<Qt::Key>(key), modifiers);
    QCOMPARE(fixture->form().PageControl().currentIndex(), 1);
    // Apply, the default button, is not pressed with it.
    QCOMPARE(fixture->record(0).UploadDate, 0.0);
    QVERIFY(fixture->boxes.asked.isEmpty());
}

void MetadataPanelTest::missingFileCanBeRemoved_data() {
    QTest::addColumn<TMsgButton>("answer");
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("Yes removes it") << mbYes << 1;
    QTest::newRow("No keeps it") << mbNo << 2;
}

void MetadataPanelTest::missingFileCanBeRemoved() {
    QFETCH(TMsgButton, answer);
    QFETCH(int, rowsLeft);
    addImages(2);
    fixture->clickRow(0);
    // The second file is deleted from disk while row 0 is still selected, so selecting row 1 finds
    // it missing.
    QVERIFY(QFile::remove(files[1]));
    fixture->boxes.answers = {answer};
    fixture->clickRow(1);
    QCOMPARE(fixture->boxes.asked.size(), 1);
    QCOMPARE(fixture->boxes.asked.first().text,
             QStringLiteral("The selected file could not be found. Do you want to remove it from "
                            "the image batch?"));
    QCOMPARE(fixture->boxes.asked.first().caption, QStringLiteral("Question"));
    // Yes removes the row and No keeps it. The total count in status panel 0 follows either way.
    QCOMPARE(fixture->form().BatchList().RowCount(), rowsLeft);
    QCOMPARE(fixture->statusPanel(0), QStringLiteral("%1 total image(s)").arg(rowsLeft));
    // The first image's unselection emptied the fields, and they stay so.
    QCOMPARE(panel().ebDescription->text(), QString());
    QCOMPARE(panel().moKeywords->toPlainText(), QString());
    QCOMPARE(panel().moKeywords->placeholderText(), QStringLiteral("(optional)"));
    // The missing image is never loaded into the panel, so there is no panel image.
    QCOMPARE(panel().PanelImage(), nullptr);
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption 0"));
}

// The fields emptied for no selection stay so for a missing picture the user keeps; applied
// with their texts to several pictures, they give them no keywords, not the placeholder.
void MetadataPanelTest::theKeywordPlaceholderIsNeverStored() {
    addImages(3);
    fixture->clickRow(0);
    // File 1 goes missing, but answering No keeps its row. The panel then keeps the emptied
    // fields, with the keywords shown only as a placeholder.
    QVERIFY(QFile::remove(files[1]));
    fixture->boxes.answers = {mbNo};
    fixture->clickRow(1);
    fixture->clickRow(2, Qt::ControlModifier);
    QCOMPARE(fixture->form().BatchList().SelectedRows(), (QList<int>{1, 2}));
    // With the checkbox ticked, the empty description and keywords are applied along with the
    // price.
    panel().cbApplyKeywordsToAll->click();
    panel().ebPrice->setText(QStringLiteral("4"));
    panel().bbApplyChanges->click();
    // Only row 2 is checked, since row 1's file is missing.
    QCOMPARE(fixture->record(2).Price, 4.0);
    QCOMPARE(fixture->record(2).Keywords, QString());
    QCOMPARE(stored(*fixture, files[2]).Keywords, QString());
}

void MetadataPanelTest::aRefusedPriceSelectsThePanelsImageAgain_data() {
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("mouse") << false;
    QTest::newRow("keyboard") << true;
}

// What the panel shows and what Apply writes are always the selected picture: after a price
// that is no number was refused, the list selects the picture the panel shows again.
void MetadataPanelTest::aRefusedPriceSelectsThePanelsImageAgain() {
    QFETCH(bool, byKeyboard);
    addImages(3);
    fixture->clickRow(0);
    QTreeView& view = fixture->form().BatchList().View();
    // The list gets focus so that the Down key in the keyboard case goes to it.
    view.setFocus();
    // The price is refused, so both moving down and clicking row 1 end with a warning instead of a
    // change of image.
    QTest::keyClicks(panel().ebPrice, QStringLiteral("abc"));
    fixture->boxes.answers = {mbOK};
    if (byKeyboard) {
        QTest::keyClick(&view, Qt::Key_Down);
    } else {
        fixture->clickRow(1);
    }
    QCOMPARE(fixture->boxes.asked.size(), 1);
    // QTRY is used because the list may select row 0 again only after the event loop runs. The
    // current index is checked too, so the next Down key starts from row 0.
    QTRY_COMPARE(fixture->form().BatchList().SelectedRows(), QList<int>{0});
    QCOMPARE(view.currentIndex().row(), 0);
    QVERIFY(panel().title().contains(files[0]));
    QCOMPARE(panel().PanelImage(), &fixture->record(0));
    QCOMPARE(panel().ebPrice->text(), QStringLiteral("abc"));

    // Corrected and applied: it goes to the picture shown, and only there.
    panel().ebPrice->setText(QStringLiteral("15"));
    panel().bbApplyChanges->click();
    QCOMPARE(fixture->record(0).Price, 15.0);
    QCOMPARE(stored(*fixture, files[0]).Price, 15.0);
    // Row 1 was briefly selected, but it gets neither the price nor any other edit.
    QCOMPARE(fixture->record(1).Price, 0.0);
    QCOMPARE(fixture->record(1).Description, QStringLiteral("Caption 1"));
    QCOMPARE(fixture->boxes.asked.size(), 1);
}

// The preview lets events run while it decodes a picture without a thumbnail: a key handled
// then moves the selection, and the panel must end up with the picture selected last.
void MetadataPanelTest::aSelectionChangedWhileThePreviewDecodesIsShown() {
    addImages(3);
    // The preview is on and row 0 has no EXIF thumbnail, so selecting it makes the preview decode
    // the full file.
    QVERIFY(fixture->form().PreviewPanel().PreviewEnabled());
    QVERIFY(fixture->record(0).GetExifThumbnail().isNull());
    QTreeView& view = fixture->form().BatchList().View();
    view.setFocus();
    // The Down key is posted, not sent. It waits in the queue and is delivered while the preview
    // decodes during clickRow(0).
    QCoreApplication::postEvent(&view,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    fixture->clickRow(0);
    // Delivers anything still queued, so the checks see the state once all events are handled.
    QCoreApplication::processEvents();
    const QList<int> selected = fixture->form().BatchList().SelectedRows();
    QCOMPARE(selected, QList<int>{1});
    QCOMPARE(panel().PanelImage(), &fixture->record(1));
    QVERIFY(panel().title().contains(files[1]));
    QCOMPARE(panel().ebDescription->text(), QStringLiteral("Caption 1"));
    // The preview also ends on row 1, the same picture as the panel.
    QCOMPARE(fixture->form().PreviewPanel().PreviewFileName, files[1]);

    // An edit now goes to that picture.
    panel().ebDescription->setText(QStringLiteral("Edited"));
    // Leaving row 1 writes the edit to row 1, the picture shown, and not to row 0, where the click
    // was made.
    fixture->clickRow(2);
    QCOMPARE(fixture->record(1).Description, QStringLiteral("Edited"));
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption 0"));
}

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(MetadataPanelTest)
#include "metadata_panel_test.moc"
