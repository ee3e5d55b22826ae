#include "pt_uploader_un.h"

#include "StringFns.h"
#include "image_info_un.h"
#include "regexpr_fn.h"
#include "service_config.h"
#include "soap_errors.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The text of the first element in a fault detail that holds plain text only.
const QString kDetailTextExpression = QStringLiteral("<[^<>]+>([^<>]+)</[^<>]+>");

QString messageOf(const std::exception& E) {
    return QString::fromUtf8(E.what());
}

// The service was not there to answer: nothing is known about the picture or the session.
bool isServiceUnreachable(const std::exception& E) {
    const auto* failure = dynamic_cast<const ESOAPHTTPException*>(&E);
    return failure != nullptr && failure->NoAnswer;
}

// Failures of the account or of the connection are not the picture's: it keeps its state and
// its stored outcome.
bool isPicturesFailure(const std::exception& E) {
    return dynamic_cast<const EPTAccountException*>(&E) == nullptr && !isServiceUnreachable(E);
}

QByteArray withCrLf(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace("\n", "\r\n");
    return bytes;
}

// The machine-readable part of a fault: name=value pairs, either as the text of an element
// of the detail or as the whole detail when it has no markup.
QList<QByteArray> faultDetailPairs(const QString& detail) {
    QString text;
    if (!RegExprSubMatch(kDetailTextExpression, detail, 1, text) &&
        !detail.contains(QLatin1Char('<'))) {
        text = detail;
    }
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
    QList<QByteArray> pairs;
    QueryStringToList(text.toUtf8(), pairs);
    return pairs;
}

}  // namespace

QByteArray BuildUploadBody(const QString& prefix, QFile& file, const QString& postfix) {
    const QByteArray head = withCrLf(prefix);
    const QByteArray tail = withCrLf(postfix);
    const qint64 size = file.size();
    QByteArray body(head.size() + size + tail.size(), Qt::Uninitialized);
    std::copy(head.begin(), head.end(), body.begin());
    qint64 read = 0;
    while (read < size) {
        const qint64 n = file.read(body.data() + head.size() + read, size - read);
        if (n <= 0) {
            throw EPTException(
                n < 0
                    ? file.errorString()
                    : QStringLiteral("The file %1 changed while it was read").arg(file.fileName()));
        }
        read += n;
    }
    std::copy(tail.begin(), tail.end(), body.begin() + head.size() + size);
    return body;
}

TPTUploader::TPTUploader(std::unique_ptr<PictarraPort> port)
    : Port(std::move(port)),
      Thread(std::make_unique<TPTUploaderThread>()),
      ProcessPendingEvents([] { QCoreApplication::processEvents(); }) {
    Thread->OnComplete = [this](const QString& response) { UploadCompleted(response); };
}

TPTUploader::TPTUploader()
    : TPTUploader(GetPictarraPort(false, QString::fromLatin1(ServiceAddress))) {}

TPTUploader::~TPTUploader() = default;

void TPTUploader::SetOnProgress(const TPTUploaderThread::TProgressEvent& handler) {
    Thread->OnProgress = handler;
}

void TPTUploader::Stop() {
    Thread->Stop();
}

void TPTUploader::Log(const QString& text) {
    if (OnLogMessage) {
        OnLogMessage(text);
    }
}

void TPTUploader::StartSession() {
    Log(QStringLiteral("Starting session"));
    SessionId = Port->startSession(QString::fromLatin1(SoftwareToken));
    if (IsReminderDue()) {
        CheckClientUpdate();
    }
    Log(QStringLiteral("Logging in to member account"));
    if (!Port->loginMember(SessionId, Username, Password)) {
        throw EPTAccountException(UploaderMessages::LoginRefused);
    }
    Log(QStringLiteral("Getting current image price limits"));
    const std::optional<imagePriceLimits> limits = Port->getMinMaxImagePrices(SessionId);
    if (!limits) {
        throw EPTException(QStringLiteral("The server sent no price limits"));
    }
    MinPrice = limits->min;
    MaxPrice = limits->max;
}

