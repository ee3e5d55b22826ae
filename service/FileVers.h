#pragma once

#include "message_error.h"

#include <QFlags>
#include <QString>

#include <cstdint>

// The version record of an executable cannot be read.
class EGetVersionError : public EMessageError {
  public:
    using EMessageError::EMessageError;
};

// The file flags of a version record, by their bit.
enum class TFileFlag : std::uint32_t {
    Debug = 0x01,
    PreRelease = 0x02,
    Patched = 0x04,
    PrivateBuild = 0x08,
    InfoInferred = 0x10,
    SpecialBuild = 0x20,
};
Q_DECLARE_FLAGS(TFileFlags, TFileFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFileFlags)

// The version numbers and flags of an executable file, read from the version record that a
// program of this project carries in its own ELF section (version_record.h).
class TFileVersion {
  public:
    std::uint16_t FileBuild = 0;
    std::uint16_t FileRelease = 0;
    std::uint16_t FileMinor = 0;
    std::uint16_t FileMajor = 0;
    std::uint16_t ProductBuild = 0;
    std::uint16_t ProductRelease = 0;
    std::uint16_t ProductMinor = 0;
    std::uint16_t ProductMajor = 0;
    TFileFlags Flags;

    // Fills every member from the named file; throws EGetVersionError and leaves the members
    // as they were when the file has no readable record.
    void ReadVersionInfo(const QString& FileName);
};

namespace FileVersionMessages {
inline const QString NoVersionInfo = QStringLiteral("File contains no version information.");
inline const QString UnreadableVersionInfo =
    QStringLiteral("Error reading file version information.");
}  // namespace FileVersionMessages

// The running program's own executable file.
QString OwnExecutableFile();

// The file version as the update check sends it: "major.minor.release.build".
QString FileVersionText(const TFileVersion& version);
// The file version as the About box shows it: "Version 0.5 beta release 9 (build 92)", with
// "beta " only for a pre-release.
QString AboutVersionText(const TFileVersion& version);
