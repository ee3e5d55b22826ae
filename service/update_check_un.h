#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct clientVersionUpdateResponse;

// The new-version dialog as the client update check sees it. The check creates one for every
// showing and destroys it at the end; the dialog saves the choices it remembers then.
class TNewVersionDialog {
  public:
    virtual ~TNewVersionDialog() = default;
    // The lines that describe the update.
    virtual void SetNewFeatures(const QStringList& lines) = 0;
    // Shows the dialog modally; true when it closed with "Download now".
    virtual bool ShowModal() = 0;
    // "Remind me again in" and its number of days, as the user left them.
    virtual bool RemindAgain() const = 0;
    virtual int RemindDays() const = 0;
};

// Where the update reminders live in the settings store.
namespace UpdateCheckSettings {
inline const QString Section = QStringLiteral("Options");
// Days since 30 December 1899: no check until the current time is later.
inline const QString ReminderDate = QStringLiteral("NewVersionReminderDate");
// A version number, as the service sent it, for which no dialog is shown.
inline const QString DisabledVersion = QStringLiteral("DisableReminderForVersion");
}  // namespace UpdateCheckSettings

// Lines the update check logs.
namespace UpdateCheckMessages {
inline const QString Checking = QStringLiteral("Checking for new client software version");
inline const QString Found = QStringLiteral("Found new client software version: ");
inline const QString StartingDownload = QStringLiteral("Starting new version download from ");
// %1: the address, which is not handed to the web browser.
inline const QString DownloadNotOpened = QStringLiteral(
    "Not opening new version download from %1: only http and https addresses are opened");
}  // namespace UpdateCheckMessages

// An Internet date as e-mail and HTTP headers write it ("Tue, 15 Nov 1994 08:12:31 GMT",
// "15-Nov-94", "Nov 15 1994"): an optional day name, day and month name in either order, the
// year (two digits: below 80 in the 2000s) and an optional time; the rest, such as a time
// zone, is ignored and the time is taken as it stands. Nothing when the text is no such date.
std::optional<QDateTime> ReadInternetDate(const QString& text);

// What the new-version dialog says about an update, line by line.
QStringList NewVersionDescription(const clientVersionUpdateResponse& update);

// The download address as the update check uses it: "http://" put in front unless it starts
// with "http://" or "ftp://" (letter case included), then every blank and quote removed.
QString PrepareDownloadUrl(const QString& downloadUrl);

// Only these addresses are handed to the web browser: valid, with a host, http or https.
bool IsBrowsableUrl(const QUrl& url);

// Opens the address in the user's web browser through the desktop, never a command line.
void OpenInWebBrowser(const QUrl& url);
