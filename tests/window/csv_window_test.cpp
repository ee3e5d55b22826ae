// The batch's information exported to a CSV file and imported from one, through the real
// window.

#include "window_fixture.h"

#include "batch_list_un.h"
#include "metadata_panel_un.h"

#include "csv_table.h"
#include "image_info_un.h"
#include "md5.h"
#include "pt_uploader_un.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <sqlite3.h>

namespace {

// The export's column order; an import also recognises these names without regard to case.
const QString kHeader =
    QStringLiteral("Filename,Description,Keywords,Price,Resize,Release,Upload result,Content hash");
// The box both commands show instead of working while an upload runs.
const QString kBusy = QStringLiteral("Cannot make changes while image batch is being uploaded.");

// The values stored for the picture's content hash, or an empty TImageValues when none are stored,
// so tests compare with TImageValues{} to show nothing was written.
TImageValues stored(WindowFixture& fixture, const QString& file) {
    return fixture.form().Store().FindByHash(ContentHash(file)).value_or(TImageValues{});
}

// The information an import may change, as the record holds it.
struct Information {
    QString description;
    QString keywords;
    double price = 0;
    // 0 is no choice, 1 "Yes" and 2 "No", going by the export's text for each.
    int resize = 0;
    // 0 is "Not specified", 1 "Required and is available" and 3 "Not required" in the export.
    int release = 0;

    // Defaulted, so two values are equal only when all five fields are; the price compares as a
    // double.
    bool operator==(const Information&) const = default;
};

// Both overloads read the same five fields, one from the record the list shows and one from the
// stored values, so each can be checked against one expected value.
Information informationOf(const TPTImageInfo& record) {
    return {record.Description, record.Keywords, record.Price, record.AllowResized,
            record.ReleaseOption};
}

Information informationOf(const TImageValues& values) {
    return {values.Description, values.Keywords, values.Price, values.AllowResized,
            values.ReleaseOption};
}

// QCOMPARE prints a mismatched Information through this overload, as {description | keywords |
// price | resize | release}.
char* toString(const Information& information) {
    return QTest::toString(QStringLiteral("{%1 | %2 | %3 | %4 | %5}")
                               .arg(information.description, information.keywords)
                               .arg(information.price)
                               .arg(information.resize)
                               .arg(information.release));
}

}  // namespace

class CsvWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void theFileMenuHasBothCommands();
    void exportWritesTheBatchInListOrder();
    void anExportThatCannotBeWrittenSaysWhy();
    void exportThenImportGivesTheInformationBack();
    void importChangesOnlyTheColumnsItHas();
    void rowsMatchPictures_data();
    void rowsMatchPictures();
    void badValuesAreReportedAndNotApplied_data();
    void badValuesAreReportedAndNotApplied();
    void theSummarySaysWhatWillHappen();
    void theSummaryCutsLongLists();
    void cancelAtTheSummaryWritesNothing();
    void importIsOneTransactionAndTheRowsAndPanelShowIt();
    void whatIsTypedForThePictureShownIsKeptFirst();
    void aFailedImportLeavesEveryPictureAsItWas();
    void filesThatCannotBeImportedAreRefused_data();
    void filesThatCannotBeImportedAreRefused();
    void refusedDuringAnUpload();
    void anUploadStartedAtTheSummaryWritesNothing();

  private:
    // Adds pictures a.jpg, b.jpg, c.jpg, each with information of its own.
    void addPictures();
    // Writes the file and imports it, answering the summary box.
    void import(const QByteArray& contents, TMsgButton answer = mbOK);
    QString summary() const;
    TBatchList& list() const { return fixture->form().BatchList(); }

    // Made afresh by init and dropped by cleanup, so every test starts with a new window and
    // store.
    std::unique_ptr<WindowFixture> fixture;
    // One folder for the whole test class; init removes the CSV file in it so no test sees an
    // earlier one.
    TempDir csvFolder;
    // Paths of the pictures added, in list order, so files[n] belongs to record n.
    QStringList files;
    QString csvFile;
};

void CsvWindowTest::init() {
    fixture = std::make_unique<WindowFixture>();
    QVERIFY(fixture->open());
    files.clear();
    csvFile = csvFolder.filePath(QStringLiteral("information.csv"));
    // Removed so an export test can tell a file it wrote from one left over.
    QFile::remove(csvFile);
}

