/*
 * Keeps one picture's upload information in step with its list row and with the image information
 * store, and groups many saves into one store transaction. A record reads the file's embedded
 * description and keywords, then takes the stored values found under the file's content hash. It
 * saves back under that hash, and it writes each upload outcome the same way; a record whose
 * outcome is "OK" removes itself. The hash is cached with the file identity it was taken for and
 * is read again only when that identity changes. TRecordSaveBatch snapshots each record before it
 * changes and opens the store batch on its first save. On a failed save or commit it rolls back
 * and restores the records that still hold what the batch gave them.
 */
#include "image_info_un.h"

#include "embedded_metadata.h"
#include "md5.h"
#include "ole_date.h"
#include "record_text.h"

#include <QFileInfo>

namespace {

const QString kStoreFailureQuestion = QStringLiteral(
    "Error accessing file information database.\n\n"
    "Do you want to send a bug report about this issue?");
const QString kStoreFailureError =
    QStringLiteral("Error accessing image information database. Query: ");
const QString kUploadedResult = QStringLiteral("OK");

}  // namespace

// Answering No returns normally, so the caller goes on as if the save had been made; Yes throws
// EImageStoreError naming the failed statement.
void AskAboutStoreFailure(TImageRecordHost& host, const ESqliteError& error) {
    if (host.AskWarningYesNo(kStoreFailureQuestion)) {
        throw EImageStoreError(kStoreFailureError + error.Statement());
    }
}

