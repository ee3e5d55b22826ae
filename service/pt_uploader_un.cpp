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
    if (UpdateCheck != nullptr && UpdateCheck->IsReminderDue()) {
        UpdateCheck->CheckClientUpdate();
    }
    Log(QStringLiteral("Logging in to member account"));
    if (!Port->loginMember(SessionId, Username, Password)) {
        throw EPTFatalException(UploaderMessages::LoginRefused);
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

void TPTUploader::ReportError(const std::exception& E) {
    reportError(E, CurrentImage != nullptr ? CurrentImage->FileName : QString());
}

void TPTUploader::reportError(const std::exception& E, const QString& fileName) {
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
                if (CurrentImage != nullptr) {
                    CurrentImage->ResetUploadState();
                }
            }
        }
    }
    info.Critical = dynamic_cast<const EPTFatalException*>(&E) != nullptr || actorCritical;
    if (info.Critical) {
        Busy = false;
    }
    info.Message = messageOf(E);
    if (OnUploadError) {
        OnUploadError(fileName, info);
    }
}

void TPTUploader::markCurrentFailed(const std::exception& E) {
    if (CurrentImage == nullptr) {
        return;
    }
    try {
        CurrentImage->MarkFailed(messageOf(E));
    } catch (const std::exception& markingError) {
        ReportError(markingError);
    }
}

void TPTUploader::UploadImage(TPTImageInfo& record) {
    if (Busy) {
        return;
    }
    CurrentImage = &record;
    try {
        if (ProcessPendingEvents) {
            ProcessPendingEvents();
        }
        if (!VerifySession()) {
            throw EPTFatalException(UploaderMessages::ClearanceRefused);
        }
        if (!(MinPrice <= record.Price && record.Price <= MaxPrice)) {
            throw EPTException(
                QString::asprintf("Price for this image ($%.2f) is not within allowed limits "
                                  "($%.2f to $%.2f)",
                                  record.Price, MinPrice, MaxPrice));
        }
        Busy = true;
        const std::optional<imageUploadRequestData> upload =
            Port->getImageUploadData(SessionId, QFileInfo(record.FileName).fileName());
        if (!upload) {
            throw EPTException(QStringLiteral("The server sent no upload address"));
        }
        QFile file(record.FileName);
        if (!file.open(QIODevice::ReadOnly)) {
            throw EPTException(file.errorString());
        }
        QByteArray body = BuildUploadBody(upload->data_prefix, file, upload->data_postfix);
        file.close();
        record.SetUploading(true);
        Log(QStringLiteral("Starting file upload: ") + record.FileName);
        Thread->StartUpload(upload->upload_url, upload->upload_content_type.toUtf8(),
                            std::move(body));
    } catch (const std::exception& E) {
        markCurrentFailed(E);
        Busy = false;
        ReportError(E);
    }
}

void TPTUploader::UploadCompleted(const QString& response) {
    QString uploadedPath;
    try {
        if (response.isEmpty()) {
            throw EPTException(UploaderMessages::UploadFailed);
        }
        if (CurrentImage == nullptr) {
            throw EPTException(UploaderMessages::UploadFailed);
        }
        imageUploadCompletionData completion;
        completion.description = CurrentImage->Description;
        completion.keywords = CurrentImage->Keywords;
        completion.price = static_cast<float>(CurrentImage->Price);
        completion.allow_resized = CurrentImage->AllowResized == 1;
        completion.has_release = CurrentImage->ReleaseOption == 1;
        Log(QStringLiteral("Completing file upload"));
        if (!Port->completeImageUpload(SessionId, response, completion)) {
            throw EPTException(UploaderMessages::UploadNotAccepted);
        }
        // The record leaves the batch and is freed by the marking: forget it first.
        TPTImageInfo* uploaded = CurrentImage;
        uploadedPath = uploaded->FileName;
        CurrentImage = nullptr;
        try {
            uploaded->MarkUploaded();
        } catch (const std::exception& markingError) {
            reportError(markingError, uploadedPath);
        }
    } catch (const std::exception& E) {
        Busy = false;
        markCurrentFailed(E);
        ReportError(E);
        return;
    }
    Busy = false;
    if (OnUploadComplete) {
        OnUploadComplete(uploadedPath);
    }
}