void CsvWindowTest::cleanup() {
    fixture.reset();
}

void CsvWindowTest::addPictures() {
    for (const QString& name :
         {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
        // Each picture gets the description "Caption of <name>" and the keywords "kw" and its
        // name, which tests use as the values before an import.
        files.append(fixture->writeJpeg(name, QStringLiteral("Caption of ") + name,
                                        {QStringLiteral("kw"), name}));
        list().AddImageFile(files.last());
    }
    list().UpdateStatusCounts();
    // The check stops the test if any picture was not taken into the list.
    QCOMPARE(list().RowCount(), 3);
}

void CsvWindowTest::import(const QByteArray& contents, TMsgButton answer) {
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    // The fixture's open dialog returns this path, so the command reads the file just written.
    fixture->desktop.fileToOpen = csvFile;
    // Cleared so summary() and asked.size() count only the boxes of this import.
    fixture->boxes.asked.clear();
    // One answer, for the summary box; a test that expects a second box sets its own answers.
    fixture->boxes.answers = {answer};
    fixture->form().Commands().ImportCsvAction->trigger();
}

QString CsvWindowTest::summary() const {
    // The text of the last box, empty when none was shown.
    return fixture->boxes.asked.isEmpty() ? QString() : fixture->boxes.asked.last().text;
}

void CsvWindowTest::theFileMenuHasBothCommands() {
    QMenu* file = nullptr;
    for (QAction* menu : fixture->form().menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&File")) {
            file = menu->menu();
        }
    }
    QVERIFY(file != nullptr);
    QStringList captions;
    for (const QAction* action : file->actions()) {
        captions.append(action->text());
    }
    // Joined with '|' and both captions framed by '|', so they must stand next to each other in
    // this order, with an item before and after them.
    QVERIFY2(captions.join(u'|').contains(
                 QStringLiteral("|Export information as CSV...|Import information from CSV...|")),
             qPrintable(captions.join(u'|')));
}

void CsvWindowTest::exportWritesTheBatchInListOrder() {
    addPictures();
    TPTImageInfo& first = fixture->record(0);
    first.SetDescription(QStringLiteral("Say \"cheese\", please"));
    first.SetKeywords(QStringLiteral("sea, sky, Zürich"));
    // 12.5 is exported with two decimals, as "12.50".
    first.SetPrice(12.5);
    first.SetAllowResized(1);
    first.SetReleaseOption(1);
    first.SaveInformation();
    TPTImageInfo& second = fixture->record(1);
    second.SetAllowResized(2);
    second.SetReleaseOption(3);
    second.SaveInformation();
    // Set after saving, as the result of an upload.
    second.SetUploadResult(QStringLiteral("Error: refused"));

    fixture->desktop.fileToSave = csvFile;
    fixture->form().Commands().ExportCsvAction->trigger();

    QCOMPARE(fixture->desktop.lastFileTitle, QStringLiteral("Export information as CSV"));
    QVERIFY(fixture->desktop.lastFileFilter.contains(QStringLiteral("*.csv")));
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A spreadsheet takes it as UTF-8 by its byte-order mark.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // Rows end with CR LF.
    QVERIFY(bytes.contains(QStringLiteral("%1\r\n").arg(kHeader).toUtf8()));
    const TCsvTable table = ReadCsv(bytes);
    QVERIFY(table.Errors.isEmpty());
    // The header plus one record per picture.
    QCOMPARE(table.Records.size(), 4);
    // Price 12.5 becomes "12.50", resize 1 "Yes", release 1 "Required and is available"; a picture
    // never uploaded says "Not uploaded yet", and the last field is its content hash.
    QCOMPARE(table.Records[1].Fields,
             (QStringList{files[0], QStringLiteral("Say \"cheese\", please"),
                          QStringLiteral("sea, sky, Zürich"), QStringLiteral("12.50"),
                          QStringLiteral("Yes"), QStringLiteral("Required and is available"),
                          QStringLiteral("Not uploaded yet"), ContentHash(files[0])}));
    const QStringList secondFields = table.Records[2].Fields;
    // A price of 0 exports as an empty field, resize 2 as "No" and release 3 as "Not required".
    QCOMPARE(secondFields.mid(0, 6),
             (QStringList{files[1], QStringLiteral("Caption of b.jpg"), QStringLiteral("kw, b.jpg"),
                          QString(), QStringLiteral("No"), QStringLiteral("Not required")}));
    // The upload result is followed by when it was made.
    QVERIFY2(secondFields[6].startsWith(QStringLiteral("Error: refused, uploaded on ")),
             qPrintable(secondFields[6]));
    // Nothing set: empty price and resize, release "Not specified".
    QCOMPARE(table.Records[3].Fields.mid(3, 3),
             (QStringList{QString(), QString(), QStringLiteral("Not specified")}));
    QCOMPARE(table.Records[3].Fields[0], files[2]);
    // Nothing is asked, and the file is not touched again by an export cancelled.
    QVERIFY(fixture->boxes.asked.isEmpty());
    // An empty fileToSave stands for a cancelled save dialog.
    fixture->desktop.fileToSave.clear();
    QVERIFY(QFile::remove(csvFile));
    fixture->form().Commands().ExportCsvAction->trigger();
    QVERIFY(!QFile::exists(csvFile));
}

