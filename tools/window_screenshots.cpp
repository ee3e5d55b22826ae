// Takes the README's pictures of the real main window: the Prepare images page with a filled
// batch, the summary of a CSV import, the Edit menu after a paste, keyword suggestions and a
// misspelling, the Options dialog, and the Upload page after a finished batch with its log.
//
//     window_screenshots DATABASE SAMPLE_FOLDER SERVICE_ENDPOINT OUTPUT_FOLDER
//
// DATABASE is a fresh imagedata.db (copied, never changed); the service must know the account
// demo/demo. Run under a display (scripts/screenshots.sh uses Xvfb).

#include "batch_list_un.h"
#include "commands_un.h"
#include "desktop_services.h"
#include "keyword_completer.h"
#include "main_un.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"
#include "misc_fn_un.h"
#include "password_vault.h"
#include "upload_page_un.h"

#include "image_info_un.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

namespace {

// Answers every question Yes (or OK) and remembers what was said, so nothing waits for a click.
// A box with the caption ShowCaption is shown for real over the window, which is saved with it
// as a picture to GrabTo; the box is then closed, which answers its escape button.
class AnsweringBoxes : public TMessageBoxes {
  public:
    TMsgButton Show(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                    TMsgButtons buttons) override {
        Said.append(text);
        if (!ShowCaption.isEmpty() && caption == ShowCaption) {
            QTimer::singleShot(500, [this, parent] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    const QRect area =
                        parent != nullptr ? parent->frameGeometry() : box->geometry();
                    Grabbed = box->screen()
                                  ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                  .save(GrabTo);
                    box->close();
                }
            });
            return TQtMessageBoxes().Show(parent, caption, text, icon, buttons);
        }
        return (buttons & mbYes) ? mbYes : mbOK;
    }
    QStringList Said;
    QString ShowCaption;
    QString GrabTo;
    bool Grabbed = false;
};

// Opens no dialog: the file to open is FileToOpen.
class NoDialogs : public TDesktopServices {
  public:
    QStringList ChooseImageFiles(QWidget*, const QString&) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    void OpenDocument(const QString&) override {}
    QString ChooseFileToSave(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString ChooseFileToOpen(QWidget*, const QString&, const QString&) override {
        return FileToOpen;
    }
    QString FileToOpen;
};

class TNoKeyring : public TPasswordVault {
  public:
    std::optional<QString> Read() override { return QString(); }
    bool Write(const QString&) override { return true; }
    bool Clear() override { return true; }
};

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void settle() {
    waitFor([] { return false; }, 300);
}

bool save(QWidget& window, const QString& path) {
    settle();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: window_screenshots DATABASE SAMPLE_FOLDER SERVICE_ENDPOINT OUTPUT\n");
        return 2;
    }
    const QString database = QFile::decodeName(argv[1]);
    const QString samples = QFile::decodeName(argv[2]);
    const QString endpoint = QString::fromLocal8Bit(argv[3]);
    const QString output = QFile::decodeName(argv[4]);
    QTemporaryDir folder;
    if (!QFile::copy(database, folder.filePath(QStringLiteral("imagedata.db")))) {
        std::fprintf(stderr, "cannot copy %s\n", argv[1]);
        return 1;
    }
    SetAppFolder(folder.path());
    QDir().mkpath(output);

    AnsweringBoxes boxes;
    NoDialogs desktop;
    TPTZevevUduduviMainForm form(TMainFormEnvironment{
        boxes, desktop,
        [&endpoint] { return std::make_unique<TPTUploader>(GetPictarraPort(false, endpoint)); }});
    if (!form.FormCreate()) {
        std::fprintf(stderr, "%s\n", qPrintable(boxes.Said.join(QLatin1Char('\n'))));
        return 1;
    }
    form.resize(1000, 720);
    form.show();
    if (!waitFor([&form] { return form.BatchList().BatchLoaded; }, 10000)) {
        std::fprintf(stderr, "the window never read its batch\n");
        return 1;
    }

    // A batch as a photographer leaves it: most pictures filled in, one still to do.
    TBatchList& list = form.BatchList();
    list.AddFolder(samples);
    const double prices[] = {12.5, 25, 9.99, 40, 15, 30};
    for (int row = 0; row + 1 < list.RowCount(); ++row) {
        TPTImageInfo& record = *list.RecordAt(row);
        record.SetPrice(prices[row % std::size(prices)]);
        record.SetAllowResized(row % 3 == 2 ? 2 : 1);
        record.SetReleaseOption(row % 4 == 1 ? 1 : 3);
        record.SaveInformation();
        record.RefreshRow();
    }
    list.UpdateStatusCounts();
    list.SelectRow(1);
    if (!save(form, output + QStringLiteral("/prepare-images.png"))) {
        return 1;
    }

