/*
 * Keeps every setting as text in an ini file through QSettings, each value under the key
 * "section/name". The typed reads parse that text and fall back to the default, and the typed
 * writes format their value as text, so numbers, flags and floats share one stored form. Flush
 * pushes pending changes to the file and reports whether it could be written.
 */
#include "settings_store_un.h"

#include <QDir>

namespace {

// Used by WriteFloat: 0.1 is written as "0.1", not as a longer binary expansion.
constexpr int kFloatDigits = 15;

}  // namespace

QString TSettingsStore::DefaultIniFile() {
    return QDir::home().filePath(QStringLiteral(".ptbatch"));
}

TSettingsStore::TSettingsStore(const QString& iniFile)
    : IniFile(iniFile), FSettings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

TSettingsStore::~TSettingsStore() = default;

// QSettings treats '/' as a group separator, so section "Main" and name "Width" land in [Main] as
// Width.
QString TSettingsStore::key(const QString& section, const QString& name) {
    return section + QLatin1Char('/') + name;
}

QString TSettingsStore::ReadString(const QString& section, const QString& name,
                                   const QString& def) const {
    const QVariant value = FSettings->value(key(section, name));
    return value.isValid() ? value.toString() : def;
}

std::int32_t TSettingsStore::ReadInteger(const QString& section, const QString& name,
                                         std::int32_t def) const {
    bool ok = false;
    // Spaces around the text are dropped, so " 42 " reads as 42; a missing value, "" or "4.5"
    // fails and gives def.
    const int value = ReadString(section, name, QString()).trimmed().toInt(&ok);
    return ok ? value : def;
}

bool TSettingsStore::ReadBool(const QString& section, const QString& name, bool def) const {
    bool ok = false;
    const int value = ReadString(section, name, QString()).trimmed().toInt(&ok);
    // Any whole number other than 0 counts as true, so "2" reads as true.
    return ok ? value != 0 : def;
}

double TSettingsStore::ReadFloat(const QString& section, const QString& name, double def) const {
    // Only a missing value gives def; a stored empty or non-numeric text throws.
    if (!ValueExists(section, name)) {
        return def;
    }
    const QString text = ReadString(section, name, QString());
    QString plain = text.trimmed();
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
    return value;
}

void TSettingsStore::WriteString(const QString& section, const QString& name,
                                 const QString& value) {
    FSettings->setValue(key(section, name), value);
}

void TSettingsStore::WriteInteger(const QString& section, const QString& name, std::int32_t value) {
    WriteString(section, name, QString::number(value));
}

void TSettingsStore::WriteBool(const QString& section, const QString& name, bool value) {
    WriteString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSettingsStore::WriteFloat(const QString& section, const QString& name, double value) {
    WriteString(section, name, QString::number(value, 'g', kFloatDigits));
}

bool TSettingsStore::SectionExists(const QString& section) const {
    FSettings->beginGroup(section);
    // allKeys inside the group includes keys of nested groups, so a section that holds only
    // subsections still counts as existing.
    const bool exists = !FSettings->allKeys().isEmpty();
    FSettings->endGroup();
    return exists;
}

bool TSettingsStore::ValueExists(const QString& section, const QString& name) const {
    return FSettings->contains(key(section, name));
}

QStringList TSettingsStore::Subsections(const QString& section) const {
    FSettings->beginGroup(section);
    const QStringList groups = FSettings->childGroups();
    FSettings->endGroup();
    return groups;
}

bool TSettingsStore::Flush() {
    FSettings->sync();
    return FSettings->status() == QSettings::NoError;
}