void CsvWindowTest::anExportThatCannotBeWrittenSaysWhy() {
    addPictures();
    // The folder does not exist, so the file cannot be opened for writing.
    fixture->desktop.fileToSave = csvFolder.filePath(QStringLiteral("no such folder/out.csv"));
    fixture->form().Commands().ExportCsvAction->trigger();
    QCOMPARE(fixture->boxes.asked.size(), 1);
    QCOMPARE(fixture->boxes.asked.first().icon, TMsgIcon::Critical);
    // The message names the path, then a blank line, then the reason.
    QVERIFY2(fixture->boxes.asked.first().text.startsWith(
                 QStringLiteral("The information could not be written to %1:\n\n")
                     .arg(fixture->desktop.fileToSave)),
             qPrintable(fixture->boxes.asked.first().text));
}

void CsvWindowTest::exportThenImportGivesTheInformationBack() {
    addPictures();
    // Quotes, commas, non-ASCII text, an empty description and empty keywords must all survive the
    // round trip; 0.99 checks two decimals.
    const QList<Information> given{
        {QStringLiteral("Line \"one\", with a comma"), QStringLiteral("a, b c, Ünïcödé"), 12.5, 1,
         1},
        {QStringLiteral("日本語の説明"), QString(), 0.99, 2, 3},
        {QString(), QStringLiteral("only, keywords"), 0, 0, 0},
    };
    for (int row = 0; row < 3; ++row) {
        TPTImageInfo& record = fixture->record(row);
        record.Description = given[row].description;
        record.Keywords = given[row].keywords;
        record.Price = given[row].price;
        // The fields are set directly and then saved, so record and store hold exactly these
        // values.
        record.AllowResized = static_cast<std::uint8_t>(given[row].resize);
        record.ReleaseOption = given[row].release;
        record.SaveInformation();
    }
    fixture->desktop.fileToSave = csvFile;
    fixture->form().Commands().ExportCsvAction->trigger();
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray exported = file.readAll();
    file.close();

    // Everything changed after the export...
    for (int row = 0; row < 3; ++row) {
        TPTImageInfo& record = fixture->record(row);
        record.SetDescription(QStringLiteral("Changed"));
        record.SetKeywords(QStringLiteral("changed"));
        record.SetPrice(1);
        record.SetAllowResized(row == 1 ? 1 : 2);
        record.SetReleaseOption(row == 0 ? 3 : 1);
        record.SaveInformation();
        // RefreshRow puts the changed values in the list, so the import starts from what is shown.
        record.RefreshRow();
    }
    // ...comes back as it was with the import of the export.
    import(exported);
    QCOMPARE(fixture->boxes.asked.size(), 1);
    // All three rows match a picture and each differs from the file.
    QVERIFY2(summary().contains(QStringLiteral("Rows that match a picture: 3 (with new "
                                               "information: 3)")),
             qPrintable(summary()));
    for (int row = 0; row < 3; ++row) {
        // Both the shown record and the stored values come back as given.
        QCOMPARE(informationOf(fixture->record(row)), given[row]);
        QCOMPARE(informationOf(stored(*fixture, files[row])), given[row]);
    }
    // Imported again, nothing changes.
    import(exported);
    QVERIFY2(summary().contains(QStringLiteral("Rows that match a picture: 3 (with new "
                                               "information: 0)")),
             qPrintable(summary()));
    // With nothing new to write, the box offers only OK.
    QCOMPARE(fixture->boxes.asked.last().buttons, TMsgButtons(mbOK));
}

