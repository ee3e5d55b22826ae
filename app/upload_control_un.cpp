#include "upload_control_un.h"

#include "batch_columns.h"

#include "app_texts.h"
#include "batch_list_un.h"
#include "commands_un.h"
#include "message_boxes.h"
#include "metadata_panel_un.h"
#include "paint_throttle.h"
#include "temporary_error_form_un.h"
#include "upload_log.h"
#include "upload_page_un.h"

#include "image_info_un.h"
#include "pt_uploader_un.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

#include <cfenv>
#include <cmath>
#include <utility>

namespace {

// How often the window is redrawn at most while a batch is uploaded: no more often than the
// progress and the log change.
constexpr int kBatchPaintIntervalMs = 200;
// How often new log lines are shown at most.
constexpr int kLogShowIntervalMs = 200;
// How often the progress of a transfer is redrawn at most.
constexpr int kProgressIntervalMs = 200;
// Without a duration from the service, the pause lasts ten minutes.
constexpr std::int32_t kDefaultPauseSeconds = 600;

}  // namespace

TUploadControl::TUploadControl(const TUploadControlContext& context, const QString& logFileName)
    : FContext(context), FLog(std::make_unique<TUploadLog>(logFileName)) {
    FLateProgress.setSingleShot(true);
    QObject::connect(&FLateProgress, &QTimer::timeout, [this] {
        if (FPendingPercent >= 0) {
            showProgress(FPendingPercent);
        }
    });
    // Lines reach the screen together, a few times a second: redrawing the log for each line
    // of a batch would cost more than the upload itself.
    FLateLogLines.setSingleShot(true);
    QObject::connect(&FLateLogLines, &QTimer::timeout, [this] { showLogLines(); });
    FLog->OnLineAdded = [this](const QString& line) {
        FPendingLogLines.prepend(line);
        if (!FLateLogLines.isActive()) {
            FLateLogLines.start(kLogShowIntervalMs);
        }
    };
    clearProgress();
}

void TUploadControl::showLogLines() {
    FLateLogLines.stop();
    if (FPendingLogLines.isEmpty()) {
        return;
    }
    QPlainTextEdit* log = FContext.Page.moUploadLog;
    QTextCursor top(log->document());
    top.movePosition(QTextCursor::Start);
    const QString lines = FPendingLogLines.join(QLatin1Char('\n'));
    top.insertText(log->document()->isEmpty() ? lines : lines + QLatin1Char('\n'));
    FPendingLogLines.clear();
}

TUploadControl::~TUploadControl() = default;

void TUploadControl::ConnectUploader(TPTUploader& uploader) {
    uploader.SetOnProgress(
        [this](std::uint32_t sent, std::uint32_t total) { UploadProgress(sent, total); });
    uploader.OnUploadComplete = [this](const QString& fileName) { UploadComplete(fileName); };
    uploader.OnUploadError = [this](const QString& fileName, const TUploaderErrorInfo& info) {
        UploadError(fileName, info);
    };
    uploader.OnLogMessage = [this](const QString& text) { UploadLogMessage(text); };
}

