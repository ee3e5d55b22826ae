#include "digest_pool.h"

#include <QThread>

namespace {

thread_local TDigestPool* tCurrentPool = nullptr;
std::atomic<int> gRunningWorkers{0};
std::atomic<std::uint64_t> gHandedOut{0};

}  // namespace

TDigestPool::TDigestPool(int workers) : FWorkerCount(std::max(workers, 0)), FOuter(tCurrentPool) {
    tCurrentPool = this;
}

TDigestPool::~TDigestPool() {
    Stop();
    // Pools end in the reverse order of their making on one thread (each add's pool lives in
    // its frame); any other order would leave ContentHash asking a pool that is gone.
    Q_ASSERT(tCurrentPool == this);
    tCurrentPool = FOuter;
}

int TDigestPool::DefaultWorkers() {
    const int cores = QThread::idealThreadCount();
    // Hashing ahead on one core would only take turns with the thread making the records.
    return cores > 1 ? cores : 0;
}

TDigestPool* TDigestPool::Current() {
    return tCurrentPool;
}

std::uint64_t TDigestPool::HandedOut() {
    return gHandedOut.load(std::memory_order_relaxed);
}

int TDigestPool::RunningWorkers() {
    return gRunningWorkers.load();
}

void TDigestPool::Submit(const QString& fileName) {
    Submit(QStringList{fileName});
}

void TDigestPool::Submit(const QStringList& fileNames) {
    if (FWorkerCount == 0 || FStop.load()) {
        return;
    }
    {
        const std::lock_guard lock(FMutex);
        for (const QString& fileName : fileNames) {
            if (FEntries.try_emplace(fileName).second) {
                FQueue.push_back(fileName);
            }
        }
    }
    FQueued.notify_all();
    if (FThreads.empty()) {
        startWorkers();
    }
}

std::optional<TIdentifiedHash> TDigestPool::Take(const QString& fileName) {
    std::unique_lock lock(FMutex);
    const auto found = FEntries.find(fileName);
    if (found == FEntries.end()) {
        return std::nullopt;
    }
    TEntry& entry = found->second;
    if (entry.State == TState::Queued) {
        // The caller is as far as the workers: it reads this file itself rather than wait.
        entry.State = TState::Failed;
        return std::nullopt;
    }
    FFinished.wait(lock, [&entry] { return entry.State != TState::Hashing; });
    if (entry.State != TState::Done) {
        return std::nullopt;
    }
    const TIdentifiedHash result = entry.Result;
    lock.unlock();
    // The file may have been edited since it was read: then it is read again.
    if (!result.Identity || TFileIdentity::Of(fileName) != result.Identity) {
        return std::nullopt;
    }
    gHandedOut.fetch_add(1, std::memory_order_relaxed);
    return result;
}

void TDigestPool::WaitForAll() {
    std::unique_lock lock(FMutex);
    FFinished.wait(lock, [this] { return FQueue.empty() && FHashing == 0; });
}

void TDigestPool::Stop() {
    {
        const std::lock_guard lock(FMutex);
        FStop.store(true);
        FQueue.clear();
    }
    FQueued.notify_all();
    FFinished.notify_all();
    for (const std::unique_ptr<QThread>& thread : FThreads) {
        thread->wait();
        --gRunningWorkers;
    }
    FThreads.clear();
    // A file a worker gave up on when stopped is no longer waited for.
    const std::lock_guard lock(FMutex);
    for (auto& [name, entry] : FEntries) {
        if (entry.State == TState::Queued || entry.State == TState::Hashing) {
            entry.State = TState::Failed;
        }
    }
}

void TDigestPool::startWorkers() {
    for (int index = 0; index < FWorkerCount; ++index) {
        std::unique_ptr<QThread> thread(QThread::create([this] { work(); }));
        thread->setObjectName(QStringLiteral("digest worker %1").arg(index + 1));
        ++gRunningWorkers;
        thread->start();
        FThreads.push_back(std::move(thread));
    }
}

void TDigestPool::work() {
    std::unique_lock lock(FMutex);
    while (true) {
        FQueued.wait(lock, [this] { return FStop.load() || !FQueue.empty(); });
        if (FStop.load()) {
            return;
        }
        const QString fileName = FQueue.front();
        FQueue.pop_front();
        if (FQueue.empty()) {
            FFinished.notify_all();
        }
        TEntry& entry = FEntries[fileName];
        if (entry.State != TState::Queued) {
            continue;  // the caller took it over
        }
        entry.State = TState::Hashing;
        ++FHashing;
        lock.unlock();
        std::optional<TIdentifiedHash> result = CachedOrReadContentHash(fileName, FStop);
        lock.lock();
        // Entries are never erased while the pool lives, so the reference still holds.
        if (result && result->Identity) {
            entry.Result = std::move(*result);
            entry.State = TState::Done;
        } else {
            entry.State = TState::Failed;
        }
        --FHashing;
        FFinished.notify_all();
    }
}
