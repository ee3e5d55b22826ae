#pragma once

#include "digest_cache.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QThread;

// Content hashes of files that are about to become records, computed ahead of need by worker
// threads, one per core, while the thread that made the pool still makes the records one by
// one and in order. While the pool lives, ContentHash on that thread takes a hash from it
// instead of reading the file again: a hash in hand is waited for, one no worker has reached
// yet is left to the caller. A hash is handed out only while its file is still as it was when
// it was read, so the records come out exactly as without the pool.
class TDigestPool {
  public:
    // Worker threads to start at the first submitted file: one per core by default; with 0
    // (or on a single core) nothing is hashed ahead and the pool hands out nothing.
    explicit TDigestPool(int workers = DefaultWorkers());
    // Stops the workers and waits for them.
    ~TDigestPool();
    TDigestPool(const TDigestPool&) = delete;
    TDigestPool& operator=(const TDigestPool&) = delete;

    static int DefaultWorkers();
    // The pool made last on the calling thread and still alive, if any.
    static TDigestPool* Current();
    // Worker threads started and not yet waited for, of every pool in the process.
    static int RunningWorkers();
    // Hashes handed out by every pool in the process so far.
    static std::uint64_t HandedOut();

    int Workers() const { return FWorkerCount; }
    // Queues the files (in this order) for hashing; a file queued before is not queued again.
    void Submit(const QString& fileName);
    void Submit(const QStringList& fileNames);
    // The hash of a submitted file as it is now. Nothing when the file was not submitted, no
    // worker has started on it (it is then dropped from the queue: the caller reads it), it
    // could not be hashed whole, its identity does not vouch for it (see TIdentifiedHash), it
    // changed since, or the pool was stopped before its hash was done.
    std::optional<TIdentifiedHash> Take(const QString& fileName);
    // Waits until the workers have finished every file submitted so far.
    void WaitForAll();
    // Drops every file not started and ends the hashing in hand within a few milliseconds;
    // returns once every worker has ended. Nothing is hashed after this.
    void Stop();

  private:
    enum class TState { Queued, Hashing, Done, Failed };
    struct TEntry {
        TState State = TState::Queued;
        TIdentifiedHash Result;
    };

    void startWorkers();
    void work();

    const int FWorkerCount;
    TDigestPool* const FOuter;
    std::mutex FMutex;
    std::condition_variable FQueued;
    std::condition_variable FFinished;
    std::deque<QString> FQueue;
    std::unordered_map<QString, TEntry> FEntries;
    int FHashing = 0;
    std::atomic<bool> FStop{false};
    std::vector<std::unique_ptr<QThread>> FThreads;
};