bool TPTUploader::CheckLogin() {
    bool loggedIn = false;
    if (!SessionId.isEmpty()) {
        try {
            loggedIn = Port->checkMemberLogin(SessionId);
        } catch (const std::exception&) {
            // Whatever went wrong, a new session is the answer.
            loggedIn = false;
        }
    }
    if (!loggedIn) {
        UploadClearance = false;
    }
    return loggedIn;
}

bool TPTUploader::VerifySession() {
    if (!SessionId.isEmpty()) {
        Log(QStringLiteral("Verifying session integrity"));
        const bool sessionHolds = Port->checkSession(SessionId);
        if (sessionHolds && UploadClearance) {
            return true;
        }
        if (!sessionHolds) {
            Log(QStringLiteral("Session failed, attempting to restart"));
        }
    }
    if (!CheckLogin()) {
        StartSession();
    }
    Log(QStringLiteral("Verifying image upload clearance"));
    UploadClearance = Port->isReadyToUploadImages(SessionId);
    return UploadClearance;
}

void TPTUploader::setCurrentImage(TPTImageInfo* record) {
    CurrentImage = record;
    FGuardedImage = record;
    FCurrentImageToken = record != nullptr ? record->LivenessToken() : std::weak_ptr<const void>();
}

TPTImageInfo* TPTUploader::currentImage() {
    if (CurrentImage != FGuardedImage) {
        setCurrentImage(CurrentImage);
    }
    if (CurrentImage != nullptr && FCurrentImageToken.expired()) {
        setCurrentImage(nullptr);
    }
    return CurrentImage;
}

QString TPTUploader::currentImagePath() {
    const TPTImageInfo* image = currentImage();
    return image != nullptr ? image->FileName : QString();
}

TPTImageInfo& TPTUploader::liveCurrentImage() {
    TPTImageInfo* image = currentImage();
    if (image == nullptr) {
        throw TImageGone{};
    }
    return *image;
}

void TPTUploader::ReportError(const std::exception& E) {
    reportError(E, currentImagePath());
}

bool TPTUploader::reportError(const std::exception& E, const QString& fileName) {
    TUploaderErrorInfo info;
    bool actorCritical = false;
    if (const auto* fault = dynamic_cast<const ERemotableException*>(&E)) {
        actorCritical = fault->FaultActor.toLower() == u"critical";
        if (!fault->FaultDetail.isEmpty()) {
            const QList<QByteArray> pairs = faultDetailPairs(fault->FaultDetail);
            if (QueryValue(pairs, "error_type").toLower() == "temporary") {
                info.Temporary = true;
                bool isNumber = false;
                const int duration = QueryValue(pairs, "duration").toInt(&isNumber);
                info.Duration = isNumber ? duration : 0;
                // The image goes back into the batch that restarts after the pause.
                if (TPTImageInfo* image = currentImage()) {
                    image->ResetUploadState();
                }
            }
        }
    }
    info.Critical = dynamic_cast<const EPTFatalException*>(&E) != nullptr || actorCritical;
    if (info.Critical) {
        Busy = false;
    }
    info.Message = messageOf(E);
    if (isServiceUnreachable(E)) {
        // Most likely the network or the service is down for a moment: the batch waits a
        // minute and goes on, instead of failing every picture left in a second.
        info.Temporary = true;
        info.Duration = UploaderMessages::UnreachablePauseSeconds;
        info.Message = UploaderMessages::ServiceUnreachable + info.Message;
    }
    if (!OnUploadError) {
        return true;
    }
    // A close accepted from a message box shown here destroys the engine.
    const std::weak_ptr<const void> alive = FAlive;
    OnUploadError(fileName, info);
    return !alive.expired();
}

bool TPTUploader::markCurrentFailed(const std::exception& E) {
    TPTImageInfo* image = currentImage();
    if (image == nullptr) {
        return true;
    }
    const QString path = image->FileName;
    try {
        image->MarkFailed(messageOf(E));
    } catch (const std::exception& markingError) {
        return reportError(markingError, path);
    }
    return true;
}

