// The batch list: adding by dialog, folder and drop, the batch file, delete, counts, preview.

#include "window_fixture.h"

#include "batch_columns.h"
#include "batch_file.h"
#include "batch_list_un.h"
#include "metadata_panel_un.h"
#include "preview_un.h"
#include "settled_files.h"
#include "status_panels.h"

#include "digest_pool.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "md5.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates any missing parent folders, then writes the bytes. A failed open or a short write throws
// std::runtime_error instead of returning a flag, so no caller goes on with a fixture file that is
// absent or only half written.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QFile::write returns the number of bytes written, or -1 on error. Anything short of the full
    // size counts as failure, so writing 37 of 40 bytes throws just as a failed open does.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// Sends a drag-enter and then a drop, both synchronously and at the window's centre, the way a
// file drop arrives. The drop is sent only once the enter was accepted. QVERIFY here returns from
// this helper alone, so a refused enter marks the calling test failed while the caller's own code
// still runs on.
void drop(QWidget& window, const QStringList& paths) {
    // Both events keep a pointer to this mime data, so it has to outlive the two sendEvent calls;
    // being local to this function, it does.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        // Each path becomes a file URL, the form a drop of files carries.
        urls.append(QUrl::fromLocalFile(path));
    }
    data.setUrls(urls);
    // The point is in the window's own coordinates. The enter event takes a QPoint, while the drop
    // below takes a QPointF built from the same centre.
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    QVERIFY(event.isAccepted());
}

// Drops the paths and waits until the window has handled the drop.
void dropAndWait(QWidget& window, const QStringList& paths) {
    drop(window, paths);
    // Posted after the drop's own handling, so it runs once that has.
    bool handled = false;
    // The window is the timer's context object, so the lambda is discarded if the window goes
    // first. QTRY_VERIFY keeps the event loop turning until the flag is set or its timeout ends.
    QTimer::singleShot(0, &window, [&handled] { handled = true; });
    QTRY_VERIFY(handled);
}

// The file name is appended with no separator, so this relies on appFolder returning a path that
// already ends in one. Every test that reads or writes images.txt goes through this spelling.
QString batchFileName(const WindowFixture& fixture) {
    return fixture.appFolder() + QStringLiteral("images.txt");
}

// Goes through JoinBatchLines, the writer the batch file itself uses, so every line, the last one
// included, ends in CR LF, as batchFileLines checks. An empty QString element becomes a blank
// line.
void writeBatchFile(const WindowFixture& fixture, const QStringList& lines) {
    writeFile(batchFileName(fixture), JoinBatchLines(lines));
}

// A file that cannot be opened yields the one-element list "(unreadable)" rather than an empty
// list, so a missing file never passes for an empty batch. The lines come from SplitBatchLines, so
// blank lines are kept.
QStringList savedBatch(const WindowFixture& fixture) {
    QFile file(batchFileName(fixture));
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("(unreadable)")};
    }
    return SplitBatchLines(file.readAll());
}

// Builds the notice expected after a load that met missing pictures: one wording for a single
// picture, another naming the count, each followed by the first missing path. For count 3 and
// first "/x.jpg", the text begins "3 pictures of the batch could not be found, the first one:",
// then two line breaks and "/x.jpg".
QString missingPicturesText(int count, const QString& first) {
    if (count == 1) {
        return QStringLiteral("1 picture of the batch could not be found:\n\n") + first +
               QStringLiteral(
                   "\n\nIt stays in the batch file and comes back when it can be "
                   "found again. Batch > Forget missing pictures takes it out.");
    }
    // arg is applied to the leading text before the path is appended, so a path that itself
    // contains "%1" is never substituted into.
    return QStringLiteral("%1 pictures of the batch could not be found, the first one:\n\n")
               .arg(count) +
           first +
           QStringLiteral(
               "\n\nThey stay in the batch file and come back when they can be "
               "found again. Batch > Forget missing pictures takes them out.");
}

// Compares each top-level menu action's text exactly, mnemonic ampersand included, so callers pass
// "&Batch" rather than "Batch". Returns nullptr when no title matches, and also when the matching
// action carries no menu.
QMenu* menuOf(const QMainWindow& window, const QString& title) {
    for (QAction* entry : window.menuBar()->actions()) {
        if (entry->text() == title) {
            return entry->menu();
        }
    }
    return nullptr;
}

// What a row shows of its record, whole, for comparing two adds.
QStringList rowRecords(const WindowFixture& fixture) {
    // One string per row, in row order, with its fields joined by '|'. Two such lists are equal
    // only when every row holds the same file, texts, price, resize and release choices, upload
    // result and upload date.
    QStringList rows;
    for (int row = 0; row < fixture.form().BatchList().RowCount(); ++row) {
        const TPTImageInfo& record = fixture.record(row);
        rows.append(QStringList{record.FileName, record.Description, record.Keywords,
                                QString::number(record.Price), QString::number(record.AllowResized),
                                QString::number(record.ReleaseOption), record.UploadResult,
                                QString::number(record.UploadDate)}
                        .join(QLatin1Char('|')));
    }
    return rows;
}

// Selects every row and deletes them. The delete asks for confirmation, which is why the OK answer
// is scripted before the command runs.
void removeEveryRow(WindowFixture& fixture) {
    fixture.form().BatchList().SelectAllActionExecute();
    fixture.boxes.answers = {mbOK};
    fixture.form().BatchList().DeleteImageActionExecute();
    // Flushes pending deferred deletions, so whatever the delete handed to deleteLater is
    // destroyed before the caller counts rows or adds the same files again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What a cell of the list needs to show its text whole: the text and the margins the style
// keeps on either side of it.
int widthNeeded(const QTreeView& view, const QString& text) {
    // The margin on each side is the style's focus-frame margin plus one pixel. For text 40 pixels
    // wide and a focus-frame margin of 2, the cell needs 40 + 2 * (2 + 1) = 46 pixels; a narrower
    // section counts as cutting the text.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return view.fontMetrics().horizontalAdvance(text) + 2 * margin;
}

// The captions and texts these columns of the list cut off, as "Caption: text".
QStringList cutTexts(const QTreeView& view, const QList<int>& columns) {
    // Walks every model row, not only those on screen, so a text cut off in a row scrolled out of
    // view is still reported. An empty result means every caption and cell of the given columns
    // fits.
    const QAbstractItemModel& model = *view.model();
    QStringList cut;
    for (const int column : columns) {
        const int width = view.header()->sectionSize(column);
        const QString caption = model.headerData(column, Qt::Horizontal).toString();
        // The caption is judged against the header's own size hint for that section rather than by
        // measuring its text, and is reported as "Caption: (caption)".
        if (width < view.header()->sectionSizeHint(column)) {
            cut.append(caption + QStringLiteral(": (caption)"));
        }
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.index(row, column).data().toString();
            if (width < widthNeeded(view, text)) {
                cut.append(caption + QStringLiteral(": ") + text);
            }
        }
    }
    return cut;
}

// Columns whose texts must show whole at any window width. Description and keywords are left out
// because they share the remaining width and may be cut, as descriptionAndKeywordsShareTheWidth
// shows.
const QList<int> kNarrowColumns = {TBatchListModel::colFilename, TBatchListModel::colPrice,
                                   TBatchListModel::colResize, TBatchListModel::colRelease,
                                   TBatchListModel::colUploadResult};
// Every column that shows a text, the two wide ones included. These checks are for rows short
// enough that nothing should be cut.
const QList<int> kTextColumns = {TBatchListModel::colFilename,    TBatchListModel::colDescription,
                                 TBatchListModel::colKeywords,    TBatchListModel::colPrice,
                                 TBatchListModel::colResize,      TBatchListModel::colRelease,
                                 TBatchListModel::colUploadResult};

// Sizes in logical column order, so lists taken at different window widths compare column by
// column.
QList<int> sectionSizes(const QTreeView& view) {
    QList<int> sizes;
    for (int column = 0; column < view.header()->count(); ++column) {
        sizes.append(view.header()->sectionSize(column));
    }
    return sizes;
}

// Resizes the window and waits until the list's columns were laid out for the new width.
bool resizeWindow(WindowFixture& fixture, const QSize& size) {
    // The form's size alone is not enough to wait for: the header must also have been laid out for
    // the new width, which shows when its length equals the viewport's width. A request below the
    // window's minimum is clamped by expandedTo, so with a minimum of 800 by 600, a request for
    // 600 by 400 waits for 800 by 600. Returns false if qWaitFor times out.
    fixture.form().resize(size);
    const QTreeView& view = fixture.form().BatchList().View();
    return QTest::qWaitFor([&] {
        return fixture.form().size() == size.expandedTo(fixture.form().minimumSize()) &&
               view.header()->length() == view.viewport()->width();
    });
}

// Keeps the last path component only, so expected lists do not depend on the fixture's folder.
QStringList names(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) {
        result.append(QFileInfo(path).fileName());
    }
    return result;
}

// Adds `count` plain pictures, "p0.jpg" on, to the open window's batch.
void addPictures(WindowFixture& fixture, int count) {
    // Each picture gets the fixture's default contents. The status counts are not refreshed here,
    // so callers that read them call UpdateStatusCounts afterwards.
    TBatchList& list = fixture.form().BatchList();
    for (int row = 0; row < count; ++row) {
        list.AddImageFile(fixture.writeJpeg(QStringLiteral("p%1.jpg").arg(row)));
    }
}

}  // namespace

// Each private slot is one test run by QTest, and a slot ending in _data supplies the rows for the
// slot named without that suffix. Every test builds its own WindowFixture as a local, so each
// test's window is destroyed when that test returns.
class BatchListTest : public QObject {
    Q_OBJECT

  private slots:
    void batchFileLines_data();
    void batchFileLines();
    void loadsTheBatchFileWithProgress_data();
    void loadsTheBatchFileWithProgress();
    void addsFilesChosenInTheDialog();
    void addsAFolder_data();
    void addsAFolder();
    void addsAFolderInNameOrder();
    void folderWithAnUnreadableNameSaysWhere();
    void addsDroppedFilesAndFolders_data();
    void addsDroppedFilesAndFolders();
    void hashingAheadGivesWhatHashingOneByOneGives();
    void aCancelInTheMiddleOfADropEndsItsWorkers();
    void deletesTheSelectedImages();
    void theBatchFileFollowsTheBatchWhileTheWindowIsOpen();
    void aBatchNotReadYetIsNotWrittenAsItChanges();
    void theSessionsCommitSavesWithoutAQuestion_data();
    void theSessionsCommitSavesWithoutAQuestion();
    void listKeysActWhenReleased_data();
    void listKeysActWhenReleased();
    void keysActFromTheFirstRowOnceTheListHasRows_data();
    void keysActFromTheFirstRowOnceTheListHasRows();
    void countsIncompleteImagesAndFindsThem();
    void refreshShowsAFileModifiedSinceItsUpload();
    void previewShowsAndOpensThePicture();
    void previewOfABrokenPictureSaysSo();
    void aChangeOfManyRowsSaysWhatItsNextRowBrings();
    void selectAllShowsNoPreviewOnTheWay();
    void aSelectionChangeStopsWhenTheListIsClearedMeanwhile();
    void aBatchFileThatCannotBeWrittenIsSaidOnce();
    void aPictureIsInTheBatchOnce_data();
    void aPictureIsInTheBatchOnce();
    void missingPicturesStayInTheBatchFile();
    void aMissingPictureAddedAgainIsWrittenOnce();
    void anUnreadableBatchFileIsLeftAsItIs_data();
    void anUnreadableBatchFileIsLeftAsItIs();
    void aDatabaseErrorInTheLoadKeepsTheLinesNotRead();
    void columnsFitTheirTextsAfterAnApply();
    void aRowAppliedFarFromTheVisibleOnesIsFitted();
    void aChangedFirstRowIsRedrawn();
    void duringABatchColumnsOnlyWidenUntilItEnds();
    void anUploadedRowLeavesTheUsersPlaceAlone();
    void rowsAndHeaderAreMeasuredAsAPlainListMeasuresThem();
    void theShownCountNeverDisagreesWhileRowsGo();
    void descriptionAndKeywordsShareTheWidth_data();
    void descriptionAndKeywordsShareTheWidth();
    void aScrollBarOnlyWhenTheListIsTooNarrow();
};

