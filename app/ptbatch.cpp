// The program's entry: one instance per user, one main window.

#include "app_texts.h"
#include "application.h"
#include "desktop_services.h"
#include "end_signals.h"
#include "error_report_un.h"
#include "main_un.h"
#include "message_boxes.h"
#include "misc_fn_un.h"
#include "single_instance.h"

#include "digest_cache.h"
#include "embedded_metadata.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

namespace {

// Points the program at another Pictarra service than the build's, such as the local one.
constexpr char kServiceAddressVariable[] = "PTBATCH_SERVICE_ADDRESS";
// How long a later start tries to reach the running copy before it ends all the same.
constexpr int kStartingInstanceWaitMs = 5000;

std::unique_ptr<TPTUploader> makeUploader() {
    const QString address = qEnvironmentVariable(kServiceAddressVariable);
    if (address.isEmpty()) {
        return std::make_unique<TPTUploader>();
    }
    return std::make_unique<TPTUploader>(GetPictarraPort(false, address));
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pictarra"));
    QCoreApplication::setApplicationName(QStringLiteral("ptbatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PTBATCH_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("ptbatch"));

    // Before anything else: a second copy would share the program's files with the first.
    TSingleInstance instance(kMainWindowTitle,
                             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (!instance.TakeLock()) {
        // The running copy may still be starting up and not listen yet.
        instance.NotifyRunningInstance(kStartingInstanceWaitMs);
        return 0;
    }
    // Listening at once lets a later start end at once; the window is shown when it is ready.
    TPTZevevUduduviMainForm* shownForm = nullptr;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&shownForm] { shownForm = nullptr; });
    instance.Listen([&shownForm] {
        if (shownForm != nullptr) {
            shownForm->WMShowInstance();
        }
    });

    // A logout, a shutdown or Ctrl+C ends the program as closing its window does. Until the
    // window is there, and after it went, only the event loops end, a box's too.
    TEndSignals endSignals;
    // Remembered: the main loop, started later, would not know of an exit asked for before it.
    bool endRequested = false;
    const auto endLoops = [&endRequested](int) {
        endRequested = true;
        QCoreApplication::exit(0);
    };
    endSignals.OnEndRequested = endLoops;

    SetAppFolder(
        ResolveAppFolder(QCoreApplication::applicationDirPath(),
                         QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));

    // A picture is read again only when it changed since its hash was last taken.
    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(cacheFolder);
    SetDigestCache(std::make_shared<TDigestCache>(cacheFolder + QStringLiteral("/digests.db")));

    // A crash leaves its dump for the next start to turn into a report and offer.
    const QString crashDump = AppFolderFileName(QStringLiteral("crash-report.dump"));
    const QStringList crashReports = CollectCrashReports(crashDump);
    InstallCrashHandlers(crashDump);

    // Here, before any picture is read: the metadata library's XMP parser cannot be set up
    // from two threads at once. Shut down after the window is gone.
    InitialiseMetadataReader();
    const auto finishMetadataReader = qScopeGuard(&FinishMetadataReader);

    TQtMessageBoxes boxes;
    TQtDesktopServices desktop;
    TPTZevevUduduviMainForm form(TMainFormEnvironment{boxes, desktop, makeUploader});
    if (!form.FormCreate()) {
        return 1;
    }
    // Ended while the window was made (a keyring that did not answer): it saves what it has
    // as it goes.
    if (endRequested) {
        return 0;
    }
    app.OnUnhandledError = [&form](const std::exception& error) {
        form.MadExceptionHandlerException(error);
    };
    endSignals.OnEndRequested = [&form, &endRequested](int) {
        endRequested = true;
        form.EndWithoutQuestions();
    };
    shownForm = &form;
    form.show();
    form.activateWindow();
    // Entries of pictures gone since are dropped once the window is up, without holding it.
    DigestCache()->PruneInBackground();
    TDialogErrorReporter crashReporter;
    OfferCrashReports(crashReports, &form, boxes, crashReporter);
    // An end asked for while a crash report was offered: the main loop would not see it.
    const int exitCode = endRequested ? 0 : app.exec();
    endSignals.OnEndRequested = endLoops;
    return exitCode;
}
