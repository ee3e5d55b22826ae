#include "file_examiner.h"

#include <algorithm>
#include <utility>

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
            // On again once the caller took most of what lies ready, not at every file: waking
            // a waiting thread is a system call.
            const std::size_t resumeAt = at - Ahead / 4;
            FResumeAt.store(resumeAt);
            for (std::size_t taken = FTaken.load(); taken < resumeAt; taken = FTaken.load()) {
                if (FStop) {
                    return;
                }
                FTaken.wait(taken);
            }
        }
        if (FStop) {
            return;
        }
        FIdentities[at] = TFileIdentity::Of(FNames[static_cast<qsizetype>(at)]);
        FExamined.store(at + 1);
        // Only a caller that waits is woken: notify makes no system call otherwise.
        FExamined.notify_one();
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
        FExamined.wait(examined);
    }
    std::optional<TFileIdentity> identity = FIdentities[at];
    release(at + 1);
    return identity;
}

void TFileExaminer::release(std::size_t taken) {
    FTaken.store(taken);
    if (taken >= FResumeAt.load()) {
        FTaken.notify_one();
    }
}
