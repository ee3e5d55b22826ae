#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SqliteDatabase;
class SqliteStatement;

// Who a file is and when it last changed: a content hash found under the same identity still
// holds. The change time moves with every write, also one that keeps the modification time
// (exiftool -P).
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    // The clock just before the file was examined; not part of who the file is.
    std::int64_t ExaminedNs = 0;

    // The same file, unchanged; when either was examined does not matter.
    bool operator==(const TFileIdentity& other) const;

    // Nothing when the file cannot be examined or is not a regular file.
    static std::optional<TFileIdentity> Of(const QString& fileName);

    // A file changed this recently can be written again within the file system's time
    // resolution (two seconds on a camera's FAT card) without its identity moving: until then
    // the identity does not vouch for the contents.
    static inline std::atomic<std::int64_t> SettleNs{2'000'000'000};
    // Whether the last change was at least SettleNs old when the file was examined. Judged at
    // that moment, not later: a write during a read that follows could still keep the
    // identity.
    bool Settled() const;
};

// Content hashes remembered under their file's identity, in a small SQLite file of their own
// (never in imagedata.db), so that a file is read again only when it changed. A cache that
// cannot be opened, read or written is simply not used: hashing goes on as without it.
class TDigestCache : public std::enable_shared_from_this<TDigestCache> {
  public:
    // Opens (or creates) the cache file without looking at any file it remembers: the entries
    // of files that are gone or changed are dropped when next looked up or by
    // PruneInBackground. A file that is not a database or is corrupt is replaced by an empty
    // one; one that is busy (another program holds its lock), read-only or cannot be opened is
    // left as it is and not used.
    explicit TDigestCache(const QString& fileName);
    ~TDigestCache();
    TDigestCache(const TDigestCache&) = delete;
    TDigestCache& operator=(const TDigestCache&) = delete;

    bool Usable() const;
    // The hash remembered for this file, when its identity is still the same and it was
    // remembered under the same name (some file systems give a gone file's inode number to
    // the next one). Entries under this name that no longer match are dropped.
    std::optional<QString> Find(const QString& fileName, const TFileIdentity& identity);
    // Nothing is remembered for a file whose identity has not settled.
    void Remember(const QString& fileName, const TFileIdentity& identity, const QString& hash);
    // Drops what is remembered under this name: the file is gone or not a regular file.
    void Forget(const QString& fileName);

    // How a background prune goes through the entries.
    struct TPruning {
        // Entries looked at between two short visits to the database.
        std::size_t SliceSize = 500;
        // The file's identity now; nothing when it is gone.
        std::function<std::optional<TFileIdentity>(const QString&)> Examine = &TFileIdentity::Of;
    };
    // Starts dropping, on a thread of its own, the entries of files that are gone or no longer
    // match, a slice at a time, and returns at once; nothing when a prune still runs. The
    // files are examined without the cache's lock, so hashing goes on meanwhile. The cache
    // must be owned by a shared_ptr.
    void PruneInBackground();
    void PruneInBackground(TPruning pruning);
    // Stops a background prune before its next file; the file being examined (a stat that
    // hangs on a network share that is gone) is not waited for, and nothing more is dropped.
    // Destroying the cache stops it too.
    void StopPruning();
    // Whether a background prune has not ended yet.
    bool Pruning() const;

  private:
    enum class TOpening { Usable, Unusable, Damaged };
    struct TStoredEntry {
        std::int64_t Row = 0;
        QString Path;
        TFileIdentity Identity;
    };
    struct TPruneState;
    TOpening open(const QString& fileName);
    void prepareTable();
    bool usable() const;
    void disable();
    std::vector<TStoredEntry> slice(std::int64_t afterRow, std::size_t count);
    void drop(const std::vector<TStoredEntry>& stale);
    void dropLocked(const std::vector<TStoredEntry>& stale);
    static void prune(std::weak_ptr<TDigestCache> cache, std::shared_ptr<TPruneState> state);

    mutable std::mutex FMutex;
    std::unique_ptr<SqliteDatabase> FDatabase;
    std::unique_ptr<SqliteStatement> FFind;
    std::unique_ptr<SqliteStatement> FRemember;
    std::unique_ptr<SqliteStatement> FForget;
    std::unique_ptr<SqliteStatement> FDrop;
    std::shared_ptr<TPruneState> FPruneState;
};

// A content hash and the identity of the file it was taken from: none when the file is not a
// regular file, could not be read whole, changed while it was read or changed too recently for
// its identity to vouch for its contents.
struct TIdentifiedHash {
    QString Hash;
    std::optional<TFileIdentity> Identity;
};
// The file's hash from the digest cache, else read from the file (and remembered); nothing
// when stop was set before the whole file was read.
std::optional<TIdentifiedHash> CachedOrReadContentHash(const QString& fileName,
                                                       const std::atomic<bool>& stop);
// ContentHash with the identity of the file it holds for.
TIdentifiedHash IdentifiedContentHash(const QString& fileName);

// The cache ContentHash uses; none (the default) means every file is read.
void SetDigestCache(std::shared_ptr<TDigestCache> cache);
std::shared_ptr<TDigestCache> DigestCache();
