// The program's entry: one instance per user, one main window.

#include "app_texts.h"
#include "application.h"
#include "desktop_services.h"
#include "error_report_un.h"
#include "main_un.h"
#include "message_boxes.h"
#include "misc_fn_un.h"
#include "single_instance.h"

#include "digest_cache.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// Points the program at another Pictarra service than the build's, such as the local one.
constexpr char kServiceAddressVariable[] = "PTBATCH_SERVICE_ADDRESS";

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

    TSingleInstance instance(kMainWindowTitle,
                             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (instance.NotifyRunningInstance()) {
        return 0;
    }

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

    TQtMessageBoxes boxes;
    TQtDesktopServices desktop;
    TPTZevevUduduviMainForm form(TMainFormEnvironment{boxes, desktop, makeUploader});
    if (!form.FormCreate()) {
        return 1;
    }
    app.OnUnhandledError = [&form](const std::exception& error) {
        form.MadExceptionHandlerException(error);
    };
    instance.Listen([&form] { form.WMShowInstance(); });
    form.show();
    form.activateWindow();
    TDialogErrorReporter crashReporter;
    OfferCrashReports(crashReports, &form, boxes, crashReporter);
    return app.exec();
}
