#pragma once

#include "digest_cache.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

// Examines files (TFileIdentity::Of) on a thread of its own, a little ahead of the one that
// needs them, in the order it will ask for them. Saving thousands of pictures looks at each
// file first, and on a network share each look waits for the server: these waits then overlap
// the saving instead of adding to it. The thread stays at most `Ahead` files in front, so an
// identity is never much older than one examined at the moment it is used.
class TFileExaminer {
  public:
    static constexpr std::size_t Ahead = 128;

    explicit TFileExaminer(QStringList fileNames);
    ~TFileExaminer();
    TFileExaminer(const TFileExaminer&) = delete;
    TFileExaminer& operator=(const TFileExaminer&) = delete;

    // The identity of this file, when it is among the next files expected: those expected
    // before it are passed over. Nothing when it is not, and the caller examines it itself.
    // Waits for the thread when it has not got there yet.
    std::optional<std::optional<TFileIdentity>> Take(const QString& fileName);

  private:
    void run();
    // The caller is done with the files before `taken`.
    void release(std::size_t taken);

    const QStringList FNames;
    std::vector<std::optional<TFileIdentity>> FIdentities;
    std::atomic<std::size_t> FExamined{0};  // identities ready, from the first
    std::atomic<std::size_t> FTaken{0};     // files the caller is done with, from the first
    std::atomic<bool> FStop{false};
    std::atomic<std::size_t> FResumeAt{0};  // when FTaken gets here, the thread goes on
    std::thread FThread;
};
