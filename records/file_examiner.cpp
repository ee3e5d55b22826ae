#include "file_examiner.h"

#include <algorithm>
#include <utility>

namespace {

// Waits until `value` is no longer `seen`. A waker calls wake() after changing the value:
// it wakes the waiter only when there is one, since each wake is a system call.
void waitWhile(std::atomic<std::size_t>& value, std::size_t seen, std::atomic<bool>& waiting) {
    waiting.store(true);
    // Read again once the waker can see that somebody waits.
    if (value.load() == seen) {
        value.wait(seen);
    }
    waiting.store(false);
}

void wake(std::atomic<std::size_t>& value, const std::atomic<bool>& waiting) {
    if (waiting.load()) {
        value.notify_one();
    }
}

}  // namespace

TFileExaminer::TFileExaminer(QStringList fileNames)
    : FNames(std::move(fileNames)), FIdentities(static_cast<std::size_t>(FNames.size())) {
    FThread = std::thread([this] { run(); });
}

TFileExaminer::~TFileExaminer() {
    FStop = true;
    // Wakes the thread if it waits for the caller to catch up.
    FTaken.fetch_add(1);
    FTaken.notify_one();
    FThread.join();
}

void TFileExaminer::run() {
    for (std::size_t at = 0; at < FIdentities.size(); ++at) {
        if (at >= FTaken.load() + Ahead) {
            // On again once the caller took most of what lies ready, not at every file: each
            // wake is a system call.
            const std::size_t resumeAt = at - Ahead / 4;
            FResumeAt.store(resumeAt);
            for (std::size_t taken = FTaken.load(); taken < resumeAt; taken = FTaken.load()) {
                if (FStop) {
                    return;
                }
                waitWhile(FTaken, taken, FExaminerWaits);
            }
        }
        if (FStop) {
            return;
        }
        FIdentities[at] = TFileIdentity::Of(FNames[static_cast<qsizetype>(at)]);
        FExamined.store(at + 1);
        wake(FExamined, FCallerWaits);
    }
}

std::optional<std::optional<TFileIdentity>> TFileExaminer::Take(const QString& fileName) {
    // Files passed over were taken out of the selection meanwhile; not far, or a file that
    // is not expected at all would cost a look through every name.
    const std::size_t from = FTaken.load();
    const std::size_t end = std::min(FIdentities.size(), from + 2 * Ahead);
    std::size_t at = from;
    while (at < end && FNames[static_cast<qsizetype>(at)] != fileName) {
        ++at;
    }
    if (at == end) {
        return std::nullopt;
    }
    // The files passed over are done with: a thread that waits for the caller to catch up
    // must go on to this one.
    if (at > from) {
        release(at);
    }
    for (std::size_t examined = FExamined.load(); examined <= at; examined = FExamined.load()) {
        waitWhile(FExamined, examined, FCallerWaits);
    }
    std::optional<TFileIdentity> identity = FIdentities[at];
    release(at + 1);
    return identity;
}

void TFileExaminer::release(std::size_t taken) {
    FTaken.store(taken);
    if (taken >= FResumeAt.load()) {
        wake(FTaken, FExaminerWaits);
    }
}