void CsvWindowTest::importChangesOnlyTheColumnsItHas() {
    addPictures();
    fixture->makeComplete(0, 3);
    fixture->makeComplete(1, 4);
    fixture->record(1).SetUploadResult(QStringLiteral("OK"));
    const Information before0 = informationOf(fixture->record(0));
    const Information before1 = informationOf(fixture->record(1));
    // Lower case names, another order, a column this program does not know; row 2 gives the
    // price the picture already has.
    import(QStringLiteral("price,RATING,filename\n7,5,%1\n4.00,1,%2\n")
               .arg(files[0], files[1])
               .toUtf8());
    Information expected = before0;
    expected.price = 7;
    // Only the price changed; description, keywords, resize and release stay as they were.
    QCOMPARE(informationOf(fixture->record(0)), expected);
    QCOMPARE(informationOf(stored(*fixture, files[0])), expected);
    // Record 1's row gives the price it already has, so the record stays as it was.
    QCOMPARE(informationOf(fixture->record(1)), before1);
    // A picture whose information stays as it was keeps its upload result; a changed one
    // counts as not uploaded, as after an Apply.
    QCOMPARE(fixture->record(1).UploadResult, QStringLiteral("OK"));
    // The changed picture's stored upload result is empty.
    QCOMPARE(stored(*fixture, files[0]).UploadResult, QString());
    QVERIFY2(summary().contains(QStringLiteral("The column \"RATING\" is not known and is left "
                                               "out.")),
             qPrintable(summary()));
}

void CsvWindowTest::rowsMatchPictures_data() {
    QTest::addColumn<QString>("header");
    // {path:n}, {name:n} and {hash:n} stand for picture n's full path, file name and content
    // hash.
    QTest::addColumn<QString>("row");
    // The picture given "New", or -1 for none.
    QTest::addColumn<int>("matched");
    // A line the summary must show, indented, or empty when nothing is reported.
    QTest::addColumn<QString>("reported");

    QTest::newRow("by content hash") << "Content hash,Description"
                                     << "{hash:1},New" << 1 << "";
    QTest::newRow("hash in capitals") << "Content hash,Description"
                                      << "{HASH:1},New" << 1 << "";
    // The content hash comes first: the path names picture 0 but the hash picture 2, and picture 2
    // gets the row.
    QTest::newRow("hash before path") << "Filename,Content hash,Description"
                                      << "{path:0},{hash:2},New" << 2 << "";
    // A hash that matches no picture leaves the row unmatched although its path names picture 0.
    QTest::newRow("unknown hash, no fallback") << "Filename,Content hash,Description"
                                               << "{path:0},0123456789abcdef0123456789abcdef,New"
                                               << -1 << "Line 2: 0123456789abcdef0123456789abcdef";
    QTest::newRow("by full path") << "Filename,Description"
                                  << "{path:3},New" << 3 << "";
    // An empty hash field lets the path decide.
    QTest::newRow("empty hash, by path") << "Content hash,Filename,Description"
                                         << ",{path:1},New" << 1 << "";
    QTest::newRow("by unique file name") << "Filename,Description"
                                         << "{name:0},New" << 0 << "";
    // When the folder no longer matches, the file name alone still finds the one picture with that
    // name.
    QTest::newRow("moved folder, unique name") << "Filename,Description"
                                               << "/gone/away/{name:0},New" << 0 << "";
    // Two pictures are named b.jpg, so the name alone matches neither.
    QTest::newRow("ambiguous file name")
        << "Filename,Description"
        << "b.jpg,New" << -1
        << "Line 2: 2 pictures of the batch are named b.jpg; give the full path or the content "
           "hash.";
    QTest::newRow("ambiguous after a moved folder")
        << "Filename,Description"
        << "/gone/b.jpg,New" << -1
        << "Line 2: 2 pictures of the batch are named b.jpg; give the full path or the content "
           "hash.";
    QTest::newRow("no such picture") << "Filename,Description"
                                     << "nothere.jpg,New" << -1 << "Line 2: nothere.jpg";
    // Both rows mean picture 0; the second is reported and the first's "New" is applied.
    QTest::newRow("a picture twice: the first row counts")
        << "Filename,Description"
        << "{path:0},New\n{name:0},Other" << 0
        << "Line 3: Line 2 is for the same picture, {path:0}.";
    QTest::newRow("neither name nor hash")
        << "Filename,Description"
        << ",New" << -1 << "Line 2: The row has neither a file name nor a content hash.";
}