// The rows cover the three line-end styles, blank lines, surrounding spaces and UTF-8 names.
// Splitting keeps blank lines and never trims, and a final line end closes the last line instead
// of starting an empty one.
void BatchListTest::batchFileLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("CR LF") << QByteArray("/a.jpg\r\n/b.jpg\r\n") << QStringList{"/a.jpg", "/b.jpg"};
    QTest::newRow("LF, last without end")
        << QByteArray("/a.jpg\n/b.jpg") << QStringList{"/a.jpg", "/b.jpg"};
    QTest::newRow("CR") << QByteArray("/a.jpg\r/b.jpg\r") << QStringList{"/a.jpg", "/b.jpg"};
    // "\r\n/a.jpg\r\n\r\n" splits into an empty line, "/a.jpg" and one more empty line. The final
    // CR LF only closes that second blank line, so no fourth element appears.
    QTest::newRow("blank lines stay")
        << QByteArray("\r\n/a.jpg\r\n\r\n") << QStringList{"", "/a.jpg", ""};
    QTest::newRow("no trimming") << QByteArray(" /a.jpg \r\n") << QStringList{" /a.jpg "};
    // The bytes are decoded as UTF-8, as the expected QStringLiteral shows, not in the local 8-bit
    // encoding.
    QTest::newRow("UTF-8 names") << QByteArray("/caf\xc3\xa9.jpg\r\n")
                                 << QStringList{QStringLiteral("/caf\u00e9.jpg")};
}

void BatchListTest::batchFileLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitBatchLines(bytes), lines);
    // The round trip is checked for every row except the one whose only line ends are lone CRs.
    // "CR LF", "LF" and "blank lines stay" are joined and split again; "CR" is not.
    if (!bytes.contains('\r') || bytes.contains("\r\n")) {
        // Written back, every line ends in CR LF.
        QCOMPARE(SplitBatchLines(JoinBatchLines(lines)), lines);
    }
    // Joining an empty list adds nothing, not even a lone line end, and every line, the last one
    // included, ends with CR LF.
    QCOMPARE(JoinBatchLines({}), QByteArray());
    QCOMPARE(JoinBatchLines({"/a.jpg", "/b.jpg"}), QByteArray("/a.jpg\r\n/b.jpg\r\n"));
}

// The same six lines are loaded once with CR LF endings and once with bare LF endings.
void BatchListTest::loadsTheBatchFileWithProgress_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
}

void BatchListTest::loadsTheBatchFileWithProgress() {
    QFETCH(QByteArray, lineEnd);
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("Lake"),
                                        {QStringLiteral("lake"), QStringLiteral("fog")});
    const QString b = fixture.writeJpeg(QStringLiteral("b b.jpg"));
    const QString gone = fixture.filePath(QStringLiteral("gone.jpg"));
    // Six lines: a, a blank one, a with a leading space, a file never written, b, and a with a
    // trailing space. Lines are not trimmed, so the two spaced copies of a name no existing file
    // and count as missing along with gone.jpg. The blank line counts as neither a row nor a
    // missing picture.
    const QByteArray lines[] = {a.toLocal8Bit(),       "",
                                " " + a.toLocal8Bit(), gone.toLocal8Bit(),
                                b.toLocal8Bit(),       a.toLocal8Bit() + " "};
    QByteArray contents;
    for (const QByteArray& line : lines) {
        contents += line + lineEnd;
    }
    contents.chop(lineEnd.size());  // the last line without its end counts too
    writeFile(fixture.appFolder() + QStringLiteral("images.txt"), contents);

    // What the status bar shows while each row comes in, and a close tried meanwhile.
    QVERIFY(fixture.create());
    QStringList progress;
    // At each inserted row the handler records panels 0 and 1. At the first row it also asks the
    // form to close and expects a refusal, which is where the "being loaded" notice among the
    // message boxes comes from.
    QObject::connect(
        &fixture.form().BatchList().Model(), &QAbstractItemModel::rowsInserted, &fixture.form(),
        [&] {
            progress.append(fixture.statusPanel(0) + QLatin1Char('|') + fixture.statusPanel(1));
            if (progress.size() == 1) {
                QVERIFY(!fixture.form().close());
            }
        });
    QVERIFY(fixture.showAndLoad());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b}));
    QCOMPARE(fixture.record(0).Description, QStringLiteral("Lake"));
    QCOMPARE(fixture.record(0).Keywords, QStringLiteral("lake, fog"));
    // Two rows come in, so there are two entries: the first before any progress count shows, the
    // second with the panel reading 4 of the 6 lines.
    QCOMPARE(progress, (QStringList{QStringLiteral("Loading images:|"),
                                    QStringLiteral("Loading images:|4 of 6")}));
    // The lines naming no file at exactly their path are said once, the first one shown.
    QCOMPARE(fixture.boxes.texts(),
             (QStringList{QStringLiteral("Image list is being loaded at the moment - please wait "
                                         "until loading is complete."),
                          missingPicturesText(3, QLatin1Char(' ') + a)}));
    // The totals count the two loaded rows, not the six lines, and the window is still shown after
    // the refused close.
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("2 total image(s)"));
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("2 incomplete"));
    QVERIFY(fixture.form().isVisible());
}

void BatchListTest::addsFilesChosenInTheDialog() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpeg"));
    // The scripted dialog returns b, a file that does not exist, a, and b again. The missing path
    // is dropped without a message, and the second b only raises the skipped count shown in panel
    // 2.
    fixture.desktop.filesToChoose = {b, fixture.filePath(QStringLiteral("missing.jpg")), a, b};
    fixture.form().Commands().AddImageAction->trigger();
    QCOMPARE(fixture.desktop.lastFilter, QStringLiteral("JPEG files (*.jpg *.jpeg)"));
    // In the dialog's order, the missing file skipped, a file chosen twice on one row.
    QCOMPARE(fixture.rowFileNames(), (QStringList{b, a}));
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("2 total image(s)"));
    QCOMPARE(fixture.statusPanel(2), QStringLiteral("1 picture already in the batch was skipped"));
    // Find incomplete becomes available once the batch has rows.
    QVERIFY(fixture.form().Commands().FindIncompleteImageAction->isEnabled());

    fixture.desktop.filesToChoose.clear();  // cancelled
    fixture.form().Commands().AddImageAction->trigger();
    QCOMPARE(fixture.form().BatchList().RowCount(), 2);
    QVERIFY(fixture.boxes.asked.isEmpty());
}

// The one answer given to the subfolder question, and the file names expected after it, in row
// order.
void BatchListTest::addsAFolder_data() {
    QTest::addColumn<TMsgButton>("answer");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("Yes: with subfolders")
        << mbYes << QStringList{"a.jpg", "B.JPG", "c.jpg", "d.jpg"};
    QTest::newRow("No: the folder alone") << mbNo << QStringList{"a.jpg", "B.JPG"};
    QTest::newRow("Cancel") << mbCancel << QStringList{};
}

void BatchListTest::addsAFolder() {
    QFETCH(TMsgButton, answer);
    QFETCH(QStringList, added);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // B.JPG in upper case is found, so the folder add matches the extension regardless of case.
    // e.jpeg is not found, unlike in a drop, where y.Jpeg is taken.
    fixture.writeJpeg(QStringLiteral("top/a.jpg"));
    fixture.writeJpeg(QStringLiteral("top/B.JPG"));
    fixture.writeJpeg(QStringLiteral("top/e.jpeg"));  // the folder mask is *.jpg alone
    fixture.writeJpeg(QStringLiteral("top/sub/c.jpg"));
    fixture.writeJpeg(QStringLiteral("top/sub/deeper/d.jpg"));
    const QString top = fixture.filePath(QStringLiteral("top"));
    fixture.desktop.folderToChoose = top;
    fixture.boxes.answers = {answer};
    // whileShown runs while the scripted question is open, so activity captures panel 2 at that
    // moment. The scan message shows during the question and is cleared by the time the add ends.
    QString activity;
    fixture.boxes.whileShown = [&](const ScriptedMessageBoxes::Asked&) {
        activity = fixture.statusPanel(2);
    };
    fixture.form().Commands().AddFolderAction->trigger();

    QCOMPARE(fixture.desktop.lastFolderTitle,
             QStringLiteral("Select a folder containing images to add"));
    QCOMPARE(fixture.boxes.asked.size(), 1);
    QCOMPARE(fixture.boxes.asked.first().text,
             QStringLiteral("Adding folder:\n\n") + top +
                 QStringLiteral("\n\nDo you want to include files from subfolders as well?"));
    // Yes, No and Cancel stand for with subfolders, the folder alone, and no add at all, as the
    // data rows show.
    QCOMPARE(fixture.boxes.asked.first().buttons, TMsgButtons(mbYes | mbNo | mbCancel));
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Question);
    QCOMPARE(activity, QStringLiteral("Scanning folder..."));
    QCOMPARE(fixture.statusPanel(2), QString());
    QCOMPARE(names(fixture.rowFileNames()), added);
    // The chosen folder becomes the next dialog's start even when the question is cancelled and
    // nothing is added.
    QCOMPARE(fixture.form().BatchList().FolderDialogStart, top);
}

// Camera numbering, in a folder with more pictures than the add keeps waiting for their
// records, and in subfolders whose names hold numbers too.
void BatchListTest::addsAFolderInNameOrder() {
    // Names are ordered by their numbers, not character by character: IMG_2 comes before IMG_10,
    // and day 9 before day 10. In day 10, img_1 precedes IMG_3, although comparing bytes would put
    // the upper-case name first. The folder's own pictures come before those of its subfolders.
    WindowFixture fixture;
    QVERIFY(fixture.open());
    constexpr int count = 70;
    // Made in a scrambled order: 37 and 70 have no common factor, so every number comes once.
    for (int i = 0; i < count; ++i) {
        // i * 37 % 70 + 1 visits each number from 1 to 70 once. For example, i = 0 gives 1, i = 1
        // gives 38, and i = 2 gives 74 % 70 + 1 = 5. The files are therefore created out of order,
        // and the add cannot lean on creation order.
        fixture.writeJpeg(QStringLiteral("camera/IMG_%1.jpg").arg(i * 37 % count + 1));
    }
    for (const char* name :
         {"day 10/IMG_3.jpg", "day 10/img_1.jpg", "day 9/IMG_10.jpg", "day 9/IMG_2.jpg"}) {
        fixture.writeJpeg(QStringLiteral("camera/") + QLatin1String(name));
    }
    QStringList expected;
    for (int number = 1; number <= count; ++number) {
        expected.append(fixture.filePath(QStringLiteral("camera/IMG_%1.jpg").arg(number)));
    }
    for (const char* name :
         {"day 9/IMG_2.jpg", "day 9/IMG_10.jpg", "day 10/img_1.jpg", "day 10/IMG_3.jpg"}) {
        expected.append(fixture.filePath(QStringLiteral("camera/") + QLatin1String(name)));
    }
    fixture.desktop.folderToChoose = fixture.filePath(QStringLiteral("camera"));
    fixture.boxes.answers = {mbYes};
    fixture.form().Commands().AddFolderAction->trigger();
    QCOMPARE(fixture.rowFileNames(), expected);
    // Seventy numbered pictures plus the four in subfolders: 74 rows.
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("%1 total image(s)").arg(expected.size()));
}