    // Keywords kept in a spreadsheet come back: the summary before anything is written, which
    // is cancelled.
    {
        QStringList lines{QStringLiteral("Filename,Keywords,Price,Release,Notes")};
        for (int row = 0; row < 3 && row < list.RowCount(); ++row) {
            lines.append(QStringLiteral("%1,\"harbour, boats, evening\",%2,Not required,")
                             .arg(QFileInfo(list.RecordAt(row)->FileName).fileName())
                             .arg(row + 10));
        }
        lines.append(QStringLiteral("IMG_0042.jpg,\"street, night\",15,Not required,"));
        lines.append(QStringLiteral("sunset.jpg,sunset,twelve,Not required,ask"));
        lines.append(QStringLiteral("market.jpg,market,12,Maybe,"));
        QFile csv(folder.filePath(QStringLiteral("keywords.csv")));
        if (!csv.open(QIODevice::WriteOnly) ||
            csv.write(lines.join(QStringLiteral("\r\n")).toUtf8()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(csv.fileName()));
            return 1;
        }
        csv.close();
        desktop.FileToOpen = csv.fileName();
        boxes.ShowCaption = QStringLiteral("Import information from CSV");
        boxes.GrabTo = output + QStringLiteral("/import-summary.png");
        form.Commands().ImportCsvAction->trigger();
        boxes.ShowCaption.clear();
        if (!boxes.Grabbed) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(boxes.GrabTo));
            return 1;
        }
        std::printf("%s\n", qPrintable(boxes.GrabTo));
    }

    // The information of one picture pasted into two more, and the Edit menu that can take it
    // back, open over the window.
    {
        list.ClearSelection();
        list.SelectRow(1);
        form.Commands().CopyInformationAction->trigger();
        list.SelectRow(2);
        QItemSelectionModel& selection = *list.View().selectionModel();
        selection.select(list.View().model()->index(3, 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        form.Commands().PasteInformationAction->trigger();
        settle();
        QMenu* edit = nullptr;
        for (QAction* menu : form.menuBar()->actions()) {
            if (menu->menu() != nullptr && menu->text() == QStringLiteral("&Edit")) {
                edit = menu->menu();
            }
        }
        if (edit == nullptr) {
            std::fprintf(stderr, "the window has no Edit menu\n");
            return 1;
        }
        form.menuBar()->setActiveAction(edit->menuAction());
        settle();
        const QString path = output + QStringLiteral("/edit-menu.png");
        // The menu is a window of its own: the screen is taken, cut to the main window.
        const QRect area = form.frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, area.x(), area.y(), area.width(), area.height());
        edit->close();
        settle();
        if (!shot.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }

    // Keywording help: suggestions open under a keyword being typed, and a word of the
    // description underlined as misspelt. What was typed is put back afterwards.
    {
        list.ClearSelection();
        list.SelectRow(0);
        settle();
        TMetadataPanel& panel = form.MetadataPanel();
        const QString description = panel.ebDescription->text();
        const QString keywords = panel.moKeywords->toPlainText();
        form.activateWindow();
        panel.ebDescription->setText(description + QStringLiteral(" with a smal boat"));
        panel.moKeywords->setFocus();
        // Suggestions are offered only to a user typing there: once the window is active, and
        // the keywords used before are known.
        waitFor([&] { return panel.moKeywords->hasFocus() && form.KeywordSuggestions().Ready(); },
                5000);
        QTextCursor cursor = panel.moKeywords->textCursor();
        cursor.movePosition(QTextCursor::End);
        panel.moKeywords->setTextCursor(cursor);
        panel.moKeywords->insertPlainText(QStringLiteral("\ns"));
        settle();
        const QString path = output + QStringLiteral("/keywording.png");
        const QRect area = form.frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, area.x(), area.y(), area.width(), area.height());
        panel.moKeywords->setPlainText(keywords);
        panel.ebDescription->setText(description);
        list.View().setFocus();
        settle();
        if (!shot.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }

    // The Options dialog, with the checks made before an upload.
    {
        bool grabbed = false;
        const QString path = output + QStringLiteral("/options.png");
        QTimer::singleShot(300, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                grabbed = dialog->grab().save(path);
                dialog->close();
            }
        });
        form.Commands().ShowOptionsAction->trigger();
        if (!grabbed) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }

    // Finish the last picture through the panel, then upload the batch.
    list.ClearSelection();
    list.SelectRow(list.RowCount() - 1);
    TMetadataPanel& panel = form.MetadataPanel();
    panel.ebPrice->setText(QStringLiteral("20"));
    panel.cbAllowResized->setChecked(true);
    panel.cbReleaseInfo->setCurrentIndex(2);
    panel.bbApplyChanges->click();
    form.UploadPage().ebUsername->setText(QStringLiteral("demo"));
    form.UploadPage().ebPassword->setText(QStringLiteral("demo"));
    form.Commands().UploadAction->trigger();
    if (!waitFor(
            [&boxes] {
                return std::any_of(boxes.Said.begin(), boxes.Said.end(), [](const QString& said) {
                    return said.startsWith(
                        QStringLiteral("Image batch upload has been completed."));
                });
            },
            120000)) {
        std::fprintf(stderr, "the upload did not finish: %s\n",
                     qPrintable(boxes.Said.join(QStringLiteral(" | "))));
        return 1;
    }
    return save(form, output + QStringLiteral("/upload.png")) ? 0 : 1;
}