void TUploadControl::UploadActionExecute(bool resumed) {
    TBatchList& list = FContext.List;
    // A countdown that ends while a batch started by hand runs has nothing to restart.
    if (FBatchRunning) {
        return;
    }
    if (!FContext.Metadata.CheckImagesComplete()) {
        return;
    }
    FContext.ShowUploadPage();

    bool removeUploaded = false;
    bool removed = false;
    int row = 0;
    while (row < list.RowCount()) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr || !record->IsUploaded()) {
            ++row;
            continue;
        }
        if (!removeUploaded) {
            if (FContext.Boxes.Show(
                    FContext.Window, QStringLiteral("Information"),
                    QStringLiteral("This batch contains images that were successfully uploaded "
                                   "to Pictarra before.\n\nPlease click OK to remove them and "
                                   "continue with upload, or Cancel to stop uploading."),
                    TMsgIcon::Information, mbOK | mbCancel) != mbOK) {
                return;
            }
            removeUploaded = true;
        }
        record->Remove();
        removed = true;
    }
    if (removed) {
        list.UpdateStatusCounts();
    }
    if (list.RowCount() == 0) {
        FContext.Boxes.Show(FContext.Window, QStringLiteral("Message"),
                            QStringLiteral("There are no images to upload in this batch."),
                            TMsgIcon::Information, mbOK);
        return;
    }
    list.SaveImageBatch();
    const QString username = FContext.Page.ebUsername->text();
    const QString password = FContext.Page.ebPassword->text();
    if (username.isEmpty() || password.isEmpty()) {
        FContext.Boxes.Show(FContext.Window, QStringLiteral("Message"),
                            QStringLiteral("Please specify your Pictarra username and password "
                                           "to upload your images."),
                            TMsgIcon::Information, mbOK);
        return;
    }
    for (int i = 0; i < list.RowCount(); ++i) {
        if (TPTImageInfo* record = list.RecordAt(i)) {
            record->ResetUploadState();
        }
    }
    FContext.ProcessEventsNow();
    TPTUploader* uploader = FContext.Uploader();
    if (uploader == nullptr || FContext.Host.BatchClosing() || FBatchRunning) {
        return;
    }
    // A batch started by hand ends a pause that was still counting down.
    FContext.TemporaryErrorForm.bbCancelWaitClick();
    if (!resumed) {
        FUploadedCount = 0;
        FCopiesSkipped = 0;
        FUploadedContents.clear();
        FCopiesLeftOut.clear();
    }
    DisableBatchControls();
    uploader->Username = username;
    uploader->Password = password;
    FLog->SetBatchRunning(true);
    UploadNextImage();
}

void TUploadControl::RemoveWhenUploadEnds(TPTImageInfo& record) {
    FLeaveAfterUpload.push_back({&record, record.LivenessToken()});
}

void TUploadControl::removeRecordsLeftBehind() {
    const TPTUploader* uploader = FContext.Uploader();
    if (FLeaveAfterUpload.empty() || (uploader != nullptr && uploader->Busy)) {
        return;
    }
    const std::vector<TLeaving> leaving = std::exchange(FLeaveAfterUpload, {});
    for (const TLeaving& entry : leaving) {
        if (!entry.Alive.expired()) {
            entry.Record->Remove();
        }
    }
    FContext.List.UpdateStatusCounts();
}

QString TUploadControl::batchCounts() const {
    int failed = 0;
    for (int row = 0; row < FContext.List.RowCount(); ++row) {
        const TPTImageInfo* record = FContext.List.RecordAt(row);
        if (record != nullptr && record->Failed) {
            ++failed;
        }
    }
    QString counts = QStringLiteral("%1 uploaded, %2 failed.").arg(FUploadedCount).arg(failed);
    if (FCopiesSkipped > 0) {
        counts += QStringLiteral(" %1 not sent again: the same picture was uploaded in this batch.")
                      .arg(FCopiesSkipped);
    }
    return counts;
}

void TUploadControl::setBatchControlsEnabled(bool enabled) {
    const TCommands& c = FContext.Commands;
    FContext.Metadata.bbProceedToUpload->setEnabled(enabled);
    for (QAction* action : {c.DeleteImageAction, c.AddImageAction, c.AddFolderAction,
                            c.UploadAction, c.FindIncompleteImageAction, c.RefreshListAction}) {
        action->setEnabled(enabled);
    }
    // Only a running batch can be paused.
    c.PauseUploadAction->setEnabled(!enabled);
}

void TUploadControl::showPauseState() {
    QAction* pause = FContext.Commands.PauseUploadAction;
    const QString caption = FPauseRequested ? QStringLiteral("Resume") : QStringLiteral("Pause");
    pause->setText(caption);
    pause->setIconText(caption);
    pause->setToolTip(caption);
    pause->setIcon(
        FPauseRequested
            ? QIcon::fromTheme(QStringLiteral("media-playback-start"),
                               QApplication::style()->standardIcon(QStyle::SP_MediaPlay))
            : QIcon::fromTheme(QStringLiteral("media-playback-pause"),
                               QApplication::style()->standardIcon(QStyle::SP_MediaPause)));
}