void BatchListTest::folderWithAnUnreadableNameSaysWhere() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString good = fixture.writeJpeg(QStringLiteral("odd/good.jpg"));
    const QString folder = fixture.filePath(QStringLiteral("odd"));
    // A Latin-1 name, not valid UTF-8: no QString names it again.
    const QByteArray raw = QFile::encodeName(folder) + "/caf\xe9.jpg";
    {
        // The file is made through fopen so the raw name bytes reach the file system untouched.
        FILE* file = std::fopen(raw.constData(), "wb");
        QVERIFY(file != nullptr);
        const QByteArray bytes = JpegBuilder().build();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
        std::fclose(file);
    }
    fixture.boxes.answers = {mbNo};
    // AddFolder is called directly, with No answered to the subfolder question. It still returns
    // true although a file was skipped, and only the readable picture becomes a row.
    QVERIFY(fixture.form().BatchList().AddFolder(folder));
    QCOMPARE(fixture.rowFileNames(), QStringList{good});
    QCOMPARE(fixture.statusPanel(2),
             QStringLiteral("Files with unreadable names were skipped in ") + folder);

    // Again: both are said.
    fixture.boxes.answers = {mbNo};
    // The second add also finds good.jpg already present, so both reasons for skipping are
    // reported in one line, joined by "; ".
    QVERIFY(fixture.form().BatchList().AddFolder(folder));
    QCOMPARE(fixture.rowFileNames(), QStringList{good});
    QCOMPARE(fixture.statusPanel(2),
             QStringLiteral("Files with unreadable names were skipped in ") + folder +
                 QStringLiteral("; 1 picture already in the batch was "
                                "skipped"));
}

// Answers to the single folder question of the drop. "With subfolders" adds deep.jpg and "alone"
// leaves it out. Cancel stops the drop at the folder, so w.jpg, dropped after it, is never added.
void BatchListTest::addsDroppedFilesAndFolders_data() {
    QTest::addColumn<TMsgButton>("folderAnswer");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("folder with subfolders")
        << mbYes << QStringList{"x.JPG", "y.Jpeg", "in.jpg", "deep.jpg", "w.jpg"};
    QTest::newRow("folder alone") << mbNo << QStringList{"x.JPG", "y.Jpeg", "in.jpg", "w.jpg"};
    QTest::newRow("Cancel ends the drop") << mbCancel << QStringList{"x.JPG", "y.Jpeg"};
}

void BatchListTest::addsDroppedFilesAndFolders() {
    QFETCH(TMsgButton, folderAnswer);
    QFETCH(QStringList, added);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // Order matters: two accepted files, one with another extension, one with none, a missing
    // path, the folder, then w.jpg. The parenthesised element uses the comma operator: both files
    // under folder are written for their side effect, and only the folder's path is kept as the
    // element.
    const QStringList paths = {
        fixture.writeJpeg(QStringLiteral("x.JPG")),
        fixture.writeJpeg(QStringLiteral("y.Jpeg")),
        fixture.writeJpeg(QStringLiteral("z.jp")),
        fixture.writeJpeg(QStringLiteral("noextension")),
        fixture.filePath(QStringLiteral("missing.jpg")),
        (fixture.writeJpeg(QStringLiteral("folder/in.jpg")),
         fixture.writeJpeg(QStringLiteral("folder/sub/deep.jpg")),
         fixture.filePath(QStringLiteral("folder"))),
        fixture.writeJpeg(QStringLiteral("w.jpg")),
    };
    fixture.boxes.answers = {folderAnswer};
    drop(fixture.form(), paths);
    // Exactly one question is asked, the folder's; the dropped files themselves raise none.
    QTRY_COMPARE(fixture.boxes.asked.size(), 1);
    // The drop's work goes on through the event loop after the drop event returns, so the rows are
    // waited for.
    QTRY_COMPARE(names(fixture.rowFileNames()), added);
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("%1 total image(s)").arg(added.size()));
}

void BatchListTest::hashingAheadGivesWhatHashingOneByOneGives() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // More files than a folder add keeps waiting for their records, of every kind: captions,
    // information typed earlier, two files with the same contents, an empty file, a damaged
    // picture and one that is no picture at all.
    QStringList files;
    // For p0 to p149, i % 3 puts two of every three in sub and the rest in the folder itself
    // through a "." segment, and i % 4 gives three of every four a caption and a keyword. So p0
    // lands in "mixed/./p0.jpg" with no caption, and p1 in "mixed/sub/p1.jpg" with "Caption 1".
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("mixed/%1/p%2.jpg").arg(i % 3 ? "sub" : ".").arg(i);
        files.append(i % 4 ? fixture.writeJpeg(name, QStringLiteral("Caption %1").arg(i),
                                               {QStringLiteral("k%1").arg(i)})
                           : fixture.writeJpeg(name));
    }
    // twin-a and twin-b hold the same bytes, in different folders.
    const QByteArray twin = JpegBuilder().iptc(2, 120, "Twin").build();
    writeFile(fixture.filePath(QStringLiteral("mixed/twin-a.jpg")), twin);
    writeFile(fixture.filePath(QStringLiteral("mixed/sub/twin-b.jpg")), twin);
    // An empty file, a picture cut to its first 40 bytes and a text file named .jpg complete the
    // mix: 150 + 5 = 155 files, the row count both runs expect.
    writeFile(fixture.filePath(QStringLiteral("mixed/empty.jpg")), QByteArray());
    writeFile(fixture.filePath(QStringLiteral("mixed/cut.jpg")), JpegBuilder().build().left(40));
    writeFile(fixture.filePath(QStringLiteral("mixed/notes.jpg")), "not a picture");
    {
        // The store is destroyed at the end of this block, before the window's adds read the same
        // database file. Its entries are keyed by the ContentHash of each file and carry typed
        // values for four pictures.
        TImageInfoStore store(fixture.appFolder() + QStringLiteral("imagedata.db"));
        for (const QString& file : {files[5], files[8], files[77],
                                    fixture.filePath(QStringLiteral("mixed/twin-a.jpg"))}) {
            TImageValues values;
            values.FileName = file;
            values.Description = QStringLiteral("Typed for ") + QFileInfo(file).fileName();
            values.Price = 7.5;
            values.AllowResized = 1;
            values.ReleaseOption = 2;
            store.InsertImageRow(ContentHash(file), values);
        }
    }
    const QString folder = fixture.filePath(QStringLiteral("mixed"));
    TBatchList& list = fixture.form().BatchList();

    // With no workers, every hash is computed as its record is made. The rows this gives are the
    // reference the second run must match.
    list.HashAheadWorkers = 0;
    fixture.boxes.answers = {mbYes};
    QVERIFY(list.AddFolder(folder));
    const QStringList oneByOne = rowRecords(fixture);
    QCOMPARE(oneByOne.size(), 155);
    // All rows go, but what the database holds stays, as deletesTheSelectedImages shows, so the
    // second run starts from the same stored values.
    removeEveryRow(fixture);
    QCOMPARE(list.RowCount(), 0);

    // Written just now, the pictures would all be read again as their records are made.
    const FreshFilesSettled settled;
    // HandedOut must grow during the second add, which shows that work went to the pool.
    const std::uint64_t handedOutBefore = TDigestPool::HandedOut();
    list.HashAheadWorkers = 2;
    // The workers start with the first files handed to them: while the search goes on, before
    // the first record is made, not once it has ended.
    QList<int> workersSeen;
    // The number of running workers is recorded at each inserted row. The run must give 155
    // entries with the first already at 2, and no worker may still be running once the add
    // returns.
    QObject::connect(&list.Model(), &QAbstractItemModel::rowsInserted, &list,
                     [&workersSeen] { workersSeen.append(TDigestPool::RunningWorkers()); });
    fixture.boxes.answers = {mbYes};
    QVERIFY(list.AddFolder(folder));
    QCOMPARE(workersSeen.size(), 155);
    QCOMPARE(workersSeen.first(), 2);
    QCOMPARE(TDigestPool::RunningWorkers(), 0);
    QVERIFY(TDigestPool::HandedOut() > handedOutBefore);
    // Field for field, the same records as the one-by-one run.
    QCOMPARE(rowRecords(fixture), oneByOne);

    // The folder again, with a few of its pictures gone from the batch: those few, among many
    // already there, still go to the workers before their records are made.
    for (const int row : {120, 60, 0}) {
        // Removed from the highest row down, so each removal leaves the indices of the rows still
        // to go unchanged. Removing row 0 first would turn the old row 60 into row 59.
        fixture.record(row).Remove();
    }
    // Flushes the deferred deletions so the three rows are gone before the count is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(list.RowCount(), 152);
    workersSeen.clear();
    fixture.boxes.answers = {mbYes};
    QVERIFY(list.AddFolder(folder));
    // Only the three removed pictures become rows again, each while both workers run, although the
    // 152 others in the folder are found and skipped.
    QCOMPARE(workersSeen, (QList<int>{2, 2, 2}));
    QCOMPARE(list.RowCount(), 155);
}

void BatchListTest::aCancelInTheMiddleOfADropEndsItsWorkers() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    fixture.form().BatchList().HashAheadWorkers = 2;
    QStringList paths;
    for (int i = 0; i < 30; ++i) {
        paths.append(fixture.writeJpeg(QStringLiteral("p%1.jpg").arg(i)));
    }
    fixture.writeJpeg(QStringLiteral("first/in.jpg"));
    fixture.writeJpeg(QStringLiteral("second/out.jpg"));
    // The folders are inserted at 10 and then at 20. After the first insert the list is 31 long,
    // so the second folder comes after p0 to p9, first, and p10 to p18.
    paths.insert(10, fixture.filePath(QStringLiteral("first")));
    paths.insert(20, fixture.filePath(QStringLiteral("second")));
    // Yes for the first folder, Cancel for the second, which ends the drop there.
    fixture.boxes.answers = {mbYes, mbCancel};
    // The number of running workers is recorded whenever a folder question is open: there are two
    // questions, and 2 workers run at each.
    QList<int> workersWhileAsked;
    fixture.boxes.whileShown = [&workersWhileAsked](const ScriptedMessageBoxes::Asked&) {
        workersWhileAsked.append(TDigestPool::RunningWorkers());
    };
    drop(fixture.form(), paths);
    QTRY_COMPARE(fixture.boxes.asked.size(), 2);
    // The rows are p0 to p9, in.jpg from the first folder, and p10 to p18, 20 in all. Nothing
    // after the cancelled second folder is added, so p19 to p29 are left out.
    QTRY_COMPARE(fixture.form().BatchList().RowCount(), 20);
    QCOMPARE(workersWhileAsked, (QList<int>{2, 2}));
    // After the cancel, no worker is left running.
    QCOMPARE(TDigestPool::RunningWorkers(), 0);
    // paths.mid(11, 9) skips the first folder's own entry at index 10 and stops before the second
    // folder at 20.
    QStringList expected = names(paths.mid(0, 10));
    expected << QStringLiteral("in.jpg") << names(paths.mid(11, 9));
    QCOMPARE(names(fixture.rowFileNames()), expected);
}

