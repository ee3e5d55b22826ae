#include "password_vault.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

const QString kService = QStringLiteral("Pictarra Zevev Ududuvi");
const QString kEntry = QStringLiteral("Options/Password");

// What a keyring job ended with, shared with the job, which may end after we stopped waiting.
struct TOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Runs the job with the event loop until it ends or the time is up. The job deletes itself
// when it ends, also after a give-up, so nothing waits on it at exit.
std::shared_ptr<TOutcome> runJob(QKeychain::Job* job, int timeoutMs) {
    auto outcome = std::make_shared<TOutcome>();
    job->setAutoDelete(true);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, waiting](QKeychain::Job* done) {
        outcome->finished = true;
        outcome->error = done->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
            outcome->text = read->textData();
        }
        if (waiting) {
            waiting->quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return outcome;
}

bool sessionBusKnown() {
    // Without a session bus, a keyring library may try to start one and wait on it.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

TKeychainVault::TKeychainVault(int timeoutMs) : FTimeoutMs(timeoutMs) {}

std::optional<QString> TKeychainVault::Read() {
    if (FGaveUp || !sessionBusKnown()) {
        FGaveUp = true;
        return std::nullopt;
    }
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(kEntry);
    const auto outcome = runJob(job, FTimeoutMs);
    if (!outcome->finished) {
        FGaveUp = true;
        return std::nullopt;
    }
    if (outcome->error == QKeychain::NoError) {
        return outcome->text;
    }
    if (outcome->error == QKeychain::EntryNotFound) {
        return QString();
    }
    FGaveUp = true;
    return std::nullopt;
}

bool TKeychainVault::Write(const QString& password) {
    if (FGaveUp || !sessionBusKnown()) {
        FGaveUp = true;
        return false;
    }
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(kEntry);
    job->setTextData(password);
    const auto outcome = runJob(job, FTimeoutMs);
    if (!outcome->finished || outcome->error != QKeychain::NoError) {
        FGaveUp = true;
        return false;
    }
    return true;
}

bool TKeychainVault::Clear() {
    if (FGaveUp || !sessionBusKnown()) {
        FGaveUp = true;
        return false;
    }
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(kEntry);
    const auto outcome = runJob(job, FTimeoutMs);
    if (!outcome->finished ||
        (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound)) {
        FGaveUp = true;
        return false;
    }
    return true;
}
