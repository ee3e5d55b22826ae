#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TBatchList;
class TImageRecordHost;
class TMessageBoxes;
class TMetadataPanel;
class TPTImageInfo;
class TPTUploader;
class TTemporaryUploadErrorForm;
class TUploadLog;
class TPaintThrottle;
class TUploadPage;
struct TCommands;
struct TUploaderErrorInfo;

// What the upload control needs of the window around it.
struct TUploadControlContext {
    TBatchList& List;
    TMetadataPanel& Metadata;
    TUploadPage& Page;
    TMessageBoxes& Boxes;
    const TCommands& Commands;
    TImageRecordHost& Host;
    TTemporaryUploadErrorForm& TemporaryErrorForm;
    QWidget* Window;
    std::function<TPTUploader*()> Uploader;
    std::function<void()> ShowUploadPage;
    std::function<void()> ProcessEventsNow;
};

// The upload of the batch: the Upload command's checks, handing over one image at a time,
// the engine's four callbacks, the progress display and the log.
class TUploadControl {
  public:
    TUploadControl(const TUploadControlContext& context, const QString& logFileName);
    ~TUploadControl();

    // Connects the engine's callbacks to this control.
    void ConnectUploader(TPTUploader& uploader);

    // Starts the batch. resumed: the pause after a temporary error ended, and the batch goes on
    // where it was rather than starting anew.
    void UploadActionExecute(bool resumed = false);
    // The engine holds this record for its upload: it leaves the batch once the upload ended.
    void RemoveWhenUploadEnds(TPTImageInfo& record);
    bool BatchRunning() const { return FBatchRunning; }
    // Pause and Resume, one command: a pause lets the picture being sent finish, then holds
    // the batch until Resume goes on with the next picture.
    void PauseActionExecute();
    // The batch holds: nothing is being sent and nothing is queued until Resume.
    bool Held() const { return FHeld; }
    void DisableBatchControls();
    void EnableBatchControls();
    void UploadNextImage();

    void UploadProgress(std::uint32_t sent, std::uint32_t total);
    void UploadError(const QString& fileName, const TUploaderErrorInfo& info);
    void UploadComplete(const QString& fileName);
    void UploadLogMessage(const QString& text);
    void AddLogLine(const QString& text);

    TUploadLog& Log() const { return *FLog; }

    // Whole percent of a transfer, halves to the even neighbour; 0 when nothing is to be sent.
    static int ProgressPercent(std::uint32_t sent, std::uint32_t total);

  private:
    // The next image is handed over once the callback that asks for it has returned, so that
    // a long run of failures does not nest one upload in another.
    void queueNextImage();

    void setBatchControlsEnabled(bool enabled);
    // Stops queueing pictures until Resume; the batch stays running.
    void holdBatch();
    void resumeBatch();
    // Pause's caption and picture follow the state: Resume while a pause was asked for.
    void showPauseState();
    // Takes out the records that were to leave the batch while they were being uploaded.
    void removeRecordsLeftBehind();
    // "N uploaded, M failed." for the end of a batch.
    QString batchCounts() const;
    void showProgress(int percent);
    void clearProgress();
    void showLogLines();

    TUploadControlContext FContext;
    std::unique_ptr<TUploadLog> FLog;
    // The progress shows at most this often: each report waits for the window, and a repaint
    // per percent would hold the transfer up.
    QElapsedTimer FSinceProgressShown;
    QTimer FLateProgress;
    int FPendingPercent = -1;
    QStringList FPendingLogLines;  // newest first, not on screen yet
    QTimer FLateLogLines;
    std::unique_ptr<TPaintThrottle> FPaintThrottle;
    bool FBatchRunning = false;
    bool FPauseRequested = false;  // Pause was pressed, and Resume not since
    bool FHeld = false;
    // What this batch did, since it was started by hand.
    int FUploadedCount = 0;
    int FCopiesSkipped = 0;
    // The contents uploaded in this batch (content hash to the path sent), and the paths of
    // the copies of them that were left out.
    QHash<QString, QString> FUploadedContents;
    QSet<QString> FCopiesLeftOut;
    QString FHandedOverHash;  // the contents of the picture with the engine
    struct TLeaving {
        TPTImageInfo* Record;
        std::weak_ptr<const void> Alive;
    };
    std::vector<TLeaving> FLeaveAfterUpload;
};