// Stored option to list index: 1 gives 1 and 3 gives 2. Any other value, 2 included, gives 0, "Not
// specified".
int ReleaseOptionToIndex(std::int32_t releaseOption) {
    switch (releaseOption) {
        case 1:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

// Index 2 gives back 3; indexes outside 1 and 2 give 0.
std::int32_t IndexToReleaseOption(int index) {
    switch (index) {
        case 1:
            return 1;
        case 2:
            return 3;
        default:
            return 0;
    }
}

TPTImageInfo::TPTImageInfo(TImageRecordHost& host, ImageRow* row)
    : ListItem(row),
      ReleaseOptions{QStringLiteral("Not specified"), QStringLiteral("Required and is available"),
                     QStringLiteral("Not required")},
      FHost(host) {}

TPTImageInfo::~TPTImageInfo() {
    deleteRow();
}

// ListItem is cleared before Delete, so the record lets go of the row even when Delete throws, and
// a second call does nothing.
void TPTImageInfo::deleteRow() {
    ImageRow* row = ListItem;
    ListItem = nullptr;
    if (row == nullptr) {
        return;
    }
    // The row belongs to a list that may already be tearing down; the record goes either way.
    try {
        row->Delete();
    } catch (...) {
    }
}

void TPTImageInfo::Remove() {
    FHost.RemoveRecord(*this);
}

void TPTImageInfo::SetFileName(const QString& name) {
    if (name == FileName) {
        return;
    }
    FileName = name;
    LoadInformation();
}

// While the window closes, a row is never attached: a null row only makes the record forget its
// current one. A different row replaces the old one, which is deleted.
void TPTImageInfo::AttachRow(ImageRow* row) {
    if (closing()) {
        if (row == nullptr) {
            ListItem = nullptr;
        }
        return;
    }
    if (row != ListItem) {
        deleteRow();
        ListItem = row;
    }
    if (ListItem != nullptr) {
        ListItem->SetRecord(this);
        SetStateIcon(siNone);
    }
    RefreshRow();
}

// With ReleaseOption 3, the index is 2 and the text is "Not required"; with 2 the index is 0 and
// the text is empty.
QString TPTImageInfo::ReleaseOptionText() const {
    const int index = ReleaseOptionToIndex(ReleaseOption);
    return (ReleaseOption > 0 && index > 0) ? ReleaseOptions.value(index) : QString();
}

// Text is chosen in this order: "Uploading..." while uploading, else the stored result with its
// date, else "Not uploaded yet". A file dated after the upload overrides that text and clears the
// icon.
void TPTImageInfo::RefreshRow() {
    if (ListItem == nullptr || closing()) {
        return;
    }
    QString resultText;
    if (Uploading) {
        resultText = QStringLiteral("Uploading...");
    } else {
        if (!UploadResult.isEmpty()) {
            resultText = UploadResult;
            if (UploadDate != 0) {
                resultText += QStringLiteral(", uploaded on ") + FormatOleDate(UploadDate);
            }
        } else {
            resultText = QStringLiteral("Not uploaded yet");
        }
        if (UploadDate != 0 && FileDate() > UploadDate) {
            resultText =
                QStringLiteral("Modified since last upload on ") + FormatOleDate(UploadDate);
            SetStateIcon(siNone);
        }
    }

    QString resizeText;
    // Any nonzero value other than 1 shows as "No".
    if (AllowResized == 1) {
        resizeText = QStringLiteral("Yes");
    } else if (AllowResized != 0) {
        resizeText = QStringLiteral("No");
    }

    ListItem->SetCells({QFileInfo(FileName).fileName(), Description, Keywords,
                        Price > 0 ? FormatPrice(Price) : QString(), resizeText, ReleaseOptionText(),
                        resultText});
    // Pending events run before this returns, so other handlers, including ones that remove this
    // record, may run inside RefreshRow.
    FHost.ProcessPendingEvents();
}

void TPTImageInfo::SetStateIcon(int index) {
    if (ListItem == nullptr || closing()) {
        return;
    }
    ListItem->SetStateIcon(index);
}

// When the path is not a regular file, nothing changes, not even the fields ClearInformation would
// empty.
void TPTImageInfo::LoadInformation() {
    if (!QFileInfo(FileName).isFile()) {
        return;
    }
    ClearInformation();
    // IPTC first; programs that write only XMP (phones, raw converters) fill what it lacks.
    const TStartingText embedded = ReadStartingText(FileName);
    Description = embedded.Description;
    Keywords = embedded.Keywords;

    const std::optional<TImageValues> stored = FHost.Store().FindByHash(contentHash());
    if (stored) {
        // Information typed earlier wins over the file's own, unless it was left empty.
        if (!stored->Description.isEmpty()) {
            Description = stored->Description;
        }
        if (!stored->Keywords.isEmpty()) {
            Keywords = stored->Keywords;
        }
        Price = stored->Price;
        AllowResized = stored->AllowResized;
        ReleaseOption = stored->ReleaseOption;
        UploadDate = stored->UploadDate;
        UploadResult = stored->UploadResult;
    } else {
        // ClearInformation leaves the upload outcome alone, so it is reset here for a picture the
        // store does not know.
        UploadDate = 0;
        UploadResult.clear();
    }
    RefreshRow();
}

// The file name is left as it is; undo uses this to put back a snapshot.
void TPTImageInfo::SetStoredValues(const TImageValues& stored) {
    Description = stored.Description;
    Keywords = stored.Keywords;
    Price = stored.Price;
    AllowResized = stored.AllowResized;
    ReleaseOption = stored.ReleaseOption;
    UploadDate = stored.UploadDate;
    UploadResult = stored.UploadResult;
}

TImageValues TPTImageInfo::values() const {
    TImageValues values;
    values.FileName = FileName;
    values.Description = Description;
    values.Keywords = Keywords;
    values.Price = Price;
    values.AllowResized = AllowResized;
    values.ReleaseOption = ReleaseOption;
    values.UploadDate = UploadDate;
    values.UploadResult = UploadResult;
    return values;
}

// The hash is recomputed when none is cached, when the cached one has no identity, or when the
// file's identity differs from it.
QString TPTImageInfo::contentHash() {
    // Saving after an upload needs the hash taken when the picture was added: the file is
    // read again only when its identity or times moved since.
    if (!FHash || !FHash->Identity || TFileIdentity::Of(FileName) != FHash->Identity) {
        FHash = IdentifiedContentHash(FileName);
    }
    return FHash->Hash;
}

std::optional<QString> TPTImageInfo::contentHashIfFile() {
    return contentHashIfFile(TFileIdentity::Of(FileName));
}

// An absent identity means the path is not a regular file, and no hash is taken.
std::optional<QString> TPTImageInfo::contentHashIfFile(
    const std::optional<TFileIdentity>& identity) {
    if (!identity) {
        return std::nullopt;
    }
    if (!FHash || !FHash->Identity || *identity != *FHash->Identity) {
        FHash = IdentifiedContentHash(FileName);
    }
    return FHash->Hash;
}

// These counters are static and shared by all records. A nonzero FRecordingChange means a change
// is being recorded, and each Begin gives a number one higher than the last.
std::uint64_t TPTImageInfo::BeginRecordedChange() {
    FRecordingChange = ++FLastChange;
    return FRecordingChange;
}

void TPTImageInfo::EndRecordedChange() {
    FRecordingChange = 0;
}

// Change 0 never matches: a save made outside a recorded change notes 0.
std::optional<QString> TPTImageInfo::HashSavedIn(std::uint64_t change) const {
    if (change == 0 || FSavedIn != change) {
        return std::nullopt;
    }
    return FSavedHash;
}

void TPTImageInfo::noteSaved(const QString& hash) {
    FSavedHash = hash;
    FSavedIn = FRecordingChange;
}

// A file that is not a regular file is skipped silently. An SQLite failure becomes the user's
// question, and EImageStoreError passes on when the user asks for a report.
void TPTImageInfo::SaveInformation() {
    const std::optional<QString> hash = contentHashIfFile();
    if (!hash) {
        return;
    }
    try {
        FHost.Store().SaveImageRow(*hash, values());
        noteSaved(*hash);
    } catch (const ESqliteError& error) {
        AskAboutStoreFailure(FHost, error);
    }
}

void TPTImageInfo::ClearInformation() {
    Description.clear();
    Keywords.clear();
    Price = 0;
    AllowResized = 0;
    ReleaseOption = 0;
}

void TPTImageInfo::SetDescription(const QString& text) {
    Description = TrimText(text);
}

void TPTImageInfo::SetKeywords(const QString& text) {
    Keywords = NormalizeKeywords(text);
}

bool TPTImageInfo::SetUploadResult(const QString& text) {
    const bool uploaded = text == kUploadedResult;
    UploadResult = TrimText(text);
    // IsUploaded needs the file date to be below this, which is set two seconds after the host's
    // current time.
    UploadDate = ToOleDate(FHost.CurrentDateTime().addSecs(2));
    try {
        SaveInformation();
    } catch (const EImageStoreError&) {
        // The user was asked about the failure already; an uploaded picture leaves the
        // batch even though its outcome could not be kept.
        if (uploaded) {
            Remove();
            return true;
        }
    } catch (...) {
        // Any other failure reaches the caller, but an uploaded picture leaves the batch first.
        if (uploaded) {
            Remove();
        }
        throw;
    }
    RefreshRow();
    return false;
}

double TPTImageInfo::FileDate() const {
    return FileOleDate(FileName);
}

bool TPTImageInfo::IsUploaded() const {
    // True for "OK" in any letter case, and only while the file is dated before the upload.
    return UploadResult.compare(kUploadedResult, Qt::CaseInsensitive) == 0 &&
           FileDate() < UploadDate;
}

bool TPTImageInfo::IsComplete() const {
    // Needs some text, a nonzero price, a resize answer and a release option above 0.
    return (!Description.isEmpty() || !Keywords.isEmpty()) && Price != 0 && AllowResized != 0 &&
           ReleaseOption > 0;
}

QImage TPTImageInfo::GetExifThumbnail() const {
    if (!QFileInfo(FileName).isFile()) {
        return {};
    }
    return ReadExifThumbnail(FileName);
}

void TPTImageInfo::SetUploading(bool flag) {
    Uploading = flag;
    if (flag) {
        SetStateIcon(siUploading);
        RefreshRow();
    } else {
        SetStateIcon(siNone);
    }
}

void TPTImageInfo::MarkUploaded() {
    SetStateIcon(siUploaded);
    Uploading = false;
    // When SetUploadResult returned true the record is already destroyed, so Remove is called only
    // on false.
    if (!SetUploadResult(kUploadedResult)) {
        Remove();
    }
}

void TPTImageInfo::MarkFailed(const QString& message) {
    SetStateIcon(siFailed);
    Uploading = false;
    SetUploadResult(QStringLiteral("Error: ") + message);
    // Failed is set only after the save; if SetUploadResult throws, it stays as it was.
    Failed = true;
}

void TPTImageInfo::ResetUploadState() {
    Failed = false;
    SetStateIcon(siQueued);
}

// FOpen is false once committed or undone, so only an unfinished batch is rolled back here.
TRecordSaveBatch::~TRecordSaveBatch() {
    if (!FOpen) {
        return;
    }
    try {
        undo();
    } catch (...) {
        // Already on the way out with another failure.
    }
}

void TRecordSaveBatch::ExamineAhead(QStringList fileNames) {
    const auto count = static_cast<std::size_t>(fileNames.size());
    FEntries.reserve(count);
    FEntryOf.reserve(count);
    FExaminer = std::make_unique<TFileExaminer>(std::move(fileNames));
}

void TRecordSaveBatch::Remember(TPTImageInfo& record) {
    remember(record);
}

// An address already in the map keeps its entry only while that record lives. Otherwise the index
// is pointed at a new entry whose Before is taken now. For example, a new record at a freed
// address gets entry n, not the expired one.
std::size_t TRecordSaveBatch::remember(TPTImageInfo& record) {
    const auto [found, added] = FEntryOf.try_emplace(&record, FEntries.size());
    // The same address may belong to a new record once the earlier one is gone.
    if (!added && !FEntries[found->second].Alive.expired()) {
        return found->second;
    }
    found->second = FEntries.size();
    FEntries.push_back({&record, record.LivenessToken(), record.values(), std::nullopt});
    return found->second;
}

bool TRecordSaveBatch::Save(TPTImageInfo& record) {
    if (FFailed) {
        return false;
    }
    const TImageValues values = record.values();
    // Saved records what the batch gave the record even when no row gets written because the file
    // is gone.
    FEntries[remember(record)].Saved = values;
    FHost = &record.FHost;
    try {
        if (!FOpen) {
            // FHost is set before the batch opens, so undo always has a host once anything was
            // opened.
            FHost->Store().BeginBatch();
            FOpen = true;
        }
        std::optional<std::optional<TFileIdentity>> examined;
        if (FExaminer) {
            // Take gives an identity examined ahead, or an empty outer value when this file is not
            // next in order, which makes the record examine the file itself.
            examined = FExaminer->Take(record.FileName);
        }
        if (const std::optional<QString> hash =
                examined ? record.contentHashIfFile(*examined) : record.contentHashIfFile()) {
            FHost->Store().SaveInBatch(*hash, values);
            record.noteSaved(*hash);
        }
    } catch (const ESqliteError& error) {
        return fail(error);
    }
    return true;
}

bool TRecordSaveBatch::Commit() {
    if (FFailed) {
        return false;
    }
    if (!FOpen) {
        return true;
    }
    try {
        // A throwing commit leaves the store batch open, and fail rolls it back.
        FHost->Store().CommitBatch();
    } catch (const ESqliteError& error) {
        return fail(error);
    }
    FOpen = false;
    return true;
}

bool TRecordSaveBatch::fail(const ESqliteError& error) {
    FFailed = true;
    // Records are restored before the question, so rows show the old values while the user
    // decides; the question may then throw.
    undo();
    AskAboutStoreFailure(*FHost, error);
    return false;
}

void TRecordSaveBatch::undo() {
    // FOpen is cleared first, so the destructor does not roll back a second time.
    FOpen = false;
    if (FHost == nullptr) {
        return;
    }
    try {
        FHost->Store().RollbackBatch();
    } catch (const ESqliteError&) {
        // The question that follows is about the store failing; a rollback that fails too
        // leaves the transaction to end with the connection.
    }
    // Events run while a row is redrawn: the entries stay as they are, the records may go.
    for (const TEntry& entry : FEntries) {
        // Entries only remembered and never saved are skipped.
        if (entry.Alive.expired() || !entry.Saved) {
            continue;
        }
        TPTImageInfo& record = *entry.Record;
        // Changed again since by something else, which saved it on its own.
        if (record.values() != *entry.Saved) {
            continue;
        }
        record.SetStoredValues(entry.Before);
        record.RefreshRow();
    }
}
