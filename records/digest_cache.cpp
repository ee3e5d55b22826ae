#include "digest_cache.h"

#include "sqlite_db.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

#include <sys/stat.h>
#include <time.h>

#include <thread>
#include <utility>

namespace {

// The cache file's layout and the rule its entries were remembered under. A file of another
// format is emptied once: earlier versions judged a file settled at the end of its read, so
// their entries may hold a hash of bytes that changed during it.
constexpr std::int64_t kFormat = 2;
// Only a cache: waiting long for another program's lock costs more than reading the files.
constexpr int kBusyTimeoutMs = 1000;

const QString kSchema = QStringLiteral(
    "CREATE TABLE digests ("
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
    " modified_ns INTEGER NOT NULL, changed_ns INTEGER NOT NULL, path TEXT NOT NULL,"
    " hash TEXT NOT NULL, PRIMARY KEY (device, inode))");
// Only a cache: losing its last writes in a crash costs a hash, never a wrong one, as every
// entry is checked against the file before it is used.
const QString kSettings = QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
// Looked up by name: the entries of a name whose file is no longer theirs are dropped then.
// Made on every opening, so that a cache file of this format made without it gets it.
const QString kPathIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS digests_by_path ON digests (path)");
const QString kFind = QStringLiteral(
    "SELECT rowid, device, inode, size, modified_ns, changed_ns, hash FROM digests"
    " WHERE path = ?1");
const QString kForget = QStringLiteral("DELETE FROM digests WHERE path = ?1");
// Only the entry as it was read: one remembered again meanwhile stays.
const QString kDrop = QStringLiteral(
    "DELETE FROM digests WHERE rowid = ?1 AND path = ?2 AND device = ?3 AND inode = ?4"
    " AND size = ?5 AND modified_ns = ?6 AND changed_ns = ?7");
const QString kSlice = QStringLiteral(
    "SELECT rowid, device, inode, size, modified_ns, changed_ns, path FROM digests"
    " WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
const QString kRemember = QStringLiteral(
    "INSERT OR REPLACE INTO digests (device, inode, size, modified_ns, changed_ns, path, hash)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");

std::shared_ptr<TDigestCache>& currentCache() {
    static std::shared_ptr<TDigestCache> cache;
    return cache;
}
std::mutex& currentCacheMutex() {
    static std::mutex mutex;
    return mutex;
}

timespec currentTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// SQLite keeps signed 64-bit integers; device and inode numbers are stored by their bits.
std::int64_t asStored(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

// An entry's identity from the columns device, inode, size, modified_ns and changed_ns
// starting at the given one.
TFileIdentity storedIdentity(const SqliteStatement& row, int first) {
    TFileIdentity stored;
    stored.Device = static_cast<std::uint64_t>(row.columnInt64(first));
    stored.Inode = static_cast<std::uint64_t>(row.columnInt64(first + 1));
    stored.Size = row.columnInt64(first + 2);
    stored.ModifiedNs = row.columnInt64(first + 3);
    stored.ChangedNs = row.columnInt64(first + 4);
    return stored;
}

}  // namespace

// Shared by the cache and its pruning thread, which may outlive it (a stat that hangs).
struct TDigestCache::TPruneState {
    TPruning Pruning;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{true};
};

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedNs == other.ModifiedNs && ChangedNs == other.ChangedNs;
}

std::optional<TFileIdentity> TFileIdentity::Of(const QString& fileName) {
    // Before the file is examined: a change after this moment shows in a later identity.
    const timespec examined = currentTime();
    struct stat status {};
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    TFileIdentity identity;
    identity.Device = static_cast<std::uint64_t>(status.st_dev);
    identity.Inode = static_cast<std::uint64_t>(status.st_ino);
    identity.Size = static_cast<std::int64_t>(status.st_size);
    identity.ModifiedNs = nanoseconds(status.st_mtim);
    identity.ChangedNs = nanoseconds(status.st_ctim);
    identity.ExaminedNs = nanoseconds(examined);
    return identity;
}

bool TFileIdentity::Settled() const {
    const std::int64_t settle = SettleNs.load();
    return ExaminedNs - ChangedNs >= settle && ExaminedNs - ModifiedNs >= settle;
}

TDigestCache::TDigestCache(const QString& fileName) {
    if (open(fileName) != TOpening::Damaged) {
        return;
    }
    // Only a file SQLite finds damaged or foreign is replaced, once. One that is busy holds
    // another program's hashes (or ours, from a second copy): it is left alone.
    if (QFileInfo(fileName).isFile() && QFile::remove(fileName)) {
        QFile::remove(fileName + QStringLiteral("-wal"));
        QFile::remove(fileName + QStringLiteral("-shm"));
        open(fileName);
    }
}

TDigestCache::~TDigestCache() {
    StopPruning();
    disable();
}

TDigestCache::TOpening TDigestCache::open(const QString& fileName) {
    try {
        FDatabase =
            std::make_unique<SqliteDatabase>(fileName, SqliteDatabase::OpenMode::CreateIfMissing);
        FDatabase->setBusyTimeout(kBusyTimeoutMs);
        FDatabase->exec(kSettings);
        prepareTable();
        FFind = std::make_unique<SqliteStatement>(FDatabase->handle(), kFind);
        FRemember = std::make_unique<SqliteStatement>(FDatabase->handle(), kRemember);
        FForget = std::make_unique<SqliteStatement>(FDatabase->handle(), kForget);
        FDrop = std::make_unique<SqliteStatement>(FDatabase->handle(), kDrop);
        return usable() ? TOpening::Usable : TOpening::Unusable;
    } catch (const ESqliteError& error) {
        // Not usable: every file is read, as without a cache.
        disable();
        return error.NotADatabaseOrCorrupt() ? TOpening::Damaged : TOpening::Unusable;
    }
}

void TDigestCache::prepareTable() {
    std::int64_t format = 0;
    {
        SqliteStatement version(FDatabase->handle(), QStringLiteral("PRAGMA user_version"));
        if (version.step()) {
            format = version.columnInt64(0);
        }
    }
    if (format != kFormat) {
        FDatabase->exec(QStringLiteral("BEGIN IMMEDIATE; DROP TABLE IF EXISTS digests; ") +
                        kSchema +
                        QStringLiteral("; PRAGMA user_version = %1; COMMIT").arg(kFormat));
    }
    // Under the write lock, also when there is nothing to make: a cache another program holds
    // (or that cannot be written) is found out now, not at the first hash remembered.
    FDatabase->exec(QStringLiteral("BEGIN IMMEDIATE; ") + kPathIndex + QStringLiteral("; COMMIT"));
}

void TDigestCache::disable() {
    FFind.reset();
    FRemember.reset();
    FForget.reset();
    FDrop.reset();
    FDatabase.reset();
}

bool TDigestCache::Usable() const {
    const std::lock_guard lock(FMutex);
    return usable();
}

bool TDigestCache::usable() const {
    return FDatabase != nullptr && FFind != nullptr && FRemember != nullptr && FForget != nullptr &&
           FDrop != nullptr;
}

std::optional<QString> TDigestCache::Find(const QString& fileName, const TFileIdentity& identity) {
    const std::lock_guard lock(FMutex);
    if (!usable()) {
        return std::nullopt;
    }
    try {
        FFind->reset();
        FFind->bind(1, fileName);
        std::optional<QString> found;
        std::vector<TStoredEntry> stale;
        while (FFind->step()) {
            TStoredEntry entry{FFind->columnInt64(0), fileName, storedIdentity(*FFind, 1)};
            if (entry.Identity == identity) {
                found = FFind->columnText(6);
            } else {
                stale.push_back(std::move(entry));
            }
        }
        FFind->reset();
        dropLocked(stale);
        return found;
    } catch (const ESqliteError&) {
        // A cache that cannot be read is given up; the caller reads the file.
        disable();
        return std::nullopt;
    }
}

void TDigestCache::Remember(const QString& fileName, const TFileIdentity& identity,
                            const QString& hash) {
    const std::lock_guard lock(FMutex);
    if (!usable() || !identity.Settled()) {
        return;
    }
    try {
        FRemember->reset();
        FRemember->bind(1, asStored(identity.Device));
        FRemember->bind(2, asStored(identity.Inode));
        FRemember->bind(3, identity.Size);
        FRemember->bind(4, identity.ModifiedNs);
        FRemember->bind(5, identity.ChangedNs);
        FRemember->bind(6, fileName);
        FRemember->bind(7, hash);
        FRemember->step();
        FRemember->reset();
    } catch (const ESqliteError&) {
        // A cache that cannot be written (a read-only file) is given up.
        disable();
    }
}

void TDigestCache::Forget(const QString& fileName) {
    const std::lock_guard lock(FMutex);
    if (!usable()) {
        return;
    }
    try {
        FForget->reset();
        FForget->bind(1, fileName);
        FForget->step();
        FForget->reset();
    } catch (const ESqliteError&) {
        disable();
    }
}

void TDigestCache::dropLocked(const std::vector<TStoredEntry>& stale) {
    if (stale.empty()) {
        return;
    }
    // One short transaction: a slice of a prune costs one write, not one for each entry.
    FDatabase->exec(QStringLiteral("BEGIN"));
    try {
        for (const TStoredEntry& entry : stale) {
            FDrop->reset();
            FDrop->bind(1, entry.Row);
            FDrop->bind(2, entry.Path);
            FDrop->bind(3, asStored(entry.Identity.Device));
            FDrop->bind(4, asStored(entry.Identity.Inode));
            FDrop->bind(5, entry.Identity.Size);
            FDrop->bind(6, entry.Identity.ModifiedNs);
            FDrop->bind(7, entry.Identity.ChangedNs);
            FDrop->step();
        }
        FDrop->reset();
        FDatabase->exec(QStringLiteral("COMMIT"));
    } catch (const ESqliteError&) {
        FDrop->reset();
        try {
            FDatabase->exec(QStringLiteral("ROLLBACK"));
        } catch (const ESqliteError&) {
        }
        throw;
    }
}

std::vector<TDigestCache::TStoredEntry> TDigestCache::slice(std::int64_t afterRow,
                                                            std::size_t count) {
    const std::lock_guard lock(FMutex);
    std::vector<TStoredEntry> entries;
    if (!usable()) {
        return entries;
    }
    SqliteStatement rows(FDatabase->handle(), kSlice);
    rows.bind(1, afterRow);
    rows.bind(2, static_cast<std::int64_t>(count));
    while (rows.step()) {
        entries.push_back({rows.columnInt64(0), rows.columnText(6), storedIdentity(rows, 1)});
    }
    return entries;
}

void TDigestCache::drop(const std::vector<TStoredEntry>& stale) {
    const std::lock_guard lock(FMutex);
    if (usable()) {
        dropLocked(stale);
    }
}

void TDigestCache::PruneInBackground() {
    PruneInBackground(TPruning{});
}

void TDigestCache::PruneInBackground(TPruning pruning) {
    const std::lock_guard lock(FMutex);
    if (!usable() || (FPruneState && FPruneState->Running)) {
        return;
    }
    std::weak_ptr<TDigestCache> self = weak_from_this();
    if (self.expired()) {
        return;
    }
    pruning.SliceSize = std::max<std::size_t>(pruning.SliceSize, 1);
    auto state = std::make_shared<TPruneState>();
    state->Pruning = std::move(pruning);
    try {
        // Detached: nobody waits for a stat that hangs; the thread holds the cache only while
        // it reads or drops a slice.
        std::thread(&TDigestCache::prune, std::move(self), state).detach();
        FPruneState = std::move(state);
    } catch (const std::system_error&) {
        // No thread: the entries are still dropped when looked up.
    }
}

void TDigestCache::StopPruning() {
    const std::lock_guard lock(FMutex);
    if (FPruneState) {
        FPruneState->Stop = true;
    }
}

bool TDigestCache::Pruning() const {
    const std::lock_guard lock(FMutex);
    return FPruneState && FPruneState->Running;
}

void TDigestCache::prune(std::weak_ptr<TDigestCache> cache, std::shared_ptr<TPruneState> state) {
    try {
        std::int64_t after = 0;
        while (!state->Stop) {
            std::vector<TStoredEntry> entries;
            if (const auto owner = cache.lock()) {
                entries = owner->slice(after, state->Pruning.SliceSize);
            }
            if (entries.empty()) {
                break;
            }
            after = entries.back().Row;
            // Without the cache: its lock stays free and it can be destroyed meanwhile.
            std::vector<TStoredEntry> stale;
            for (TStoredEntry& entry : entries) {
                if (state->Stop) {
                    break;
                }
                const std::optional<TFileIdentity> now = state->Pruning.Examine(entry.Path);
                if (!now || !(*now == entry.Identity)) {
                    stale.push_back(std::move(entry));
                }
            }
            // After a stop nothing more is written: the program may be ending.
            if (state->Stop) {
                break;
            }
            if (const auto owner = cache.lock()) {
                owner->drop(stale);
            } else {
                break;
            }
        }
    } catch (const ESqliteError&) {
        // A cache that cannot be read or written now is left as it is; lookups still prune.
    }
    state->Running = false;
}

void SetDigestCache(std::shared_ptr<TDigestCache> cache) {
    const std::lock_guard lock(currentCacheMutex());
    currentCache() = std::move(cache);
}

std::shared_ptr<TDigestCache> DigestCache() {
    const std::lock_guard lock(currentCacheMutex());
    return currentCache();
}
