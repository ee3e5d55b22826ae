#pragma once

#include "FileVers.h"
#include "message_error.h"
#include "pt_webservice_un.h"
#include "update_check_un.h"
#include "uploader_thread_un.h"

#include <QFile>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

class TPTImageInfo;
class TSettingsStore;

// Passed with every upload failure; valid only during the callback.
struct TUploaderErrorInfo {
    QString Message;
    bool Critical = false;      // stop the batch and show Message in an error box
    bool Temporary = false;     // pause the batch and try again after a countdown
    std::int32_t Duration = 0;  // the countdown the service asked for, in seconds; 0: none
};

// An upload failure of the engine's own.
class EPTException : public EMessageError {
  public:
    using EMessageError::EMessageError;
};

// A failure that stops the batch: always reported as critical.
class EPTFatalException : public EPTException {
  public:
    using EPTException::EPTException;
};

// The member's account could not be used (the login or the upload clearance was refused): it
// stops the batch, and says nothing about the picture that was about to go.
class EPTAccountException : public EPTFatalException {
  public:
    using EPTFatalException::EPTFatalException;
};

// The upload engine: holds the service connection, the member's credentials, the session and
// the price limits, uploads one image when asked, and turns every failure into exactly one
// OnUploadError. All of it runs on the main thread; only the HTTP transfer runs on Thread.
class TPTUploader {
  public:
    using TLogMessageEvent = std::function<void(const QString& text)>;
    using TUploadErrorEvent =
        std::function<void(const QString& fileName, const TUploaderErrorInfo& info)>;
    using TUploadCompleteEvent = std::function<void(const QString& fileName)>;
    using TNewVersionDialogFactory = std::function<std::unique_ptr<TNewVersionDialog>()>;

    // No network traffic happens here.
    explicit TPTUploader(std::unique_ptr<PictarraPort> port);
    // Talks to the build's service address.
    TPTUploader();
    virtual ~TPTUploader();
    TPTUploader(const TPTUploader&) = delete;
    TPTUploader& operator=(const TPTUploader&) = delete;

    bool UploadClearance = false;
    QString Username;
    QString Password;  // held in memory only, never logged
    std::unique_ptr<PictarraPort> Port;
    double MinPrice = 0;
    double MaxPrice = 0;
    std::unique_ptr<TPTUploaderThread> Thread;
    bool Busy = false;
    TUploadCompleteEvent OnUploadComplete;
    TUploadErrorEvent OnUploadError;
    TLogMessageEvent OnLogMessage;
    // The record being uploaded; not owned. The engine holds it through the record's liveness
    // token, so a record released meanwhile is never used: set by UploadImage (a record
    // assigned here directly is taken up at its next use).
    TPTImageInfo* CurrentImage = nullptr;
    QString SessionId;  // empty: no session
    // The per-user settings; not owned, may be absent. Only the update reminders use it.
    TSettingsStore* SettingsStore = nullptr;
    // Makes the new-version dialog, anew for every showing; unassigned, no update is offered.
    TNewVersionDialogFactory CreateNewVersionDialog;
    // Opens a download address in the user's web browser.
    std::function<void(const QUrl&)> OpenUrl = OpenInWebBrowser;
    // The executable whose version the update check sends: the running program.
    QString ClientExecutable = OwnExecutableFile();
    // Lets the user interface repaint before the blocking service calls of an upload, and a
    // closed new-version dialog finish its events before it is destroyed.
    std::function<void()> ProcessPendingEvents;

    void SetOnProgress(const TPTUploaderThread::TProgressEvent& handler);
    // Uploads one image; ends in exactly one OnUploadComplete or OnUploadError, unless Busy,
    // also when the record is released before its upload ends. Busy is set at once, before
    // pending events may run. The engine may be destroyed from inside OnUploadError and
    // OnUploadComplete.
    void UploadImage(TPTImageInfo& record);
    // Stops the transfer thread; the owner calls it before it destroys the engine.
    void Stop();

    void Log(const QString& text);
    void StartSession();
    bool CheckLogin();
    bool VerifySession();
    // Classifies a failure and raises OnUploadError.
    void ReportError(const std::exception& E);
    // The thread's completion of a POST, on the main thread.
    void UploadCompleted(const QString& response);

    // The client update check, run by StartSession while the reminder is due
    // (update_check_un.cpp).
    // The version of ClientExecutable, "major.minor.release.build"; empty when unreadable.
    QString GetClientVersion();
    // True without SettingsStore; else when now is later than the stored reminder date.
    // Throws EConvertError when the stored date is no number.
    bool IsReminderDue();
    // Keeps the check away for this many days; nothing without SettingsStore.
    void SetReminderDelay(int days);
    // False for the version the user declined (exact text, letter case included).
    bool IsReminderEnabledFor(const QString& version);
    void SetDisabledReminderVersion(const QString& version);
    // Asks the service for a newer client and offers it; swallows every failure of its own.
    void CheckClientUpdate();

  private:
    void offerUpdate(const clientVersionUpdateResponse& update);
    void openDownload(const QString& url);
    // Writes the reminders to the file at once; throws when it cannot.
    void flushSettings();

    // Thrown inside an upload whose record was released meanwhile: the upload ends quietly,
    // as nobody is left to hear of it.
    struct TImageGone {};

    void setCurrentImage(TPTImageInfo* record);
    // The current record, or null when there is none or it was released.
    TPTImageInfo* currentImage();
    QString currentImagePath();
    // The current record; throws TImageGone when there is none or it was released.
    TPTImageInfo& liveCurrentImage();

    // Each answers false when the owner destroyed the engine from OnUploadError meanwhile;
    // the caller must then return at once without touching a member.
    bool reportError(const std::exception& E, const QString& fileName);
    bool markCurrentFailed(const std::exception& E);
    // Marks the current image failed (unless the failure is not the picture's), then clears
    // Busy and reports the failure.
    void failUpload(const std::exception& E);
    // The record of the upload in progress was released: the upload ends with one report all
    // the same, so that the owner goes on with the batch.
    void endWithImageGone(bool completed);

    std::weak_ptr<const void> FCurrentImageToken;
    TPTImageInfo* FGuardedImage = nullptr;  // the record FCurrentImageToken belongs to
    QString FCurrentPath;                   // the path of the record UploadImage was given
    // Expires with the engine, for callers that outlive a callback which may destroy it.
    std::shared_ptr<const void> FAlive = std::make_shared<char>();
};

// Texts the engine reports.
namespace UploaderMessages {
inline const QString LoginRefused =
    QStringLiteral("Please check your Pictarra username and password.");
inline const QString ClearanceRefused = QStringLiteral(
    "Unable to upload image. Please make sure you have agreed to the Submission Agreement in "
    "your Photographers Area on Pictarra.");
inline const QString UploadFailed = QStringLiteral("Upload failed for unknown reason");
inline const QString UploadNotAccepted = QStringLiteral("Upload was not accepted by the server");
inline const QString ImageLeftBatch =
    QStringLiteral("The picture left the batch before its upload ended");
inline const QString ServiceUnreachable =
    QStringLiteral("The Pictarra service could not be reached: ");
// How long the batch waits when the service could not be reached, in seconds.
constexpr std::int32_t UnreachablePauseSeconds = 60;
}  // namespace UploaderMessages

// The request body: prefix, the file's bytes read straight into place, postfix; every LF of
// prefix and postfix sent as CR LF. Throws EPTException when the file cannot be read whole.
QByteArray BuildUploadBody(const QString& prefix, QFile& file, const QString& postfix);
