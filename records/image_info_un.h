#pragma once

#include "digest_cache.h"
#include "file_examiner.h"
#include "image_info_store.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class TPTImageInfo;

// What a record needs of its row in the batch list: an icon column and seven text cells
// ("Filename", "Description", "Keywords", "Price", "Resize", "Release information",
// "Upload result").
class ImageRow {
  public:
    virtual ~ImageRow() = default;
    // The row's own caption becomes empty and its seven cells are replaced, in order.
    virtual void SetCells(const QStringList& texts) = 0;
    // State picture 0 to 3, or none for -1.
    virtual void SetStateIcon(int index) = 0;
    // Remembers the record, so the batch list can go from a row to its record.
    virtual void SetRecord(TPTImageInfo* record) = 0;
    // The row leaves the list and is destroyed.
    virtual void Delete() = 0;
};

// What a record needs of the main window.
class TImageRecordHost {
  public:
    virtual ~TImageRecordHost() = default;
    // Set once closing the window has been accepted: records then leave their rows alone.
    virtual bool BatchClosing() const = 0;
    // Lets pending user-interface events run (after a row was written).
    virtual void ProcessPendingEvents() = 0;
    // A question with a warning icon, Yes and No, titled with the main window's title.
    // True for Yes.
    virtual bool AskWarningYesNo(const QString& text) = 0;
    // The one connection to the image information database.
    virtual TImageInfoStore& Store() = 0;
    // Takes the record out of the batch and destroys it (and so its row).
    virtual void RemoveRecord(TPTImageInfo& record) = 0;
    // The local date and time now.
    virtual QDateTime CurrentDateTime() const { return QDateTime::currentDateTime(); }
};

// State pictures of a row.
enum TStateIcon : int {
    siNone = -1,
    siQueued = 0,
    siUploading = 1,
    siFailed = 2,
    siUploaded = 3,
};

// One image of the batch: its file, the information given to it for the upload, the
// outcome of its last upload, its state in the current upload run, and its row.
class TPTImageInfo {
  public:
    TPTImageInfo(TImageRecordHost& host, ImageRow* row);
    ~TPTImageInfo();
    TPTImageInfo(const TPTImageInfo&) = delete;
    TPTImageInfo& operator=(const TPTImageInfo&) = delete;

    ImageRow* ListItem = nullptr;  // owned: destroying the record deletes the row
    QString FileName;
    QString Description;
    QString Keywords;                // entries separated by ", "
    double Price = 0;                // dollars; 0 = not given
    std::uint8_t AllowResized = 0;   // 0 not specified, 1 yes, 2 no
    std::int32_t ReleaseOption = 0;  // 0 not specified, 1 required and available, 3 not required
    QStringList ReleaseOptions;
    QString UploadResult;  // empty, "OK" or "Error: " and the message
    bool Uploading = false;
    bool Failed = false;
    double UploadDate = 0;  // local date-time of UploadResult; 0 = none

    // Takes the record out of the batch by destroying it; do not use it afterwards.
    void Remove();

    void SetFileName(const QString& name);
    void AttachRow(ImageRow* row);
    void RefreshRow();
    void SetStateIcon(int index);

    void LoadInformation();
    void SaveInformation();
    void ClearInformation();
    void SetDescription(const QString& text);
    void SetKeywords(const QString& text);
    void SetPrice(double value) { Price = value; }
    void SetAllowResized(std::uint8_t value) { AllowResized = value; }
    void SetReleaseOption(std::int32_t value) { ReleaseOption = value; }
    // Records an upload outcome and saves it. True when the record removed itself. Any failure
    // of the save other than EImageStoreError passes on, and an "OK" record has removed itself
    // before it does.
    bool SetUploadResult(const QString& text);

    double FileDate() const;
    bool IsUploaded() const;
    bool IsComplete() const;
    QImage GetExifThumbnail() const;

    void SetUploading(bool flag);
    // Records "OK" and removes the record from the batch: drop every reference to it.
    void MarkUploaded();
    void MarkFailed(const QString& message);
    void ResetUploadState();