void BatchListTest::deletesTheSelectedImages() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // The tester checks the model's signals and structure through every insert and removal. With
    // QtTest reporting, any inconsistency fails the test.
    QAbstractItemModelTester modelTester(&fixture.form().BatchList().Model(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList files;
    for (const char* name : {"0.jpg", "1.jpg", "2.jpg", "3.jpg"}) {
        files.append(fixture.writeJpeg(QString::fromLatin1(name)));
        fixture.form().BatchList().AddImageFile(files.last());
    }
    // Row 1 is made complete with a price of 7.5, deleted below, and added again at the end, to
    // show its price was kept.
    fixture.makeComplete(1, 7.5);
    fixture.form().BatchList().UpdateStatusCounts();
    fixture.selectRows({1, 3});
    QVERIFY(fixture.form().Commands().DeleteImageAction->isEnabled());

    // With Cancel, the confirmation is recorded and all four rows stay.
    fixture.boxes.answers = {mbCancel};
    fixture.form().Commands().DeleteImageAction->trigger();
    QCOMPARE(fixture.form().BatchList().RowCount(), 4);
    const ScriptedMessageBoxes::Asked question = fixture.boxes.asked.first();
    QCOMPARE(question.text, QStringLiteral("Are you sure you want to delete selected images?"));
    QCOMPARE(question.caption, QStringLiteral("Question"));
    QCOMPARE(question.buttons, TMsgButtons(mbOK | mbCancel));

    fixture.boxes.answers = {mbOK};
    fixture.form().Commands().DeleteImageAction->trigger();
    // Rows 1 and 3 are gone, and 0 and 2 keep their order.
    QCOMPARE(fixture.rowFileNames(), (QStringList{files[0], files[2]}));
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("2 total image(s)"));

    // Deleting all rows leaves the counts at 0 and Find incomplete disabled.
    fixture.form().Commands().SelectAllAction->trigger();
    fixture.boxes.answers = {mbOK};
    fixture.form().Commands().DeleteImageAction->trigger();
    QCOMPARE(fixture.form().BatchList().RowCount(), 0);
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("0 total image(s)"));
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("0 incomplete"));
    QVERIFY(!fixture.form().Commands().FindIncompleteImageAction->isEnabled());

    // The database still has what was given to a deleted image.
    fixture.form().BatchList().AddImageFile(files[1]);
    // Added again, the file deleted in the first delete gets back the price it was given.
    QCOMPARE(fixture.record(0).Price, 7.5);
}

void BatchListTest::theBatchFileFollowsTheBatchWhileTheWindowIsOpen() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    const QString c = fixture.writeJpeg(QStringLiteral("c.jpg"));
    const QString d = fixture.writeJpeg(QStringLiteral("folder/d.jpg"));
    // Written by hand: a picture twice and a blank line, which the program's own file has not.
    writeBatchFile(fixture, {a, QString(), a});
    // The hand-written file's repeat of a and its blank line are gone once the load writes the
    // batch back.
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    // The load is written back as soon as it finished.
    QTRY_COMPARE(savedBatch(fixture), QStringList{a});

    fixture.desktop.filesToChoose = {b};
    fixture.form().Commands().AddImageAction->trigger();
    QTRY_COMPARE(savedBatch(fixture), (QStringList{a, b}));
    // Right after a write, another change waits for the next second.
    list.AddImageFile(c);
    // Checked at once, the file still lacks c; the QTRY below waits for the delayed write.
    QCOMPARE(savedBatch(fixture), (QStringList{a, b}));
    QTRY_COMPARE(savedBatch(fixture), (QStringList{a, b, c}));

    fixture.boxes.answers = {mbNo};
    // Answered No, the dropped folder adds only its own picture, d.
    dropAndWait(fixture.form(), {QFileInfo(d).path()});
    QTRY_COMPARE(savedBatch(fixture), (QStringList{a, b, c, d}));

    // Rows 0 and 2 are a and c.
    fixture.selectRows({0, 2});
    fixture.boxes.answers = {mbOK};
    fixture.form().Commands().DeleteImageAction->trigger();
    QTRY_COMPARE(savedBatch(fixture), (QStringList{b, d}));
    QCOMPARE(fixture.rowFileNames(), (QStringList{b, d}));
}

void BatchListTest::aBatchNotReadYetIsNotWrittenAsItChanges() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    writeBatchFile(fixture, {a});
    // The window is made but its batch file is never loaded, so b is added to a batch that does
    // not hold a.
    QVERIFY(fixture.create());
    fixture.form().BatchList().AddImageFile(b);
    // Longer than a write would wait.
    QTest::qWait(1500);
    QCOMPARE(savedBatch(fixture), QStringList{a});
    // Destroying the window does not write the batch either. The file still lists only a, which a
    // write of this batch would have dropped.
    fixture.window.reset();
    QCOMPARE(savedBatch(fixture), QStringList{a});
}

void BatchListTest::theSessionsCommitSavesWithoutAQuestion_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<bool>("editSaved");
    QTest::newRow("a price") << QStringLiteral("12.50") << true;
    // Nobody may be there to correct it: the edit stays unsaved, and nothing is asked.
    QTest::newRow("a price that is not a number") << QStringLiteral("twelve") << false;
}

void BatchListTest::theSessionsCommitSavesWithoutAQuestion() {
    QFETCH(QString, price);
    QFETCH(bool, editSaved);
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("Lake"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    form.BatchList().AddImageFile(a);
    fixture.clickRow(0);
    TMetadataPanel& panel = form.MetadataPanel();
    panel.ebDescription->setText(QStringLiteral("Lake at dawn"));
    panel.ebPrice->setText(price);
    // The panel holds an edit that is not yet applied when the commit comes.
    QVERIFY(panel.ImageInfoChanged);
    // Added right after the batch file was written: only a save now lists it at once.
    form.BatchList().AddImageFile(b);
    // Removing the settings file lets the check below show that the commit wrote it again.
    QFile::remove(fixture.settingsFile());

    // The commit has to save the batch, the settings and a valid pending edit without asking
    // anything, and the window must stay open.
    form.CommitData();
    QVERIFY(fixture.boxes.asked.isEmpty());
    QCOMPARE(savedBatch(fixture), (QStringList{a, b}));
    QVERIFY(QFile::exists(fixture.settingsFile()));
    QCOMPARE(fixture.record(0).Description,
             editSaved ? QStringLiteral("Lake at dawn") : QStringLiteral("Lake"));
    // With "12.50" the record holds 12.5. With "twelve", neither the description nor the price is
    // saved.
    QCOMPARE(fixture.record(0).Price, editSaved ? 12.5 : 0.0);
    // The program goes on.
    QVERIFY(form.isVisible());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b}));
}

// Each row gives where the key goes, the key and its modifiers, whether Ctrl is let go before the
// key, and which commands the release should run.
void BatchListTest::listKeysActWhenReleased_data() {
    QTest::addColumn<bool>("inTheList");  // else in the description field
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("ctrlLetGoFirst");
    QTest::addColumn<QStringList>("ran");
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const auto none = Qt::KeyboardModifiers();
    QTest::newRow("Insert") << true << int(Qt::Key_Insert) << none << false
                            << QStringList{"Add image"};
    QTest::newRow("Ctrl+Insert") << true << int(Qt::Key_Insert) << ctrl << false
                                 << QStringList{"Add folder"};
    QTest::newRow("Ctrl+Insert, Ctrl let go first")
        << true << int(Qt::Key_Insert) << ctrl << true << QStringList{"Add folder"};
    QTest::newRow("Delete") << true << int(Qt::Key_Delete) << none << false
                            << QStringList{"Delete"};
    QTest::newRow("keypad Delete")
        << true << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false
        << QStringList{"Delete"};
    // Shift+Insert in the list runs nothing.
    QTest::newRow("Shift+Insert") << true << int(Qt::Key_Insert)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                  << QStringList{};
    // In the description field the same keys run none of the list's commands.
    QTest::newRow("Insert typed in a field")
        << false << int(Qt::Key_Insert) << none << false << QStringList{};
    QTest::newRow("Ctrl+Insert typed in a field")
        << false << int(Qt::Key_Insert) << ctrl << false << QStringList{};
    QTest::newRow("Delete typed in a field")
        << false << int(Qt::Key_Delete) << none << false << QStringList{};
}

// The keys act when released, as decided when pressed, and only in the list.
void BatchListTest::listKeysActWhenReleased() {
    QFETCH(bool, inTheList);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, ctrlLetGoFirst);
    QFETCH(QStringList, ran);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg"), QStringLiteral("A")));
    fixture.selectRows({0});
    // Either the list view or the panel's description field gets the keys.
    QWidget* target = inTheList ? static_cast<QWidget*>(&list.View())
                                : fixture.form().MetadataPanel().ebDescription;
    QVERIFY(fixture.focusForKeys(*target));
    // The dialogs and the question are cancelled: what ran is what was asked.
    const auto whatRan = [&fixture] {
        // Works out what ran from the fixture's traces: the file dialog leaves its filter, the
        // folder dialog its title, and the delete its question text.
        QStringList commands;
        if (!fixture.desktop.lastFilter.isEmpty()) {
            commands.append(QStringLiteral("Add image"));
        }
        if (!fixture.desktop.lastFolderTitle.isEmpty()) {
            commands.append(QStringLiteral("Add folder"));
        }
        if (fixture.boxes.texts().contains(
                QStringLiteral("Are you sure you want to delete selected images?"))) {
            commands.append(QStringLiteral("Delete"));
        }
        return commands;
    };

    const bool withCtrl = modifiers.testFlag(Qt::ControlModifier);
    // With Ctrl, the Ctrl key itself goes down first, as on a keyboard.
    if (withCtrl) {
        QTest::keyPress(target, Qt::Key_Control, Qt::ControlModifier);
    }
    QTest::keyPress(target, static_cast<Qt::Key>(key), modifiers);
    QVERIFY(whatRan().isEmpty());  // nothing while the key is down
    // When Ctrl is let go first, the key's release carries no Ctrl modifier. Add folder must still
    // run, because the command is chosen when the key goes down.
    if (withCtrl && ctrlLetGoFirst) {
        QTest::keyRelease(target, Qt::Key_Control, Qt::NoModifier);
        modifiers &= ~Qt::ControlModifier;
    }
    QTest::keyRelease(target, static_cast<Qt::Key>(key), modifiers);
    if (withCtrl && !ctrlLetGoFirst) {
        QTest::keyRelease(target, Qt::Key_Control, Qt::NoModifier);
    }
    QCOMPARE(whatRan(), ran);
    // The delete's question was cancelled, so the row is still there.
    QCOMPARE(list.RowCount(), 1);
}

void BatchListTest::keysActFromTheFirstRowOnceTheListHasRows_data() {
    QTest::addColumn<bool>("loaded");  // else added to an empty list
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<int>>("selected");
    // Each entry names the keys pressed in turn and the rows selected after them, in a list of
    // four rows.
    const struct {
        const char* name;
        QList<int> keys;
        QList<int> selected;
    } rows[] = {
        {"Down", {Qt::Key_Down}, {0}},
        {"Down, Down", {Qt::Key_Down, Qt::Key_Down}, {1}},
        {"Up", {Qt::Key_Up}, {0}},
        {"Home", {Qt::Key_Home}, {0}},
        {"Page Up", {Qt::Key_PageUp}, {0}},
        {"End", {Qt::Key_End}, {3}},
        {"End, Home", {Qt::Key_End, Qt::Key_Home}, {0}},
        {"Space", {Qt::Key_Space}, {0}},
        {"Space, Down", {Qt::Key_Space, Qt::Key_Down}, {1}},
    };
    // Every entry is added twice, once for a loaded batch and once for one added through the
    // dialog, giving rows such as "loaded, Down" and "added, End, Home".
    for (const bool loaded : {true, false}) {
        for (const auto& row : rows) {
            QTest::addRow("%s, %s", loaded ? "loaded" : "added", row.name)
                << loaded << row.keys << row.selected;
        }
    }
}

// Once the list has rows, its first row is the current one, without being selected: the
// first key acts from there.
void BatchListTest::keysActFromTheFirstRowOnceTheListHasRows() {
    // From the current first row with nothing selected, Down selects row 0, not row 1, and a
    // second Down selects row 1. End selects row 3, the last of four, and Space selects the
    // current row.
    QFETCH(bool, loaded);
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, selected);
    WindowFixture fixture;
    QStringList pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.append(fixture.writeJpeg(QStringLiteral("p%1.jpg").arg(i)));
    }
    // "Loaded" means the pictures come from the batch file at opening; otherwise the window opens
    // empty and they are added through the scripted dialog.
    if (loaded) {
        writeBatchFile(fixture, pictures);
    }
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    if (!loaded) {
        fixture.desktop.filesToChoose = pictures;
        fixture.form().Commands().AddImageAction->trigger();
    }
    QCOMPARE(list.RowCount(), 4);
    QCOMPARE(list.View().currentIndex().row(), 0);
    QCOMPARE(list.SelectedCount(), 0);

    QVERIFY(fixture.focusForKeys(list.View()));
    for (const int key : keys) {
        QTest::keyClick(&list.View(), static_cast<Qt::Key>(key));
    }
    QCOMPARE(list.SelectedRows(), selected);
    QCOMPARE(list.View().currentIndex().row(), selected.first());
    // The panel shows the record of the selected row.
    QCOMPARE(fixture.form().MetadataPanel().PanelImage(), &fixture.record(selected.first()));
}

