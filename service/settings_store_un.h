#pragma once

#include "message_error.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// A stored number that is not a number.
class EConvertError : public EMessageError {
  public:
    using EMessageError::EMessageError;
};

// The per-user settings: sections of named values, every value kept as text, in the ini file
// IniFile ("$HOME/.ptbatch"). Read* answer the default for a missing section or value.
class TSettingsStore {
  public:
    // The program's own file in the user's home folder.
    static QString DefaultIniFile();

    explicit TSettingsStore(const QString& iniFile = DefaultIniFile());
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // The root the values live under (a registry key where there is one); kept for the record.
    const QString RegPath = QStringLiteral("Software\\Pictarra\\Zevev Ududuvi");
    const QString IniFile;
    // The owner window's property entries, "Control.Property", in the order they are loaded.
    QStringList Props;

    QString ReadString(const QString& section, const QString& name, const QString& def) const;
    // Text that is not a whole number keeps the default.
    std::int32_t ReadInteger(const QString& section, const QString& name, std::int32_t def) const;
    // "1" is true, "0" false; text that is not a whole number keeps the default.
    bool ReadBool(const QString& section, const QString& name, bool def) const;
    // "." or "," as the decimal separator; text that is not a number throws EConvertError.
    double ReadFloat(const QString& section, const QString& name, double def) const;

    void WriteString(const QString& section, const QString& name, const QString& value);
    void WriteInteger(const QString& section, const QString& name, std::int32_t value);
    void WriteBool(const QString& section, const QString& name, bool value);
    // Up to 15 significant digits, always with "." so that any locale reads it back.
    void WriteFloat(const QString& section, const QString& name, double value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& name) const;
    // The subsections of a section ("Toolbars" has one per toolbar).
    QStringList Subsections(const QString& section) const;
    // Writes what is pending to the file; false when the file cannot be written.
    bool Flush();

  private:
    static QString key(const QString& section, const QString& name);
    std::unique_ptr<QSettings> FSettings;
};