void TUploadControl::PauseActionExecute() {
    if (!FBatchRunning) {
        return;
    }
    if (FPauseRequested) {
        resumeBatch();
        return;
    }
    // The picture with the engine goes on; the batch holds when the next one would be queued.
    FPauseRequested = true;
    showPauseState();
}

void TUploadControl::holdBatch() {
    if (FHeld) {
        return;
    }
    FHeld = true;
    clearProgress();
    AddLogLine(QStringLiteral("Upload paused"));
    FLog->Flush();
    // The batch may hold for long: its file is up to date meanwhile, and the window, where the
    // user may now edit, draws and fits its columns as when idle.
    FContext.List.SaveImageBatch();
    FPaintThrottle.reset();
    FContext.List.Columns().SetFitLater(false);
    showLogLines();
}

void TUploadControl::resumeBatch() {
    if (!FHeld) {
        // The picture being sent has not finished yet: the pause is called off before it held
        // anything, and the batch goes on.
        FPauseRequested = false;
        showPauseState();
        return;
    }
    // The pictures could be edited while the batch held: an incomplete one keeps it held, and
    // the window shows which.
    if (!FContext.Metadata.CheckImagesComplete()) {
        return;
    }
    // Checking may have let events run: the batch may have ended or the window be closing.
    if (!FBatchRunning || !FHeld || FContext.Host.BatchClosing()) {
        return;
    }
    FPauseRequested = false;
    FHeld = false;
    showPauseState();
    FContext.List.Columns().SetFitLater(true);
    FPaintThrottle = std::make_unique<TPaintThrottle>(*FContext.Window, kBatchPaintIntervalMs);
    AddLogLine(QStringLiteral("Upload resumed"));
    UploadNextImage();
}

void TUploadControl::DisableBatchControls() {
    FBatchRunning = true;
    setBatchControlsEnabled(false);
    FContext.List.Columns().SetFitLater(true);
    FPaintThrottle = std::make_unique<TPaintThrottle>(*FContext.Window, kBatchPaintIntervalMs);
    FContext.ProcessEventsNow();
}

void TUploadControl::EnableBatchControls() {
    FBatchRunning = false;
    FPauseRequested = false;
    FHeld = false;
    showPauseState();
    setBatchControlsEnabled(true);
    FContext.List.Columns().SetFitLater(false);
    FPaintThrottle.reset();
    FLog->SetBatchRunning(false);
    showLogLines();
    // The batch file caught up already, before the box that told of the end or the stop.
    FContext.ProcessEventsNow();
}

void TUploadControl::UploadNextImage() {
    if (FContext.Host.BatchClosing()) {
        return;
    }
    clearProgress();
    TBatchList& list = FContext.List;
    for (int row = 0; row < list.RowCount(); ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        if (record == nullptr || record->Failed || record->IsUploaded() ||
            FCopiesLeftOut.contains(record->FileName)) {
            continue;
        }
        TPTUploader* uploader = FContext.Uploader();
        if (uploader == nullptr) {
            return;
        }
        // The agency would get the same picture twice: a copy under another name stays in the
        // batch, unsent.
        const QString hash = record->CurrentContentHash();
        if (const auto sent = FUploadedContents.constFind(hash); sent != FUploadedContents.cend()) {
            FCopiesLeftOut.insert(record->FileName);
            ++FCopiesSkipped;
            AddLogLine(QStringLiteral("Not uploaded: ") + record->FileName +
                       QStringLiteral(" is the same picture as ") + sent.value() +
                       QStringLiteral(", uploaded in this batch"));
            continue;
        }
        if (FPauseRequested) {
            holdBatch();
            return;
        }
        FHandedOverHash = hash;
        AddLogLine(QStringLiteral("Queueing image ") + record->FileName);
        uploader->UploadImage(*record);
        return;
    }
    AddLogLine(QStringLiteral("Image batch upload has been completed"));
    FLog->Flush();
    // The batch file is up to date before anything waits for the user.
    list.SaveImageBatch();
    FContext.Boxes.Show(FContext.Window, kMainWindowTitle,
                        QStringLiteral("Image batch upload has been completed.\n") + batchCounts(),
                        TMsgIcon::Information, mbOK);
    EnableBatchControls();
}