void BatchListTest::countsIncompleteImagesAndFindsThem() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    for (const char* name : {"0.jpg", "1.jpg", "2.jpg"}) {
        list.AddImageFile(fixture.writeJpeg(QString::fromLatin1(name)));
    }
    // Keywords alone, a price, a resize choice and a release option make an image complete.
    TPTImageInfo& keywordsOnly = fixture.record(0);
    keywordsOnly.SetKeywords(QStringLiteral("sea"));
    fixture.makeComplete(0);
    fixture.makeComplete(2);
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("1 incomplete"));

    // Find incomplete replaces the selection of rows 0 and 2 with row 1, the one incomplete row.
    fixture.selectRows({0, 2});
    fixture.form().Commands().FindIncompleteImageAction->trigger();
    QCOMPARE(list.SelectedRows(), QList<int>{1});

    fixture.makeComplete(1);
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("0 incomplete"));
    // With nothing incomplete, the command selects nothing and says so instead.
    fixture.form().Commands().FindIncompleteImageAction->trigger();
    QCOMPARE(list.SelectedRows(), QList<int>{});
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("All images are completed and ready to upload.")});

    // The same image with a price of 0 counts again.
    fixture.record(0).SetPrice(0);
    // The counts are refreshed before being read; the price of 0 has made row 0 incomplete again.
    list.UpdateStatusCounts();
    QCOMPARE(fixture.statusPanel(1), QStringLiteral("1 incomplete"));
}

void BatchListTest::refreshShowsAFileModifiedSinceItsUpload() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString file = fixture.writeJpeg(QStringLiteral("a.jpg"));
    // The file is dated two days back before the upload result is set, so at first it is older
    // than its upload.
    setModificationTime(file, QDateTime::currentDateTime().addDays(-2));
    fixture.form().BatchList().AddImageFile(file);
    TPTImageInfo& image = fixture.record(0);
    image.SetUploadResult(QStringLiteral("OK"));
    // Cells().last() is the row's upload result text.
    const QString uploadResult = fixture.form().BatchList().Model().Row(0)->Cells().last();
    QVERIFY2(uploadResult.startsWith(QStringLiteral("OK, uploaded on ")), qPrintable(uploadResult));

    // Dated a day ahead, the file is newer than its upload, and the refresh reports it as
    // modified.
    setModificationTime(file, QDateTime::currentDateTime().addDays(1));
    fixture.form().Commands().RefreshListAction->trigger();
    QVERIFY(fixture.form().BatchList().Model().Row(0)->Cells().last().startsWith(
        QStringLiteral("Modified since last upload on ")));
}

void BatchListTest::previewShowsAndOpensThePicture() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // The first picture carries an embedded thumbnail and the second has none; the preview must
    // show both.
    JpegBuilder withThumbnail;
    withThumbnail.exifJpegThumbnail(JpegBuilder::smallJpeg(160, 120, Qt::darkGreen));
    const QString thumbnailed = fixture.filePath(QStringLiteral("thumb.jpg"));
    writeFile(thumbnailed, withThumbnail.build());
    const QString plain = fixture.writeJpeg(QStringLiteral("plain.jpg"));
    TBatchList& list = fixture.form().BatchList();
    list.AddImageFile(thumbnailed);
    list.AddImageFile(plain);
    TPreviewPanel& preview = fixture.form().PreviewPanel();

    for (const int row : {0, 1}) {
        fixture.clickRow(row);
        QVERIFY(preview.HasPicture());
        QCOMPARE(preview.PreviewFileName, fixture.record(row).FileName);
    }
    // The click opens the picture shown last, plain.jpg, from the last row clicked.
    preview.imgPreviewClick();
    QCOMPARE(fixture.desktop.opened, QStringList{plain});
    // The keyboard reaches it too.
    QWidget* picture = preview.findChild<QWidget*>(QStringLiteral("imgPreview"));
    // The preview picture takes keyboard focus, so Space on it opens the file just as a click
    // does.
    QVERIFY(picture != nullptr && picture->focusPolicy() == Qt::StrongFocus);
    QTest::keyClick(picture, Qt::Key_Space);
    QCOMPARE(fixture.desktop.opened, (QStringList{plain, plain}));
    fixture.clickRow(0);
    // A double-click in row 0's second column opens that row's file.
    QTest::mouseDClick(list.View().viewport(), Qt::LeftButton, {},
                       list.View().visualRect(list.View().model()->index(0, 1)).center());
    QCOMPARE(fixture.desktop.opened.last(), thumbnailed);

    // Several rows: no picture, but a click still opens the last one shown.
    fixture.clickRow(1, Qt::ControlModifier);
    // With two rows selected the preview shows no picture, yet its click still opens row 0's file,
    // the one shown last.
    QCOMPARE(list.SelectedCount(), 2);
    QVERIFY(!preview.HasPicture());
    preview.imgPreviewClick();
    QCOMPARE(fixture.desktop.opened.last(), thumbnailed);

    // Unchecked, selecting an image shows nothing; checking it shows the selected one.
    preview.PreviewCheckBox().click();
    // The check box was turned off just before, so clicking row 1 shows nothing. Turning it back
    // on shows the selected row at once.
    fixture.clickRow(1);
    QVERIFY(!preview.HasPicture());
    preview.PreviewCheckBox().click();
    QVERIFY(preview.HasPicture());
    QCOMPARE(preview.PreviewFileName, plain);
    // None of these steps raised a message.
    QVERIFY(fixture.boxes.asked.isEmpty());
}

void BatchListTest::previewOfABrokenPictureSaysSo() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString broken = fixture.filePath(QStringLiteral("broken.jpg"));
    // The file has a few header bytes followed by plain text, so it is taken as a row but cannot
    // be decoded.
    writeFile(broken, QByteArray("\xff\xd8\xff\xe0") + " this is not a picture");
    fixture.form().BatchList().AddImageFile(broken);
    fixture.clickRow(0);
    // The failure is reported once, as a warning. The row stays, and the preview keeps the file
    // name.
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("Error loading JPEG file preview.")});
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Warning);
    QCOMPARE(fixture.form().PreviewPanel().PreviewFileName, broken);
    QCOMPARE(fixture.form().BatchList().RowCount(), 1);
}

// Each row of one selection change is handled in turn, and the handler is told the count the
// next row will bring: unselections first, counting down, then selections counting up.
void BatchListTest::aChangeOfManyRowsSaysWhatItsNextRowBrings() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    for (int i = 0; i < 5; ++i) {
        list.AddImageFile(fixture.writeJpeg(QStringLiteral("p%1.jpg").arg(i)));
    }
    // Rows 0 and 1 are selected before the change, so the change has two rows to unselect.
    fixture.clickRow(0);
    fixture.clickRow(1, Qt::ControlModifier);
    QCOMPARE(list.SelectedCount(), 2);

    QStringList calls;
    // Keeps the panel's own handler: the wrapper below forwards to it, and TPanelBack puts it
    // back. Because it is declared before panelBack, it outlives the reference panelBack holds.
    const TBatchList::TSelectItemEvent panel = list.OnSelectItem;
    // The panel's handler again however the test ends: this one refers to the test's locals.
    struct TPanelBack {
        TBatchList& list;
        const TBatchList::TSelectItemEvent& panel;
        ~TPanelBack() { list.OnSelectItem = panel; }
    } panelBack{list, panel};
    // Each call is recorded with the count it was given and the count the next row will bring. It
    // is then forwarded, so the panel still follows the selection.
    list.OnSelectItem = [&](int row, bool selected, int count) {
        calls.append(QStringLiteral("%1%2 %3 next %4")
                         .arg(selected ? '+' : '-')
                         .arg(row)
                         .arg(count)
                         .arg(list.NextSelectItemCount()));
        return panel(row, selected, count);
    };
    QItemSelectionModel& selection = *list.View().selectionModel();
    const QAbstractItemModel& rows = *list.View().model();
    // Selects rows 2 to 4 whole, replacing rows 0 and 1 in one change. Unselecting 0 leaves one
    // row, with 0 coming next; unselecting 1 leaves none. Rows 2, 3 and 4 then bring the count to
    // 1, 2 and 3, and -1 marks the change's last row.
    selection.select(QItemSelection(rows.index(2, 0), rows.index(4, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(calls, (QStringList{QStringLiteral("-0 1 next 0"), QStringLiteral("-1 0 next 1"),
                                 QStringLiteral("+2 1 next 2"), QStringLiteral("+3 2 next 3"),
                                 QStringLiteral("+4 3 next -1")}));
    QCOMPARE(list.NextSelectItemCount(), -1);

    // A single row's change is its own last.
    calls.clear();
    // A Ctrl-click on row 3 unselects that row alone: one row, a count of 2 left, and -1 because
    // it is also the last.
    fixture.clickRow(3, Qt::ControlModifier);
    QCOMPARE(calls, QStringList{QStringLiteral("-3 2 next -1")});
}

// Select all passes through one selected row on its way, which nobody sees: the preview of
// that picture is not decoded (a broken one says nothing), and the fields still show it. A
// change that ends at one row shows its picture.
void BatchListTest::selectAllShowsNoPreviewOnTheWay() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    const QString broken = fixture.filePath(QStringLiteral("broken.jpg"));
    writeFile(broken, QByteArray("\xff\xd8\xff\xe0") + " this is not a picture");
    TBatchList& list = fixture.form().BatchList();
    list.AddImageFile(broken);
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("good.jpg")));
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("other.jpg")));
    // Row 0, the broken picture, gets a price so the fields can be seen to show it after Select
    // all.
    fixture.record(0).SetPrice(4.5);
    TMetadataPanel& panel = fixture.form().MetadataPanel();
    TPreviewPanel& preview = fixture.form().PreviewPanel();
    QVERIFY(preview.PreviewEnabled());

    fixture.form().Commands().SelectAllAction->trigger();
    QCOMPARE(list.SelectedCount(), 3);
    // Select all passes row 0 on its way, yet the broken picture raises no warning.
    QCOMPARE(fixture.boxes.texts(), QStringList());
    QVERIFY(!preview.HasPicture());
    // A click on the empty preview opens the first picture, as when it was decoded.
    QCOMPARE(preview.PreviewFileName, broken);
    // With several rows selected the panel title carries no file name, yet the price field shows
    // row 0's 4.5.
    QCOMPARE(panel.title(), QStringLiteral(" Information: "));
    // Formatted in the current locale with two decimals: "4.50" where the locale uses a point,
    // "4,50" where it uses a comma.
    QCOMPARE(panel.ebPrice->text(), QLocale().toString(4.5, 'f', 2));
    // The choice to apply keywords to all shows while several rows are selected.
    QVERIFY(panel.cbApplyKeywordsToAll->isVisible());

    // From all three to the second alone: the last row of the change shows its picture.
    fixture.clickRow(1);
    QCOMPARE(list.SelectedCount(), 1);
    QVERIFY(preview.HasPicture());
    QCOMPARE(preview.PreviewFileName, fixture.record(1).FileName);
    QCOMPARE(fixture.boxes.texts(), QStringList());
}