void CsvWindowTest::rowsMatchPictures() {
    QFETCH(QString, header);
    QFETCH(QString, row);
    QFETCH(int, matched);
    QFETCH(QString, reported);
    // Two pictures named b.jpg in folders of their own.
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("one/b.jpg"),
                                QStringLiteral("c.jpg"), QStringLiteral("two/b.jpg")}) {
        // Every picture starts with the description "Old"; files[1] and files[3] share the name
        // b.jpg.
        files.append(fixture->writeJpeg(name, QStringLiteral("Old")));
        list().AddImageFile(files.last());
    }
    for (int n = 0; n < files.size(); ++n) {
        // Expected report text uses only {path:n}; the row also takes names and hashes, in
        // capitals for {HASH:n}.
        reported.replace(QStringLiteral("{path:%1}").arg(n), files[n]);
        row.replace(QStringLiteral("{path:%1}").arg(n), files[n]);
        row.replace(QStringLiteral("{name:%1}").arg(n), QFileInfo(files[n]).fileName());
        row.replace(QStringLiteral("{hash:%1}").arg(n), ContentHash(files[n]));
        row.replace(QStringLiteral("{HASH:%1}").arg(n), ContentHash(files[n]).toUpper());
    }
    import((header + u'\n' + row + u'\n').toUtf8());

    for (int n = 0; n < files.size(); ++n) {
        const QString expected = n == matched ? QStringLiteral("New") : QStringLiteral("Old");
        QCOMPARE(fixture->record(n).Description, expected);
        // An unmatched picture has no stored values, so its stored description is empty rather
        // than "Old".
        QCOMPARE(stored(*fixture, files[n]).Description, n == matched ? expected : QString());
    }
    QCOMPARE(fixture->boxes.asked.size(), 1);
    if (!reported.isEmpty()) {
        // Each reported line stands on a line of its own, indented by four spaces.
        QVERIFY2(summary().contains(QStringLiteral("\n    ") + reported + u'\n'),
                 qPrintable(summary()));
    }
}

void CsvWindowTest::badValuesAreReportedAndNotApplied_data() {
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("reason");
    const QString header = QStringLiteral("Filename,Price,Release,Resize");
    QTest::newRow("price not a number")
        << "{path},abc,Not required,Yes"
        << "Line 3: The price \"abc\" is not a number with at most two decimals.";
    // The quoted "1,250" is one field, read with a comma as decimal separator, so it has three
    // decimals.
    QTest::newRow("three decimals")
        << "{path},\"1,250\",Not required,Yes"
        << "Line 3: The price \"1,250\" is not a number with at most two decimals.";
    QTest::newRow("negative price")
        << "{path},-3,Not required,Yes"
        << "Line 3: The price \"-3\" is not a number with at most two decimals.";
    QTest::newRow("unknown release")
        << "{path},3,Maybe,Yes"
        << "Line 3: The release \"Maybe\" is not one of: Not specified, Required and is "
           "available, Not required.";
    QTest::newRow("unknown resize")
        << "{path},3,Not required,Sometimes"
        << "Line 3: The resize choice \"Sometimes\" is neither Yes nor No.";
    QTest::newRow("too many fields") << "{path},3,Not required,Yes,extra"
                                     << "Line 3: The row has 5 fields where the header has 4.";
    QTest::newRow("too few fields") << "{path},3"
                                    << "Line 3: The row has 2 fields where the header has 4.";
    // A closing quote must end its field.
    QTest::newRow("broken quoting") << "{path},\"3\"x,Not required,Yes"
                                    << "Line 3: Field 2 has text after its closing quote.";
}

