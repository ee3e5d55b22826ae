#include "digest_cache.h"

#include "sqlite_db.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <time.h>

#include <vector>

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
const QString kFind = QStringLiteral(
    "SELECT size, modified_ns, changed_ns, hash FROM digests"
    " WHERE device = ?1 AND inode = ?2 AND path = ?3");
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

}  // namespace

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
    FFind.reset();
    FRemember.reset();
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
        prune();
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
    if (format == kFormat) {
        return;
    }
    FDatabase->exec(QStringLiteral("BEGIN IMMEDIATE; DROP TABLE IF EXISTS digests; ") + kSchema +
                    QStringLiteral("; PRAGMA user_version = %1; COMMIT").arg(kFormat));
}

void TDigestCache::disable() {
    FFind.reset();
    FRemember.reset();
    FDatabase.reset();
}

bool TDigestCache::Usable() const {
    const std::lock_guard lock(FMutex);
    return usable();
}

bool TDigestCache::usable() const {
    return FDatabase != nullptr && FFind != nullptr && FRemember != nullptr;
}

std::optional<QString> TDigestCache::Find(const QString& fileName, const TFileIdentity& identity) {
    const std::lock_guard lock(FMutex);
    if (!usable()) {
        return std::nullopt;
    }
    try {
        FFind->reset();
        FFind->bind(1, asStored(identity.Device));
        FFind->bind(2, asStored(identity.Inode));
        FFind->bind(3, fileName);
        std::optional<QString> found;
        if (FFind->step() && FFind->columnInt64(0) == identity.Size &&
            FFind->columnInt64(1) == identity.ModifiedNs &&
            FFind->columnInt64(2) == identity.ChangedNs) {
            found = FFind->columnText(3);
        }
        FFind->reset();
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

void TDigestCache::Prune() {
    const std::lock_guard lock(FMutex);
    try {
        prune();
    } catch (const ESqliteError&) {
        disable();
    }
}

void TDigestCache::prune() {
    if (!FDatabase) {
        return;
    }
    struct TEntry {
        std::int64_t device;
        std::int64_t inode;
        QString path;
        TFileIdentity identity;
    };
    std::vector<TEntry> stale;
    SqliteStatement all(FDatabase->handle(),
                        QStringLiteral("SELECT device, inode, size, modified_ns, changed_ns, path "
                                       "FROM digests"));
    while (all.step()) {
        TFileIdentity stored;
        stored.Device = static_cast<std::uint64_t>(all.columnInt64(0));
        stored.Inode = static_cast<std::uint64_t>(all.columnInt64(1));
        stored.Size = all.columnInt64(2);
        stored.ModifiedNs = all.columnInt64(3);
        stored.ChangedNs = all.columnInt64(4);
        const QString path = all.columnText(5);
        const std::optional<TFileIdentity> now = TFileIdentity::Of(path);
        if (!now || !(*now == stored)) {
            stale.push_back({all.columnInt64(0), all.columnInt64(1), path, stored});
        }
    }
    if (stale.empty()) {
        return;
    }
    SqliteStatement drop(FDatabase->handle(),
                         QStringLiteral("DELETE FROM digests WHERE device = ?1 AND inode = ?2"));
    FDatabase->exec(QStringLiteral("BEGIN"));
    for (const TEntry& entry : stale) {
        drop.bind(1, entry.device);
        drop.bind(2, entry.inode);
        drop.step();
        drop.reset();
    }
    FDatabase->exec(QStringLiteral("COMMIT"));
}

void SetDigestCache(std::shared_ptr<TDigestCache> cache) {
    const std::lock_guard lock(currentCacheMutex());
    currentCache() = std::move(cache);
}

std::shared_ptr<TDigestCache> DigestCache() {
    const std::lock_guard lock(currentCacheMutex());
    return currentCache();
}