// The list is cleared (as the window's close clears it) while the question about a missing
// first picture of a Select all is open: the rows of the change that are left are not handled.
void BatchListTest::aSelectionChangeStopsWhenTheListIsClearedMeanwhile() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    const QString missing = fixture.writeJpeg(QStringLiteral("missing.jpg"));
    list.AddImageFile(missing);
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg")));
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("b.jpg")));
    // The file is deleted after its row was added, so Select all meets a missing picture at its
    // first row and asks about it.
    QVERIFY(QFile::remove(missing));
    fixture.boxes.answers = {mbNo};
    // The whole list is cleared while that question is open. The answer No would keep the row, but
    // the row is already gone.
    fixture.boxes.whileShown = [&list](const ScriptedMessageBoxes::Asked&) {
        list.ClearImageList();
    };
    fixture.form().Commands().SelectAllAction->trigger();
    QCOMPARE(fixture.boxes.texts(),
             QStringList{QStringLiteral("The selected file could not be found. Do you want to "
                                        "remove it from the image batch?")});
    QCOMPARE(list.RowCount(), 0);
    // No error is reported: the change's remaining rows, gone with the list, are not handled.
    QCOMPARE(fixture.reporter.reports, QStringList());
}

void BatchListTest::aBatchFileThatCannotBeWrittenIsSaidOnce() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    // A folder where the file should be: nothing can replace it.
    QVERIFY(QDir().mkpath(fixture.appFolder() + QStringLiteral("images.txt")));
    // The save fails because a folder holds the file's place, and the reason shows in panel 2.
    fixture.form().BatchList().AddImageFile(fixture.writeJpeg(QStringLiteral("a.jpg")));
    fixture.form().BatchList().SaveImageBatch();
    QVERIFY2(fixture.statusPanel(2).startsWith(QStringLiteral("The batch could not be saved")),
             qPrintable(fixture.statusPanel(2)));
    // Clearing the panel would make a second report visible. The second save leaves it empty, so
    // the failure is reported once, and never in a message box.
    fixture.form().StatusPanels().SetPanel(2, QString());
    fixture.form().BatchList().SaveImageBatch();
    QCOMPARE(fixture.statusPanel(2), QString());
    QVERIFY(fixture.boxes.asked.isEmpty());
}

void BatchListTest::aPictureIsInTheBatchOnce_data() {
    // Steps: "dialog", "drop" with paths separated by "|", "folder" with a folder (each
    // folder asked about is answered Yes), "delete" for every row.
    QTest::addColumn<QStringList>("batchFile");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("activity");
    // The three pictures under top, the folder every folder step uses.
    const QStringList all = {"top/a.jpg", "top/b.jpg", "top/sub/c.jpg"};
    QTest::newRow("a folder twice") << QStringList{} << QStringList{"folder top", "folder top"}
                                    << all << "3 pictures already in the batch were skipped";
    QTest::newRow("chosen in the dialog, then dropped")
        << QStringList{} << QStringList{"dialog top/a.jpg", "drop top/a.jpg"}
        << QStringList{"top/a.jpg"} << "1 picture already in the batch was skipped";
    // "top/./sub/../a.jpg" and "top//b.jpg" clean to top/a.jpg and top/b.jpg. The first is already
    // a row from the drop and is skipped; b is new.
    QTest::newRow("the same path written another way")
        << QStringList{} << QStringList{"drop top/a.jpg", "dialog top/./sub/../a.jpg|top//b.jpg"}
        << QStringList{"top/a.jpg", "top/b.jpg"} << "1 picture already in the batch was skipped";
    // In one drop, a is named twice and is also inside top. The second naming and the copy from
    // the folder are the two skips, and b and c come from the folder.
    QTest::newRow("twice in one drop, and again in its folder")
        << QStringList{} << QStringList{"drop top/a.jpg|top/a.jpg|top"} << all
        << "2 pictures already in the batch were skipped";
    // A deleted picture added again is not a repeat, and the skipped message is cleared.
    QTest::newRow("deleted, then added again")
        << QStringList{} << QStringList{"dialog top/a.jpg", "delete", "drop top/a.jpg"}
        << QStringList{"top/a.jpg"} << QString();
    // The second folder add skips all three, and the dialog add after it skips nothing, leaving
    // panel 2 empty.
    QTest::newRow("an add with nothing skipped clears the count")
        << QStringList{} << QStringList{"folder top", "folder top", "dialog other.jpg"}
        << (QStringList(all) << "other.jpg") << QString();
    // "top/./a.jpg" in the file names a picture already loaded, so the load counts it as a skip
    // too.
    QTest::newRow("the batch file lists a picture twice")
        << QStringList{"top/a.jpg", "top/b.jpg", "top/./a.jpg"} << QStringList{}
        << QStringList{"top/a.jpg", "top/b.jpg"} << "1 picture already in the batch was skipped";
}

void BatchListTest::aPictureIsInTheBatchOnce() {
    QFETCH(QStringList, batchFile);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QString, activity);
    WindowFixture fixture;
    for (const char* name : {"top/a.jpg", "top/b.jpg", "top/sub/c.jpg", "other.jpg"}) {
        fixture.writeJpeg(QString::fromLatin1(name));
    }
    const auto paths = [&fixture](const QStringList& names) {
        QStringList result;
        for (const QString& name : names) {
            result.append(fixture.filePath(name));
        }
        return result;
    };
    writeBatchFile(fixture, paths(batchFile));
    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    for (const QString& step : steps) {
        // The verb is the text up to the first space. The rest is split at '|' into paths under
        // the fixture's folder; "delete" has no rest, so its arguments are empty.
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QStringList arguments =
            paths(step.section(QLatin1Char(' '), 1).split(QLatin1Char('|'), Qt::SkipEmptyParts));
        // Two Yes answers for every step, enough for any folder question a step raises. Unused
        // answers are replaced at the next step.
        fixture.boxes.answers = {mbYes, mbYes};
        if (verb == QLatin1String("dialog")) {
            fixture.desktop.filesToChoose = arguments;
            form.Commands().AddImageAction->trigger();
        } else if (verb == QLatin1String("drop")) {
            dropAndWait(form, arguments);
        } else if (verb == QLatin1String("folder")) {
            fixture.desktop.folderToChoose = arguments.first();
            form.Commands().AddFolderAction->trigger();
        } else if (verb == QLatin1String("delete")) {
            removeEveryRow(fixture);
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    // The rows are cleaned and sorted before comparing, so only which pictures are there is
    // checked, whatever spelling or order the rows kept.
    QStringList shown = fixture.rowFileNames();
    for (QString& path : shown) {
        path = QDir::cleanPath(path);
    }
    shown.sort();
    QStringList expected = paths(rows);
    expected.sort();
    QCOMPARE(shown, expected);
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("%1 total image(s)").arg(rows.size()));
    QCOMPARE(fixture.statusPanel(2), activity);
    // Only the questions of the steps themselves.
    for (const ScriptedMessageBoxes::Asked& box : fixture.boxes.asked) {
        // Any other message box fails the run, with its text as the message.
        QVERIFY2(box.caption == QStringLiteral("Question") ||
                     box.text.startsWith(QStringLiteral("Adding folder:")),
                 qPrintable(box.text));
    }
    // The batch file lists each picture once.
    form.BatchList().SaveImageBatch();
    // After a save, the file matches the rows line for line, each picture once.
    QCOMPARE(savedBatch(fixture), fixture.rowFileNames());
}

void BatchListTest::missingPicturesStayInTheBatchFile() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    // On a card that is not there.
    const QString x = fixture.filePath(QStringLiteral("card/x.jpg"));
    const QString y = fixture.filePath(QStringLiteral("card/y.jpg"));
    const QString z = fixture.filePath(QStringLiteral("card/z.jpg"));
    // x is listed twice and a blank line sits among the seven lines. Two pictures are on disk and
    // three are missing, with x counted once.
    writeBatchFile(fixture, {a, x, b, y, QString(), x, z});

    QVERIFY(fixture.open());
    TPTZevevUduduviMainForm& form = fixture.form();
    QAction* forget = form.Commands().ForgetMissingPicturesAction;
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b}));
    // The first missing picture named is x, the first in file order.
    QCOMPARE(fixture.boxes.texts(), QStringList{missingPicturesText(3, x)});
    QCOMPARE(fixture.boxes.asked.first().caption, QStringLiteral("Pictarra Batch Uploader"));
    // An information notice with OK alone: nothing is asked.
    QCOMPARE(fixture.boxes.asked.first().icon, TMsgIcon::Information);
    QCOMPARE(fixture.boxes.asked.first().buttons, TMsgButtons(mbOK));
    QCOMPARE(fixture.statusPanel(0), QStringLiteral("2 total image(s)"));
    QCOMPARE(forget->text(), QStringLiteral("Forget missing pictures"));
    QVERIFY(!forget->statusTip().isEmpty());
    QVERIFY(forget->isEnabled());
    // The menu title is compared with its ampersand.
    QMenu* batchMenu = menuOf(form, QStringLiteral("&Batch"));
    QVERIFY(batchMenu != nullptr && batchMenu->actions().contains(forget));
    // The loaded pictures first, then the missing ones, each once.
    QVERIFY(fixture.close());
    QCOMPARE(savedBatch(fixture), (QStringList{a, b, x, y, z}));

    // The card is back with one of them: it loads, the others stay.
    fixture.boxes.asked.clear();
    // x now exists, so at the next opening it loads as a row after a and b, and y is named first
    // of the two still missing.
    fixture.writeJpeg(QStringLiteral("card/x.jpg"));
    QVERIFY(fixture.open());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b, x}));
    QCOMPARE(fixture.boxes.texts(), QStringList{missingPicturesText(2, y)});
    QVERIFY(fixture.close());
    QCOMPARE(savedBatch(fixture), (QStringList{a, b, x, y, z}));

    // Forgotten, they leave the file at once, and the command has nothing left to do.
    fixture.boxes.asked.clear();
    QVERIFY(fixture.open());
    QCOMPARE(fixture.boxes.texts(), QStringList{missingPicturesText(2, y)});
    forget = fixture.form().Commands().ForgetMissingPicturesAction;
    forget->trigger();
    // The forget takes y and z out of the file at once, before any close, and the command becomes
    // unavailable.
    QCOMPARE(savedBatch(fixture), (QStringList{a, b, x}));
    QVERIFY(!forget->isEnabled());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b, x}));
    QVERIFY(fixture.close());
    QCOMPARE(savedBatch(fixture), (QStringList{a, b, x}));

    fixture.boxes.asked.clear();
    QVERIFY(fixture.open());
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, b, x}));
    // With nothing missing, no notice appears at opening.
    QVERIFY(fixture.boxes.asked.isEmpty());
    QVERIFY(!fixture.form().Commands().ForgetMissingPicturesAction->isEnabled());
}

void BatchListTest::aMissingPictureAddedAgainIsWrittenOnce() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString y = fixture.filePath(QStringLiteral("card/y.jpg"));
    writeBatchFile(fixture, {a, y});
    QVERIFY(fixture.open());
    // One missing picture gives the singular wording.
    QCOMPARE(fixture.boxes.texts(), QStringList{missingPicturesText(1, y)});
    QAction* forget = fixture.form().Commands().ForgetMissingPicturesAction;
    QVERIFY(forget->isEnabled());

    // Found again and dropped on the window: a row, no longer a missing picture.
    fixture.writeJpeg(QStringLiteral("card/y.jpg"));
    // Dropped once it exists again, y becomes a row, and with nothing else missing the forget
    // command turns off.
    dropAndWait(fixture.form(), {y});
    QCOMPARE(fixture.rowFileNames(), (QStringList{a, y}));
    QVERIFY(!forget->isEnabled());
    fixture.form().BatchList().SaveImageBatch();
    // y is written once, as a row, and not again among the missing.
    QCOMPARE(savedBatch(fixture), (QStringList{a, y}));

    // Deleted by the user, it does not come back.
    fixture.selectRows({1});
    fixture.boxes.answers = {mbOK};
    fixture.form().Commands().DeleteImageAction->trigger();
    QVERIFY(fixture.close());
    // A picture the user deleted is not kept as missing: only a is left.
    QCOMPARE(savedBatch(fixture), QStringList{a});
}