int TUploadControl::ProgressPercent(std::uint32_t sent, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    const double exact = static_cast<double>(sent) / static_cast<double>(total) * 100.0;
    // The default rounding mode takes halves to the even neighbour.
    return static_cast<int>(std::nearbyint(exact));
}

void TUploadControl::UploadProgress(std::uint32_t sent, std::uint32_t total) {
    const int percent = ProgressPercent(sent, total);
    // The start and the end always show; what lies between, once per interval, the latest.
    if (percent == 0 || percent == 100 || !FSinceProgressShown.isValid() ||
        FSinceProgressShown.elapsed() >= kProgressIntervalMs) {
        FLateProgress.stop();
        showProgress(percent);
        return;
    }
    FPendingPercent = percent;
    if (!FLateProgress.isActive()) {
        FLateProgress.start(kProgressIntervalMs - static_cast<int>(FSinceProgressShown.elapsed()));
    }
}

void TUploadControl::showProgress(int percent) {
    FPendingPercent = -1;
    FSinceProgressShown.restart();
    FContext.Page.pbCurrentFileProgress->setValue(percent);
    FContext.Page.lbCurrentFileUploadProgress->setText(QString::number(percent) + QLatin1Char('%'));
}

void TUploadControl::clearProgress() {
    // Nothing is being sent: an empty bar and no figure, and no late figure of the last file.
    FLateProgress.stop();
    FPendingPercent = -1;
    FSinceProgressShown.invalidate();
    FContext.Page.pbCurrentFileProgress->setValue(0);
    FContext.Page.lbCurrentFileUploadProgress->clear();
}

void TUploadControl::UploadError(const QString& fileName, const TUploaderErrorInfo& info) {
    QString text = QStringLiteral("Error");
    if (!fileName.isEmpty()) {
        text += QStringLiteral(" uploading file (") + fileName + QLatin1Char(')');
    }
    text += QStringLiteral(": ") + info.Message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    AddLogLine(text);
    removeRecordsLeftBehind();
    FContext.List.UpdateStatusCounts();
    clearProgress();
    if (info.Critical || info.Temporary) {
        // The batch stops here: its file is up to date before anything waits for the user.
        FContext.List.SaveImageBatch();
    }
    if (info.Temporary && FPauseRequested && FBatchRunning) {
        // The user asked for a pause: the batch holds until Resume rather than starting again
        // by itself after a countdown. The picture was not marked: Resume tries it again.
        holdBatch();
        return;
    }
    if (info.Temporary) {
        FLog->Flush();
        TTemporaryUploadErrorForm& form = FContext.TemporaryErrorForm;
        form.OnTryAgain = [this](TTemporaryUploadErrorForm&) { UploadActionExecute(true); };
        form.lbReason->setText(info.Message);
        form.StartCountdown(info.Duration != 0 ? info.Duration : kDefaultPauseSeconds);
        form.show();
    } else if (info.Critical) {
        FLog->Flush();
        FContext.Boxes.Show(FContext.Window, kMainWindowTitle, info.Message, TMsgIcon::Critical,
                            mbOK);
    } else {
        queueNextImage();
    }
    if (info.Critical || info.Temporary) {
        EnableBatchControls();
    }
}

void TUploadControl::UploadComplete(const QString& fileName) {
    ++FUploadedCount;
    if (!FHandedOverHash.isEmpty()) {
        FUploadedContents.insert(FHandedOverHash, fileName);
    }
    removeRecordsLeftBehind();
    FContext.List.SaveImageBatchSoon();
    AddLogLine(QStringLiteral("Upload complete: ") + fileName);
    FContext.List.UpdateStatusCounts();
    queueNextImage();
}

void TUploadControl::UploadLogMessage(const QString& text) {
    AddLogLine(text);
}

void TUploadControl::AddLogLine(const QString& text) {
    FLog->AddLogLine(text);
}

void TUploadControl::queueNextImage() {
    QTimer::singleShot(0, FContext.Window, [this] { UploadNextImage(); });
}