void CsvWindowTest::badValuesAreReportedAndNotApplied() {
    QFETCH(QString, bad);
    QFETCH(QString, reason);
    addPictures();
    const Information before = informationOf(fixture->record(1));
    // Every bad row is for picture 1, so its information must stay and nothing be stored for it.
    bad.replace(QStringLiteral("{path}"), files[1]);
    // The good rows around the bad one are imported.
    import(QStringLiteral("Filename,Price,Release,Resize\n"
                          "%1,2.5,required and is available,no\n"
                          "%2\n"
                          "%3,\"3,5\",,YES\n")
               .arg(files[0], bad, files[2])
               .toUtf8());
    QVERIFY2(summary().contains(QStringLiteral("Rows left out: 1\n    ") + reason + u'\n'),
             qPrintable(summary()));
    QCOMPARE(informationOf(fixture->record(1)), before);
    QCOMPARE(stored(*fixture, files[1]), TImageValues{});
    QCOMPARE(fixture->record(0).Price, 2.5);
    // Values are read without regard to case: "required and is available" gives 1 and "no" gives
    // 2.
    QCOMPARE(fixture->record(0).ReleaseOption, 1);
    QCOMPARE(fixture->record(0).AllowResized, std::uint8_t{2});
    // The quoted "3,5" is 3.5 with a comma as decimal separator; the empty release gives 0 and
    // "YES" gives 1.
    QCOMPARE(fixture->record(2).Price, 3.5);
    QCOMPARE(fixture->record(2).ReleaseOption, 0);
    QCOMPARE(fixture->record(2).AllowResized, std::uint8_t{1});
}

void CsvWindowTest::theSummarySaysWhatWillHappen() {
    addPictures();
    fixture->makeComplete(2, 5);
    import(QStringLiteral("Filename,Price,Notes\n"
                          "a.jpg,5,x\n"
                          "%1,5.00,y\n"
                          "lost.jpg,1,z\n"
                          "b.jpg,cheap,\n")
               .arg(files[2])
               .toUtf8(),
           mbCancel);
    QCOMPARE(fixture->boxes.asked.size(), 1);
    const ScriptedMessageBoxes::Asked& box = fixture->boxes.asked.first();
    QCOMPARE(box.caption, QStringLiteral("Import information from CSV"));
    QCOMPARE(box.icon, TMsgIcon::Question);
    QCOMPARE(box.buttons, TMsgButtons(mbOK | mbCancel));
    QCOMPARE(box.text,
             csvFile + QStringLiteral(
                           "\n\n"
                           "Rows that match a picture: 2 (with new information: 1)\n"
                           "Rows that found no picture: 1\n"
                           "    Line 4: lost.jpg\n"
                           "Rows left out: 1\n"
                           "    Line 5: The price \"cheap\" is not a number with at most two "
                           "decimals.\n"
                           "The column \"Notes\" is not known and is left out.\n"
                           "\n"
                           "OK writes the new information of 1 picture; Cancel writes nothing."));
}