void BatchListTest::anUnreadableBatchFileIsLeftAsItIs_data() {
    QTest::addColumn<QString>("kind");
    // Three ways the batch file's place can be taken by something that cannot be read.
    QTest::newRow("no read permission") << QStringLiteral("permission");
    QTest::newRow("a folder in its place") << QStringLiteral("folder");
    QTest::newRow("a pipe in its place") << QStringLiteral("pipe");
}

void BatchListTest::anUnreadableBatchFileIsLeftAsItIs() {
    QFETCH(QString, kind);
    WindowFixture fixture;
    const QString name = batchFileName(fixture);
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QByteArray lines = JoinBatchLines({a, fixture.filePath(QStringLiteral("b.jpg"))});
    // What is at the batch file's place: its kind and its bytes.
    const auto whatIsThere = [&name] {
        // Describes what sits at the batch file's place, so the state before opening can be
        // compared with the state after closing. A folder gives "folder:" with each entry's name
        // and bytes, a file gives "file:" with its bytes, anything else that exists gives "other",
        // and nothing there gives an empty result.
        const QFileInfo info(name);
        QByteArray what;
        if (info.isDir()) {
            what = "folder:";
            for (const QString& entry : QDir(name).entryList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot)) {
                QFile inside(QDir(name).filePath(entry));
                // An entry that cannot be read shows as "?" instead of its bytes.
                what += entry.toUtf8() + '=' +
                        (inside.open(QIODevice::ReadOnly) ? inside.readAll() : "?") + ';';
            }
        } else if (info.isFile()) {
            QFile file(name);
            what = "file:" + (file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
        } else if (info.exists()) {
            what = "other";
        }
        return what;
    };
    QByteArray before;
    QFile::Permissions permissions;
    if (kind == QLatin1String("permission")) {
        if (::geteuid() == 0) {
            QSKIP("Running as root, which reads a file whatever its permissions");
        }
        writeFile(name, lines);
        before = whatIsThere();
        // Writable all the same: nothing but the program keeps it from being replaced.
        QVERIFY(QFile::setPermissions(name, QFile::WriteOwner));
        // Kept to show, after closing, that the program left the permissions as they were.
        permissions = QFileInfo(name).permissions();
    } else if (kind == QLatin1String("folder")) {
        writeFile(name + QStringLiteral("/inside.txt"), lines);
        before = whatIsThere();
    } else {
        // A FIFO opened for reading blocks until some process opens it for writing, so a load that
        // opened it that way would hang the window here.
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        before = whatIsThere();
        // A FIFO is neither a folder nor a regular file, so it reads as "other".
        QCOMPARE(before, QByteArray("other"));
    }

    // The window opens without waiting on the file, and says it is left alone.
    QVERIFY(fixture.open());
    const QString notRead =
        QStringLiteral("The batch file could not be read and is left as it is: ") + name;
    // The reason shows in panel 2, nothing is loaded, no message box is raised, and nothing counts
    // as missing, since no line was read.
    QCOMPARE(fixture.statusPanel(2), notRead);
    QCOMPARE(fixture.form().BatchList().RowCount(), 0);
    QVERIFY(fixture.boxes.asked.isEmpty());
    QVERIFY(!fixture.form().Commands().ForgetMissingPicturesAction->isEnabled());

    // The batch changes and is saved, as an upload's start saves it, and the window closes.
    fixture.desktop.filesToChoose = {a};
    fixture.form().Commands().AddImageAction->trigger();
    QCOMPARE(fixture.form().BatchList().RowCount(), 1);
    // Saving after a change must not replace the unreadable file, and the notice stays as it was.
    fixture.form().BatchList().SaveImageBatch();
    QCOMPARE(fixture.statusPanel(2), notRead);
    QVERIFY(fixture.close());
    if (kind == QLatin1String("permission")) {
        QCOMPARE(QFileInfo(name).permissions(), permissions);
        // Read permission is given back so whatIsThere can read the bytes for the comparison.
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner));
    }
    // The kind and contents are the same as before opening.
    QCOMPARE(whatIsThere(), before);
}

void BatchListTest::aDatabaseErrorInTheLoadKeepsTheLinesNotRead() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    const QString c = fixture.writeJpeg(QStringLiteral("c.jpg"));
    const QString missing = fixture.filePath(QStringLiteral("card/m.jpg"));
    writeBatchFile(fixture, {a, missing, b, c});
    QVERIFY(fixture.create());
    // The database fails once the first picture is in: the load ends at the next one.
    bool dropped = false;
    // The table is dropped at the first inserted row, so the load fails on the next picture. The
    // flag keeps the drop to one time.
    QObject::connect(
        &fixture.form().BatchList().Model(), &QAbstractItemModel::rowsInserted, &fixture.form(),
        [&] {
            if (!dropped) {
                dropped = true;
                fixture.form().Store().Database().exec(QStringLiteral("DROP TABLE images"));
            }
        });
    QVERIFY(fixture.showAndLoad());
    // Only a, loaded before the drop, becomes a row.
    QCOMPARE(fixture.rowFileNames(), QStringList{a});
    // The error is reported once, with the database's own message.
    QCOMPARE(fixture.reporter.reports.size(), 1);
    QVERIFY2(fixture.reporter.reports.first().contains(QStringLiteral("no such table: images")),
             qPrintable(fixture.reporter.reports.first()));
    // The error is what the user is told, not a missing picture.
    QVERIFY(fixture.boxes.asked.isEmpty());
    QVERIFY(fixture.close());
    // The file keeps all four lines, including the missing picture and the lines the failed load
    // never reached.
    QCOMPARE(savedBatch(fixture), (QStringList{a, missing, b, c}));
}

void BatchListTest::columnsFitTheirTextsAfterAnApply() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    writeBatchFile(fixture, {a, b});
    QVERIFY(fixture.open());
    const QTreeView& view = fixture.form().BatchList().View();
    TMetadataPanel& panel = fixture.form().MetadataPanel();
    // Cell 3 holds the price text, which is empty after loading pictures without prices.
    QCOMPARE(fixture.form().BatchList().Model().Row(0)->Cells().at(3), QString());

    // The batch was loaded without prices; a price applied to both rows shows whole.
    fixture.clickRow(0);
    fixture.clickRow(1, Qt::ControlModifier);
    panel.ebPrice->setText(QStringLiteral("11.00"));
    // A release choice is set too, and the apply goes to both selected rows.
    panel.cbReleaseInfo->setCurrentIndex(1);
    panel.bbApplyChanges->click();
    QCOMPARE(fixture.form().BatchList().Model().Row(1)->Cells().at(3), QStringLiteral("11.00"));
    // The price column is wide enough for "11.00" together with the cell margins.
    const int priceWidth = view.header()->sectionSize(TBatchListModel::colPrice);
    QVERIFY2(priceWidth >= widthNeeded(view, QStringLiteral("11.00")),
             qPrintable(QString::number(priceWidth)));
    QVERIFY2(cutTexts(view, kTextColumns).isEmpty(),
             qPrintable(cutTexts(view, kTextColumns).join(" | ")));

    // A description applied to one row, and an upload's result.
    fixture.clickRow(0);
    panel.ebDescription->setText(QStringLiteral("Morning fog over the lake"));
    panel.bbApplyChanges->click();
    QCOMPARE(fixture.record(0).Description, QStringLiteral("Morning fog over the lake"));
    // An upload result on row 1, with the counts refreshed, must not cut any text either.
    fixture.record(1).SetUploadResult(QStringLiteral("OK"));
    fixture.form().BatchList().UpdateStatusCounts();
    QVERIFY2(cutTexts(view, kTextColumns).isEmpty(),
             qPrintable(cutTexts(view, kTextColumns).join(" | ")));
    // The columns fit without spilling past the list.
    QVERIFY(!view.horizontalScrollBar()->isVisible());
}

// While a batch uploads, a result column widens for a longer result but does not narrow for a
// shorter one; when the batch ends it is fitted whole again.
void BatchListTest::duringABatchColumnsOnlyWidenUntilItEnds() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    writeBatchFile(fixture, {a, b});
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    const QTreeView& view = list.View();
    // Three helpers: the result column's width, the width a row's result needs, and a setter that
    // also refreshes the counts.
    const auto width = [&] { return view.header()->sectionSize(TBatchListModel::colUploadResult); };
    const auto needed = [&](int row) {
        return widthNeeded(
            view, view.model()->index(row, TBatchListModel::colUploadResult).data().toString());
    };
    const auto setResult = [&](int row, const QString& result) {
        fixture.record(row).SetUploadResult(result);
        list.UpdateStatusCounts();
    };
    setResult(0, QStringLiteral("Busy"));
    setResult(1, QStringLiteral("OK"));
    // Fitted to "Busy" and "OK" before late fitting is on; the column returns to this width at the
    // end.
    const int fitted = width();
    QVERIFY(fitted >= needed(0));

    // From here on the column only widens, until SetFitLater(false).
    list.Columns().SetFitLater(true);
    setResult(1, QStringLiteral("Busy again"));
    // The longer result must need more than the fitted width, or the widening below would prove
    // nothing.
    QVERIFY(needed(1) > fitted);
    QTRY_VERIFY(width() >= needed(1));
    const int widened = width();
    // A shorter result again; after the wait, the column keeps the width it widened to.
    setResult(1, QStringLiteral("OK"));
    QTest::qWait(1200);  // past the wait of a late fit
    QCOMPARE(width(), widened);

    list.Columns().SetFitLater(false);
    // Turning late fitting off fits the column to its texts at once, "Busy" and "OK" again, which
    // gives the first width back.
    QCOMPARE(width(), fitted);
}

// The first row's height is never measured again, but its new texts are still drawn.
void BatchListTest::aChangedFirstRowIsRedrawn() {
    WindowFixture fixture;
    const QString a = fixture.writeJpeg(QStringLiteral("a.jpg"));
    const QString b = fixture.writeJpeg(QStringLiteral("b.jpg"));
    writeBatchFile(fixture, {a, b});
    QVERIFY(fixture.open());
    QTreeView& view = fixture.form().BatchList().View();
    // The viewport must be shown and its pending events handled before paints are watched, so
    // earlier paints do not count.
    QTRY_VERIFY(view.viewport()->isVisible());
    QCoreApplication::processEvents();

    // Counts paint events whose region touches the watched rectangle, row 0's description cell.
    // Returning false lets each paint go ahead.
    struct PaintsSeen : QObject {
        QRect Watched;
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint &&
                static_cast<QPaintEvent*>(event)->region().intersects(Watched)) {
                ++Count;
            }
            return false;
        }
    } paints;
    // The rectangle is taken before the change; an empty one could never be touched by a paint,
    // hence the check.
    paints.Watched = view.visualRect(view.model()->index(0, TBatchListModel::colDescription));
    QVERIFY(!paints.Watched.isEmpty());
    view.viewport()->installEventFilter(&paints);

    fixture.record(0).SetDescription(QStringLiteral("Morning fog over the lake"));
    // Only the row's own news: the columns are not fitted again here.
    fixture.record(0).RefreshRow();
    // At least one paint must reach the cell after RefreshRow.
    QTRY_VERIFY(paints.Count > 0);
    view.viewport()->removeEventFilter(&paints);
}

// Uploaded pictures leave from the top while the user looks further down: the current row going
// hands on to the next without scrolling the list back to it.
void BatchListTest::anUploadedRowLeavesTheUsersPlaceAlone() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    QTreeView& view = list.View();
    addPictures(fixture, 80);
    list.UpdateStatusCounts();
    // Row 0 is made current, then the list is scrolled half way down.
    fixture.clickRow(0);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int place = view.verticalScrollBar()->value();
    // The list must really have scrolled, or an unchanged value would prove nothing.
    QVERIFY(place > 0);

    // Removing row 0's record makes the former row 1 the new row 0. It becomes current while the
    // scroll position stays where it was.
    fixture.form().RemoveRecord(fixture.record(0));
    QCoreApplication::processEvents();
    QCOMPARE(view.currentIndex().row(), 0);
    QCOMPARE(view.verticalScrollBar()->value(), place);
}