void TPTUploader::failUpload(const std::exception& E) {
    // The path is taken first: the record may be released while it is being marked.
    const QString path = currentImagePath();
    // Busy stays set while the image is marked: a failed save asks the user, and the question
    // lets events run in which the window must still refuse to delete the record.
    if (isPicturesFailure(E) && !markCurrentFailed(E)) {
        return;
    }
    Busy = false;
    reportError(E, path);
}

void TPTUploader::endWithImageGone(bool completed) {
    Busy = false;
    setCurrentImage(nullptr);
    // A copy: the owner may destroy the engine from the callback.
    const QString path = FCurrentPath;
    if (completed) {
        if (OnUploadComplete) {
            OnUploadComplete(path);
        }
        return;
    }
    reportError(EPTException(UploaderMessages::ImageLeftBatch), path);
}

void TPTUploader::UploadImage(TPTImageInfo& record) {
    if (Busy) {
        return;
    }
    // Set before anything lets events run: an upload asked for meanwhile finds the engine
    // taken instead of replacing this one.
    Busy = true;
    setCurrentImage(&record);
    FCurrentPath = record.FileName;
    try {
        if (ProcessPendingEvents) {
            ProcessPendingEvents();
        }
        // The events may have taken the record out of the batch: nothing to ask the service.
        liveCurrentImage();
        if (!VerifySession()) {
            throw EPTAccountException(UploaderMessages::ClearanceRefused);
        }
        const TPTImageInfo& image = liveCurrentImage();
        if (!(MinPrice <= image.Price && image.Price <= MaxPrice)) {
            throw EPTException(
                QString::asprintf("Price for this image ($%.2f) is not within allowed limits "
                                  "($%.2f to $%.2f)",
                                  image.Price, MinPrice, MaxPrice));
        }
        const QString path = image.FileName;
        const std::optional<imageUploadRequestData> upload =
            Port->getImageUploadData(SessionId, QFileInfo(path).fileName());
        if (!upload) {
            throw EPTException(QStringLiteral("The server sent no upload address"));
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw EPTException(file.errorString());
        }
        QByteArray body = BuildUploadBody(upload->data_prefix, file, upload->data_postfix);
        file.close();
        liveCurrentImage().SetUploading(true);
        // Drawing the row let events run: the record must still be there to be sent.
        liveCurrentImage();
        Log(QStringLiteral("Starting file upload: ") + path);
        Thread->StartUpload(upload->upload_url, upload->upload_content_type.toUtf8(),
                            std::move(body));
    } catch (const TImageGone&) {
        endWithImageGone(false);
    } catch (const std::exception& E) {
        failUpload(E);
    }
}

void TPTUploader::UploadCompleted(const QString& response) {
    QString uploadedPath;
    bool accepted = false;
    try {
        const TPTImageInfo& image = liveCurrentImage();
        if (response.isEmpty()) {
            throw EPTException(UploaderMessages::UploadFailed);
        }
        imageUploadCompletionData completion;
        completion.description = image.Description;
        completion.keywords = image.Keywords;
        completion.price = static_cast<float>(image.Price);
        completion.allow_resized = image.AllowResized == 1;
        completion.has_release = image.ReleaseOption == 1;
        Log(QStringLiteral("Completing file upload"));
        accepted = Port->completeImageUpload(SessionId, response, completion);
        TPTImageInfo& uploaded = liveCurrentImage();
        if (!accepted) {
            throw EPTException(UploaderMessages::UploadNotAccepted);
        }
        // The record leaves the batch and is freed by the marking: forget it first.
        uploadedPath = uploaded.FileName;
        setCurrentImage(nullptr);
        try {
            uploaded.MarkUploaded();
        } catch (const std::exception& markingError) {
            if (!reportError(markingError, uploadedPath)) {
                return;
            }
        }
    } catch (const TImageGone&) {
        // The service took the picture: that is what the owner hears, although no record is
        // left to keep the outcome.
        endWithImageGone(accepted);
        return;
    } catch (const std::exception& E) {
        failUpload(E);
        return;
    }
    Busy = false;
    if (OnUploadComplete) {
        OnUploadComplete(uploadedPath);
    }
}