void CsvWindowTest::theSummaryCutsLongLists() {
    addPictures();
    QString contents = QStringLiteral("Filename,Price\n");
    for (int n = 0; n < 20; ++n) {
        contents += QStringLiteral("lost%1.jpg,1\n").arg(n);
    }
    import(contents.toUtf8());
    const QString text = summary();
    QVERIFY2(text.contains(QStringLiteral("Rows that found no picture: 20\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("    Line 16: lost14.jpg\n    ... and 5 more\n")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("lost15.jpg")), qPrintable(text));
}

void CsvWindowTest::cancelAtTheSummaryWritesNothing() {
    addPictures();
    const Information before = informationOf(fixture->record(0));
    import(QStringLiteral("Filename,Description,Price\n%1,New,9\n").arg(files[0]).toUtf8(),
           mbCancel);
    QCOMPARE(fixture->boxes.asked.size(), 1);
    QCOMPARE(informationOf(fixture->record(0)), before);
    QCOMPARE(stored(*fixture, files[0]), TImageValues{});
    // The list still shows the description the picture came with.
    QCOMPARE(list().Model().data(list().Model().index(0, TBatchListModel::colDescription),
                                 Qt::DisplayRole),
             QVariant(QStringLiteral("Caption of a.jpg")));
}

void CsvWindowTest::importIsOneTransactionAndTheRowsAndPanelShowIt() {
    addPictures();
    fixture->selectRows({1});
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    QCOMPARE(panel.ebDescription->text(), QStringLiteral("Caption of b.jpg"));
    int commits = 0;
    sqlite3* connection = fixture->form().Store().Database().handle();
    // Counts commits on the store's connection during the import; returning 0 lets each commit go
    // through.
    sqlite3_commit_hook(
        connection,
        [](void* counter) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &commits);
    import(QStringLiteral("Filename,Description,Price\n"
                          "%1,First,1\n%2,Second,2\n%3,Third,3\n")
               .arg(files[0], files[1], files[2])
               .toUtf8());
    // Removed before the checks, since the hook points at a local of this test.
    sqlite3_commit_hook(connection, nullptr, nullptr);
    // All three rows are written in one commit.
    QCOMPARE(commits, 1);
    const QStringList descriptions{QStringLiteral("First"), QStringLiteral("Second"),
                                   QStringLiteral("Third")};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(stored(*fixture, files[row]).Description, descriptions[row]);
        QCOMPARE(list().Model().data(list().Model().index(row, TBatchListModel::colDescription),
                                     Qt::DisplayRole),
                 QVariant(descriptions[row]));
    }
    // The panel shows picture 1, which is selected, with the imported values and the price as
    // "2.00".
    QCOMPARE(panel.ebDescription->text(), QStringLiteral("Second"));
    QCOMPARE(panel.ebPrice->text(), QStringLiteral("2.00"));
    // Showing the new values is no edit: leaving the picture writes nothing of the panel's.
    QVERIFY(!panel.ImageInfoChanged);
}

void CsvWindowTest::whatIsTypedForThePictureShownIsKeptFirst() {
    addPictures();
    fixture->selectRows({0});
    TMetadataPanel& panel = fixture->form().MetadataPanel();
    // Typed in the panel but not yet applied; ImageInfoChanged marks it.
    panel.ebDescription->setText(QStringLiteral("Typed"));
    QVERIFY(panel.ImageInfoChanged);
    // The export has it...
    fixture->desktop.fileToSave = csvFile;
    fixture->form().Commands().ExportCsvAction->trigger();
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Record 0 is the header, so record 1 is picture 0 and field 1 its description.
    QCOMPARE(ReadCsv(file.readAll()).Records.value(1).Fields.value(1), QStringLiteral("Typed"));
    file.close();
    // ...and an import of another column leaves it as typed.
    panel.ebDescription->setText(QStringLiteral("Typed again"));
    import(QStringLiteral("Filename,Price\n%1,8\n").arg(files[0]).toUtf8());
    // The typed text is kept, though the file changes only the price.
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Typed again"));
    QCOMPARE(fixture->record(0).Price, 8.0);
    QCOMPARE(stored(*fixture, files[0]).Description, QStringLiteral("Typed again"));
    QCOMPARE(panel.ebDescription->text(), QStringLiteral("Typed again"));
    QCOMPARE(panel.ebPrice->text(), QStringLiteral("8.00"));
}

void CsvWindowTest::aFailedImportLeavesEveryPictureAsItWas() {
    addPictures();
    for (int row = 0; row < 3; ++row) {
        // All three records get the same complete information first, a price of 3 by the checks
        // below.
        fixture->makeComplete(row, 3);
    }
    fixture->selectRows({0});
    // The last picture cannot be written.
    fixture->form().Store().Database().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images "
                       "WHEN NEW.filename LIKE '%c.jpg' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("Filename,Price\n%1,7\n%2,7\n%3,7\n")
                   .arg(files[0], files[1], files[2])
                   .toUtf8());
    file.close();
    fixture->desktop.fileToOpen = csvFile;
    // OK for the summary, then No to the question about a bug report.
    fixture->boxes.answers = {mbOK, mbNo};
    fixture->form().Commands().ImportCsvAction->trigger();

    // After the summary only the database error box is shown.
    QCOMPARE(fixture->boxes.texts().mid(1),
             QStringList{QStringLiteral("Error accessing file information database.\n\nDo you "
                                        "want to send a bug report about this issue?")});
    // The failed transaction leaves every record, stored value, list cell and the panel at price
    // 3, the two pictures that could be written included.
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(fixture->record(row).Price, 3.0);
        QCOMPARE(stored(*fixture, files[row]).Price, 3.0);
        // Cell 3 is the price column.
        QCOMPARE(list().Model().Row(row)->Cells().value(3), QStringLiteral("3.00"));
    }
    QCOMPARE(fixture->form().MetadataPanel().ebPrice->text(), QStringLiteral("3.00"));
}