// The list measures its first row for the height alone and keeps the header's size: both must
// still come out as a plain tree view's, whole texts must still be fitted, and a new font must
// still be taken into account.
void BatchListTest::rowsAndHeaderAreMeasuredAsAPlainListMeasuresThem() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    QTreeView& view = list.View();
    addPictures(fixture, 3);
    TPTImageInfo& first = fixture.record(0);
    QStringList keywords;
    for (int n = 0; n < 40; ++n) {
        keywords.append(QStringLiteral("keyword%1").arg(n));
    }
    // Row 0 gets 40 keywords and a long description, so any height or fit taken from its content
    // would show in the comparisons.
    first.Keywords = keywords.join(QStringLiteral(", "));
    first.Description = QStringLiteral("Fishing boats in the harbour at dawn, seen from the pier");
    first.RefreshRow();
    QCoreApplication::processEvents();

    // A plain tree view on the same model, with uniform row heights and no root decoration, gives
    // the measures to compare against.
    QTreeView plain;
    plain.setUniformRowHeights(true);
    plain.setRootIsDecorated(false);
    plain.setModel(view.model());
    plain.resize(view.size());
    // QCOMPARE and QVERIFY inside this lambda return from the lambda only, so currentTestFailed is
    // checked after each call before going on.
    const auto measured = [&](QFont font) {
        view.setFont(font);
        plain.setFont(font);
        QCoreApplication::processEvents();
        const QModelIndex ours = view.model()->index(0, TBatchListModel::colKeywords);
        QCOMPARE(view.visualRect(ours).height(), plain.visualRect(ours).height());
        QCOMPARE(view.header()->sizeHint().height(), plain.header()->sizeHint().height());
        // Fitting still measures whole texts.
        const QAbstractItemView& itemView = view;  // the hint is public only there
        // The column's size hint must cover the whole joined keywords text in the font in use.
        QVERIFY(itemView.sizeHintForColumn(TBatchListModel::colKeywords) >=
                QFontMetrics(font).horizontalAdvance(first.Keywords));
    };
    QFont font = view.font();
    measured(font);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Row 1's height and the header's height at the first font, to compare after the size doubles.
    const int rowHeight = view.visualRect(view.model()->index(1, 0)).height();
    const int headerHeight = view.header()->sizeHint().height();
    // Doubling the point size must make both taller, so the measures follow a font change rather
    // than staying as first taken.
    font.setPointSizeF(font.pointSizeF() * 2);
    measured(font);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(view.visualRect(view.model()->index(1, 0)).height() > rowHeight);
    QVERIFY(view.header()->sizeHint().height() > headerHeight);
    // Header captions sit left-aligned and vertically centred.
    QCOMPARE(view.header()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

// The filter gives up a row before the list does; the status bar must not show, even for a
// moment, a count of rows shown that differs from the list's.
void BatchListTest::theShownCountNeverDisagreesWhileRowsGo() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    addPictures(fixture, 3);
    list.UpdateStatusCounts();
    QCoreApplication::processEvents();
    // Panel 3 holds the "Showing n of m" text and is hidden while no filter is on.
    auto* panel = fixture.form().findChild<QLabel*>(QStringLiteral("StatusPanel3"));
    QVERIFY(panel != nullptr);
    QVERIFY(panel->isHidden());
    // Counts Show events on that panel while a record goes and a picture comes; the panel must
    // stay hidden throughout.
    struct ShowsSeen : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            Count += event->type() == QEvent::Show ? 1 : 0;
            return false;
        }
    } shows;
    panel->installEventFilter(&shows);
    // After this and the add below, the rows are p1, p2 and late.jpg.
    fixture.form().RemoveRecord(fixture.record(0));
    list.AddImageFile(fixture.writeJpeg(QStringLiteral("late.jpg")));
    QCoreApplication::processEvents();
    panel->removeEventFilter(&shows);
    QCOMPARE(shows.Count, 0);
    QVERIFY(panel->isHidden());

    // With a filter on, the count follows once the change is through.
    list.SearchField().setText(QStringLiteral("p1"));
    // With the search "p1", one of the three rows shows.
    QTRY_COMPARE(fixture.statusPanel(3), QStringLiteral("Showing 1 of 3"));
    // record(1) is now p2, which the filter hides. Once it goes, the count becomes 1 of 2.
    fixture.form().RemoveRecord(fixture.record(1));
    QTRY_COMPARE(fixture.statusPanel(3), QStringLiteral("Showing 1 of 2"));
}

// Fitting looks at a limited number of rows around those on screen: a row applied to out of
// their reach counts all the same.
void BatchListTest::aRowAppliedFarFromTheVisibleOnesIsFitted() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    QTreeView& view = list.View();
    addPictures(fixture, 260);
    list.UpdateStatusCounts();
    // Chosen, then scrolled away from before its price is applied.
    fixture.clickRow(0);
    // Row 0 is clicked, then the selection moves to row 255 and the list is scrolled to the top,
    // so the selected row is far from any row on screen.
    list.ClearSelection();
    list.SelectRow(255);
    view.scrollToTop();
    // Waits until row 0 is the top row before applying.
    QTRY_COMPARE(view.indexAt(QPoint(1, 1)).row(), 0);
    TMetadataPanel& panel = fixture.form().MetadataPanel();
    panel.ebPrice->setText(QStringLiteral("1234.50"));
    panel.bbApplyChanges->click();
    // Only row 255 holds the new price, yet no narrow column may cut it; cutTexts checks every
    // row.
    QCOMPARE(list.Model().Row(255)->Cells().at(3), QStringLiteral("1234.50"));
    QVERIFY2(cutTexts(view, kNarrowColumns).isEmpty(),
             qPrintable(cutTexts(view, kNarrowColumns).join(" | ")));
}

void BatchListTest::descriptionAndKeywordsShareTheWidth_data() {
    QTest::addColumn<QString>("descriptionText");
    QTest::addColumn<bool>("whole");  // the description fits the list at 1024 pixels
    QTest::newRow("short texts") << "Fog over the lake" << true;
    // The long description repeats its sentence six times, more than the list can show at 1024
    // pixels wide.
    QTest::newRow("a long description")
        << QStringLiteral("Fog over the lake at dawn, seen from the northern shore, ").repeated(6)
        << false;
}

// 1024 by 768, a maximised window on a large screen, and back; enough rows for a vertical
// scroll bar.
void BatchListTest::descriptionAndKeywordsShareTheWidth() {
    QFETCH(QString, descriptionText);
    QFETCH(bool, whole);
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    for (int row = 0; row < 40; ++row) {
        list.AddImageFile(fixture.writeJpeg(QStringLiteral("picture_%1.jpg").arg(row),
                                            descriptionText,
                                            {QStringLiteral("lake"), QStringLiteral("fog")}));
        // Forty complete rows priced 11, enough for a vertical scroll bar at 768 pixels high.
        fixture.makeComplete(row, 11);
    }
    // An upload result on row 0 gives that column a text to fit.
    fixture.record(0).SetUploadResult(QStringLiteral("OK"));
    list.UpdateStatusCounts();
    const QTreeView& view = list.View();
    const int description = TBatchListModel::colDescription;
    const int keywords = TBatchListModel::colKeywords;

    QVERIFY(resizeWindow(fixture, QSize(1024, 768)));
    QVERIFY(view.verticalScrollBar()->isVisible());
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    QVERIFY2(cutTexts(view, kNarrowColumns + QList<int>{keywords}).isEmpty(),
             qPrintable(cutTexts(view, kNarrowColumns + QList<int>{keywords}).join(" | ")));
    // The description shows whole only in the short-texts row.
    QCOMPARE(cutTexts(view, QList<int>{description}).isEmpty(), whole);
    const QList<int> small = sectionSizes(view);
    // The viewport width at the small size, to measure how much width the larger size adds.
    const int smallViewport = view.viewport()->width();

    QVERIFY(resizeWindow(fixture, QSize(1600, 1000)));
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    QVERIFY2(cutTexts(view, kNarrowColumns + QList<int>{keywords}).isEmpty(),
             qPrintable(cutTexts(view, kNarrowColumns + QList<int>{keywords}).join(" | ")));
    const QList<int> large = sectionSizes(view);
    const int grown = view.viewport()->width() - smallViewport;
    // More than 500 pixels are gained, so the larger window really gives the list more width.
    QVERIFY(grown > 500);
    // The narrow columns stay as they were; the two text columns take all the width gained,
    // evenly while both show their texts whole, else the one that still needs it.
    for (const int column : kNarrowColumns + QList<int>{TBatchListModel::colState}) {
        QCOMPARE(large.at(column), small.at(column));
    }
    // The two text columns take the gained width between them, to the pixel.
    QCOMPARE(large.at(description) + large.at(keywords),
             small.at(description) + small.at(keywords) + grown);
    if (whole) {
        // Within a pixel, because an odd gain cannot be split evenly: a gain of 577 gives 288 to
        // one column and 289 to the other.
        QVERIFY(std::abs((large.at(description) - small.at(description)) -
                         (large.at(keywords) - small.at(keywords))) <= 1);
    } else {
        // The long description is not whole yet, so it takes the whole gain and the keywords
        // column stays as it was.
        QCOMPARE(large.at(keywords), small.at(keywords));
    }

    QVERIFY(resizeWindow(fixture, QSize(1024, 768)));
    // Back at the small size, every column returns to its earlier width.
    QCOMPARE(sectionSizes(view), small);

    // A column the user widens takes its width from the two.
    view.header()->resizeSection(TBatchListModel::colFilename, small.at(1) + 50);
    // The header still fills the viewport exactly after the user's resize.
    QCOMPARE(view.header()->length(), view.viewport()->width());
    // The two text columns give up the 50 pixels between them.
    QCOMPARE(view.header()->sectionSize(description) + view.header()->sectionSize(keywords),
             small.at(description) + small.at(keywords) - 50);
}

void BatchListTest::aScrollBarOnlyWhenTheListIsTooNarrow() {
    WindowFixture fixture;
    QVERIFY(fixture.open());
    TBatchList& list = fixture.form().BatchList();
    // A file name long enough to need a wide column, and a long upload error, make the narrow
    // columns wide.
    list.AddImageFile(fixture.writeJpeg(
        QStringLiteral("a_picture_with_a_name_long_enough_to_fill_its_column_twice_over.jpg"),
        QStringLiteral("Fog"), {QStringLiteral("lake")}));
    fixture.record(0).SetUploadResult(
        QStringLiteral("Error: Price for this image ($500.00) is not within allowed limits ($1.00 "
                       "to $100.00)"));
    list.UpdateStatusCounts();
    const QTreeView& view = list.View();

    // At 1600 by 1000 everything fits without a horizontal bar, and the two text columns show
    // whole.
    QVERIFY(resizeWindow(fixture, QSize(1600, 1000)));
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    QCOMPARE(cutTexts(view, {TBatchListModel::colDescription, TBatchListModel::colKeywords}),
             QStringList());

    // At its narrowest the window cannot show every column: the text columns keep a usable
    // width and the list scrolls sideways.
    fixture.form().resize(fixture.form().minimumSize());
    // At the minimum size the columns no longer fit, so the horizontal bar appears and the header
    // is longer than the viewport.
    QTRY_VERIFY(view.horizontalScrollBar()->isVisible());
    QVERIFY(view.header()->length() > view.viewport()->width());
    // Even so, description and keywords keep at least their size hints instead of shrinking
    // further.
    for (const int column : {TBatchListModel::colDescription, TBatchListModel::colKeywords}) {
        QVERIFY(view.header()->sectionSize(column) >= view.header()->sectionSizeHint(column));
    }
}

QTEST_MAIN(BatchListTest)
#include "batch_list_test.moc"
