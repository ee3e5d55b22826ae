// The client update check of the upload engine, and the helpers it is made of.

#include "update_check_un.h"

#include "FileVers.h"
#include "ole_date.h"
#include "pictarra_types.h"
#include "pt_uploader_un.h"
#include "settings_store_un.h"

#include <QDesktopServices>
#include <QLocale>
#include <QRegularExpression>

#include <array>

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Two-digit years below this are in the 2000s, the others in the 1900s.
constexpr int kFirstTwoDigitYearOf1900s = 80;

// 1 to 12 for a month name whose first three letters are an English month's; 0 otherwise.
int monthNumber(const QString& name) {
    const QString start = name.left(3).toLower();
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (start == QLatin1String(kMonthNames[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

int yearOf(const QString& digits) {
    const int year = digits.toInt();
    if (digits.size() != 2) {
        return year;
    }
    return year < kFirstTwoDigitYearOf1900s ? 2000 + year : 1900 + year;
}

QString longDateText(const QString& releaseDate) {
    const std::optional<QDateTime> date = ReadInternetDate(releaseDate);
    return date ? QLocale().toString(date->date(), QLocale::LongFormat) : QString();
}

}  // namespace

std::optional<QDateTime> ReadInternetDate(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(?:(?:mon|tue|wed|thu|fri|sat|sun)[a-z]*\.?\s*,?\s*)?)"
                       R"((?:(\d{1,2})[\s-]+([a-z]+)\.?|([a-z]+)\.?[\s-]+(\d{1,2}))\s*,?[\s-]+)"
                       R"((\d{2,4})(?!\d))"
                       R"((?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?(?!\d))?)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const bool dayFirst = match.capturedLength(1) > 0;
    const int day = match.captured(dayFirst ? 1 : 4).toInt();
    const int month = monthNumber(match.captured(dayFirst ? 2 : 3));
    const QDate date(yearOf(match.captured(5)), month, day);
    QTime time(0, 0);
    if (match.capturedLength(6) > 0) {
        time =
            QTime(match.captured(6).toInt(), match.captured(7).toInt(), match.captured(8).toInt());
    }
    if (month == 0 || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time);
}

QStringList NewVersionDescription(const clientVersionUpdateResponse& update) {
    QStringList lines;
    if (update.critical_update) {
        lines << QStringLiteral("CRITICAL UPDATE") << QString();
    }
    QString versionLine = QStringLiteral("Version ") + update.new_version_number;
    if (!update.release_date.isEmpty()) {
        // A date that cannot be read is left out rather than shown as 30 December 1899.
        const QString date = longDateText(update.release_date);
        if (!date.isEmpty()) {
            versionLine += QStringLiteral(", release date: ") + date;
        }
    }
    lines << versionLine << QString();
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    lines << update.new_features_description_long.split(lineBreak);
    return lines;
}

QString PrepareDownloadUrl(const QString& downloadUrl) {
    QString url = downloadUrl;
    // "https://" counts too: a secure address from the service must not become
    // "http://https://...", which no browser can open.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")) &&
        !url.startsWith(QLatin1String("ftp://"))) {
        url.prepend(QLatin1String("http://"));
    }
    static const QRegularExpression unwanted(QStringLiteral(R"([\s"'])"));
    url.remove(unwanted);
    return url;
}

bool IsBrowsableUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void OpenInWebBrowser(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

QString TPTUploader::GetClientVersion() {
    try {
        TFileVersion version;
        version.ReadVersionInfo(ClientExecutable);
        return FileVersionText(version);
    } catch (const std::exception&) {
        // A program without a readable version cannot say whether it is out of date.
        return {};
    }
}

bool TPTUploader::IsReminderDue() {
    if (SettingsStore == nullptr) {
        return true;
    }
    const double reminderDate = SettingsStore->ReadFloat(UpdateCheckSettings::Section,
                                                         UpdateCheckSettings::ReminderDate, 0);
    return ToOleDate(QDateTime::currentDateTime()) > reminderDate;
}

void TPTUploader::SetReminderDelay(int days) {
    if (SettingsStore == nullptr) {
        return;
    }
    SettingsStore->WriteFloat(UpdateCheckSettings::Section, UpdateCheckSettings::ReminderDate,
                              ToOleDate(QDateTime::currentDateTime()) + days);
    flushSettings();
}

bool TPTUploader::IsReminderEnabledFor(const QString& version) {
    if (SettingsStore == nullptr) {
        return true;
    }
    return version != SettingsStore->ReadString(UpdateCheckSettings::Section,
                                                UpdateCheckSettings::DisabledVersion, QString());
}

void TPTUploader::SetDisabledReminderVersion(const QString& version) {
    if (SettingsStore == nullptr) {
        return;
    }
    SettingsStore->WriteString(UpdateCheckSettings::Section, UpdateCheckSettings::DisabledVersion,
                               version);
    flushSettings();
}

void TPTUploader::flushSettings() {
    // The reminders are kept at once, not only when the window saves its settings at exit.
    if (!SettingsStore->Flush()) {
        throw EPTException(QStringLiteral("The settings could not be written to ") +
                           SettingsStore->IniFile);
    }
}

void TPTUploader::CheckClientUpdate() {
    const QString version = GetClientVersion();
    if (version.isEmpty()) {
        return;
    }
    try {
        Log(UpdateCheckMessages::Checking);
        const std::optional<clientVersionUpdateResponse> update =
            Port->isClientUpdateAvailable(SessionId, version);
        if (!update || !update->update_available ||
            !IsReminderEnabledFor(update->new_version_number)) {
            return;
        }
        Log(UpdateCheckMessages::Found + update->new_version_number);
        offerUpdate(*update);
    } catch (...) {
        // Whatever fails here, the session start goes on: the check is only an offer.
    }
}

void TPTUploader::offerUpdate(const clientVersionUpdateResponse& update) {
    // Without a dialog there is nobody to ask.
    std::unique_ptr<TNewVersionDialog> dialog =
        CreateNewVersionDialog ? CreateNewVersionDialog() : nullptr;
    if (!dialog) {
        return;
    }
    dialog->SetNewFeatures(NewVersionDescription(update));
    if (dialog->ShowModal()) {
        openDownload(PrepareDownloadUrl(update.download_url));
    } else if (dialog->RemindAgain()) {
        SetReminderDelay(dialog->RemindDays());
    } else {
        SetDisabledReminderVersion(update.new_version_number);
    }
    // The dialog's own events (its closing) run before it goes away with its saved choices.
    if (ProcessPendingEvents) {
        ProcessPendingEvents();
    }
}

void TPTUploader::openDownload(const QString& url) {
    const QUrl address(url);
    if (!IsBrowsableUrl(address)) {
        Log(UpdateCheckMessages::DownloadNotOpened.arg(url));
        return;
    }
    Log(UpdateCheckMessages::StartingDownload + url);
    if (OpenUrl) {
        OpenUrl(address);
    }
}