void CsvWindowTest::filesThatCannotBeImportedAreRefused_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");
    // Only a byte-order mark and an empty line.
    QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF\r\n") << "The file is empty.";
    QTest::newRow("nothing to match by")
        << QByteArray("Description,Price\nx,1\n")
        << "The file has neither a \"Filename\" nor a \"Content hash\" column: its rows "
           "cannot be matched to pictures.";
    QTest::newRow("nothing to change")
        << QByteArray("Filename,Upload result,Other\na.jpg,OK,1\n")
        << "The file has none of the columns Description, Keywords, Price, Resize and Release.";
    QTest::newRow("a column twice") << QByteArray("Filename,Price,price\na.jpg,1,2\n")
                                    << "The column \"Price\" is there twice.";
    QTest::newRow("header unreadable") << QByteArray("\n\"File\"name,Price\na.jpg,1\n")
                                       << "Line 2: Field 1 has text after its closing quote.";
    QTest::newRow("not UTF-8")
        << QByteArray("Filename,Description\na.jpg,Caf\xE9\n")
        << "Line 2: The text is not UTF-8. Save the file as \"CSV UTF-8\" and try again.";
}

void CsvWindowTest::filesThatCannotBeImportedAreRefused() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    addPictures();
    const Information before = informationOf(fixture->record(0));
    import(contents);
    // One box only: the refusal names the file and the reason, and no summary is asked.
    QCOMPARE(
        fixture->boxes.texts(),
        QStringList{QStringLiteral("Nothing was imported from %1.\n\n%2").arg(csvFile, reason)});
    QCOMPARE(informationOf(fixture->record(0)), before);
}

void CsvWindowTest::refusedDuringAnUpload() {
    addPictures();
    // Busy stands for an upload in progress.
    fixture->form().Uploader->Busy = true;
    import(QStringLiteral("Filename,Description\n%1,New\n").arg(files[0]).toUtf8());
    fixture->desktop.fileToSave = csvFile + QStringLiteral(".out");
    fixture->form().Commands().ExportCsvAction->trigger();
    fixture->form().Uploader->Busy = false;
    // Import and export each show the busy message and do nothing else.
    QCOMPARE(fixture->boxes.texts(), QStringList(2, kBusy));
    // No file was asked for.
    QVERIFY(fixture->desktop.lastFileTitle.isEmpty());
    QVERIFY(!QFile::exists(fixture->desktop.fileToSave));
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption of a.jpg"));
}

void CsvWindowTest::anUploadStartedAtTheSummaryWritesNothing() {
    addPictures();
    // Called while a box is shown, so the upload starts while the summary is open.
    fixture->boxes.whileShown = [this](const ScriptedMessageBoxes::Asked& box) {
        if (box.caption == QStringLiteral("Import information from CSV")) {
            fixture->form().Uploader->Busy = true;
        }
    };
    import(QStringLiteral("Filename,Description\n%1,New\n").arg(files[0]).toUtf8());
    fixture->form().Uploader->Busy = false;
    // The summary, then the busy message after OK: the import checks for an upload again after the
    // summary and writes nothing.
    QCOMPARE(fixture->boxes.asked.size(), 2);
    QCOMPARE(fixture->boxes.asked.last().text, kBusy);
    QCOMPARE(fixture->record(0).Description, QStringLiteral("Caption of a.jpg"));
    QCOMPARE(stored(*fixture, files[0]), TImageValues{});
}

QTEST_MAIN(CsvWindowTest)
#include "csv_window_test.moc"