    // The content hash of the file as it is now; read again only when the file changed.
    QString CurrentContentHash() { return contentHash(); }
    // The same, or nothing when the file is not a regular file (gone, or a folder now): one
    // look at the file answers both, where an Apply to thousands of pictures asked each twice.
    std::optional<QString> CurrentContentHashIfFile() { return contentHashIfFile(); }

    // Numbers a change that the undo history records, until EndRecordedChange: a save made
    // meanwhile notes the hash it wrote the record under, so that the history need not look
    // at the file again for it.
    static std::uint64_t BeginRecordedChange();
    static void EndRecordedChange();
    // The hash the record was saved under during that change; nothing when it was not saved.
    std::optional<QString> HashSavedIn(std::uint64_t change) const;

    // The information stored for the picture, read or set as one (the file name is not set).
    TImageValues StoredValues() const { return values(); }
    void SetStoredValues(const TImageValues& stored);

    // The text of the release option in ReleaseOptions, or empty when it has none.
    QString ReleaseOptionText() const;

    // Expires when the record is destroyed: lets whoever keeps a reference to the record
    // beyond one call (the upload engine) find out that it is gone before using it.
    std::weak_ptr<const void> LivenessToken() const { return FLiveness; }

  private:
    friend class TRecordSaveBatch;

    bool closing() const { return FHost.BatchClosing(); }
    void noteSaved(const QString& hash);
    void deleteRow();
    TImageValues values() const;
    // The file's content hash, read again only when the file changed since it was last taken.
    QString contentHash();
    std::optional<QString> contentHashIfFile();
    // The same, with the file's identity already examined.
    std::optional<QString> contentHashIfFile(const std::optional<TFileIdentity>& identity);

    TImageRecordHost& FHost;
    // The content hash taken last, with the identity of the file it holds for.
    std::optional<TIdentifiedHash> FHash;
    // The hash of the last save, and the recorded change it was made in (0: none).
    QString FSavedHash;
    std::uint64_t FSavedIn = 0;
    static inline std::uint64_t FLastChange = 0;
    static inline std::uint64_t FRecordingChange = 0;
    std::shared_ptr<const void> FLiveness = std::make_shared<char>();
};

// The saves of one change made to many records (Apply to several images) as one: one
// transaction, and so one sync of the database. When a save or the commit fails, every record
// saved in it and its row go back to what they were before the change, and the store's
// question comes once.
class TRecordSaveBatch {
  public:
    TRecordSaveBatch() = default;
    // What was not committed is undone, without a question (an exception on its way out).
    ~TRecordSaveBatch();
    TRecordSaveBatch(const TRecordSaveBatch&) = delete;
    TRecordSaveBatch& operator=(const TRecordSaveBatch&) = delete;

    // The files of the records about to be saved, in the order of their saves: each is
    // examined a little ahead, on a thread of its own. A record not among them, or out of
    // their order, is examined as it is saved.
    void ExamineAhead(QStringList fileNames);
    // Call before changing the record: what it goes back to when the batch fails.
    void Remember(TPTImageInfo& record);
    // Saves the record within the batch. False when it failed: the batch has been undone and
    // the user did not want a bug report; EImageStoreError, after undoing, when they did.
    bool Save(TPTImageInfo& record);
    // The same outcomes as Save; false too after a failed Save. True with nothing saved.
    bool Commit();

  private:
    struct TEntry {
        TPTImageInfo* Record;
        std::weak_ptr<const void> Alive;
        TImageValues Before;
        std::optional<TImageValues> Saved;  // what the batch gave the record
    };
    // The record's entry, made when it has none.
    std::size_t remember(TPTImageInfo& record);
    bool fail(const ESqliteError& error);
    void undo();

    TImageRecordHost* FHost = nullptr;
    bool FOpen = false;
    bool FFailed = false;
    std::vector<TEntry> FEntries;
    std::unordered_map<const TPTImageInfo*, std::size_t> FEntryOf;
    std::unique_ptr<TFileExaminer> FExaminer;
};

// The store's question after a failed save; throws EImageStoreError when the user wants a bug
// report (Yes).
void AskAboutStoreFailure(TImageRecordHost& host, const ESqliteError& error);

// The release option shown at a list index, and back.
int ReleaseOptionToIndex(std::int32_t releaseOption);
std::int32_t IndexToReleaseOption(int index);
