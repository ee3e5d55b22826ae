/*
 * Checks how TFileVersion reads the version record from an ELF file's .ptversion section, using
 * files built by the version_elf helpers. The cases cover the running test program, file and
 * product numbers, flags filtered through a mask, and the two texts made from the numbers.
 * Failures are split in two: a file where the record cannot be found gives NoVersionInfo, and a
 * file whose section is found but whose record cannot be read gives UnreadableVersionInfo. A
 * successful read replaces the numbers and flags, while a read that throws leaves them as they
 * were.
 */
#include "FileVers.h"
#include "temp_dir.h"
#include "version_elf.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Compares each of the eight numbers on its own, so a mix-up between file and product shows which
// field went wrong.
void expectNumbers(const TFileVersion& version, VersionNumbers file, VersionNumbers product) {
    EXPECT_EQ(version.FileMajor, file.major);
    EXPECT_EQ(version.FileMinor, file.minor);
    EXPECT_EQ(version.FileRelease, file.release);
    EXPECT_EQ(version.FileBuild, file.build);
    EXPECT_EQ(version.ProductMajor, product.major);
    EXPECT_EQ(version.ProductMinor, product.minor);
    EXPECT_EQ(version.ProductRelease, product.release);
    EXPECT_EQ(version.ProductBuild, product.build);
}

// Returns the message of the EGetVersionError that the read throws, or a fixed text that matches
// no message, so a read that succeeds fails the comparison instead of passing it.
QString readError(const QString& fileName) {
    TFileVersion version;
    try {
        version.ReadVersionInfo(fileName);
    } catch (const EGetVersionError& error) {
        return error.Message();
    }
    return QStringLiteral("(read without an error)");
}

// This test program links the build's version record, as ptbatch does.
TEST(FileVersionTest, TheRunningProgramCarriesTheBuildsVersion) {
    TFileVersion version;
    version.ReadVersionInfo(OwnExecutableFile());
    EXPECT_EQ(FileVersionText(version), QStringLiteral(PT_VERSION_TEXT));
    // The linked record gives the same numbers for file and product.
    EXPECT_EQ(version.ProductMajor, version.FileMajor);
    EXPECT_EQ(version.ProductMinor, version.FileMinor);
    EXPECT_EQ(version.ProductRelease, version.FileRelease);
    EXPECT_EQ(version.ProductBuild, version.FileBuild);
    // PreRelease alone, and only when the build defines PT_PRERELEASE as true.
    EXPECT_EQ(version.Flags, PT_PRERELEASE ? TFileFlags(TFileFlag::PreRelease) : TFileFlags());
}

TEST(FileVersionTest, NumbersAndFlagsComeFromTheRecord) {
    struct Case {
        const char* what;
        VersionNumbers file;
        VersionNumbers product;
        std::uint32_t mask;
        std::uint32_t flags;
        TFileFlags expectedFlags;
        const char* fileText;
        const char* aboutText;
    };
    // Flags are the record's flags kept by its mask, with bit 0x01 as Debug, 0x02 as PreRelease
    // and 0x04 as Patched; for example, 0x02 under mask 0x3D is dropped. Bits that no flag has are
    // ignored. Both texts use the file numbers, as the first case shows with different product
    // numbers, and "beta" appears only when PreRelease is set.
    const Case cases[] = {
        {"a beta",
         {0, 5, 9, 92},
         {3, 4, 5, 6},
         0x3F,
         0x02,
         TFileFlag::PreRelease,
         "0.5.9.92",
         "Version 0.5 beta release 9 (build 92)"},
        {"pre-release outside the mask",
         {0, 5, 9, 92},
         {0, 5, 9, 92},
         0x3D,
         0x02,
         {},
         "0.5.9.92",
         "Version 0.5 release 9 (build 92)"},
        {"a release",
         {1, 20, 300, 65535},
         {1, 20, 300, 65535},
         0x3F,
         0,
         {},
         "1.20.300.65535",
         "Version 1.20 release 300 (build 65535)"},
        {"every flag, and bits no flag has",
         {2, 0, 0, 1},
         {2, 0, 0, 1},
         0xFFFFFFFF,
         0xFFFFFFFF,
         TFileFlag::Debug | TFileFlag::PreRelease | TFileFlag::Patched | TFileFlag::PrivateBuild |
             TFileFlag::InfoInferred | TFileFlag::SpecialBuild,
         "2.0.0.1",
         "Version 2.0 beta release 0 (build 1)"},
        {"flags in the mask only",
         {2, 0, 0, 1},
         {2, 0, 0, 1},
         0x3F,
         0,
         {},
         "2.0.0.1",
         "Version 2.0 release 0 (build 1)"},
        {"a debug and patched file",
         {2, 0, 0, 1},
         {2, 0, 0, 1},
         0x3F,
         0x05,
         TFileFlag::Debug | TFileFlag::Patched,
         "2.0.0.1",
         "Version 2.0 release 0 (build 1)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file =
            dir.write(QStringLiteral("program"),
                      elfWithVersion(versionRecord(c.file, c.product, c.mask, c.flags)));
        TFileVersion version;
        version.ReadVersionInfo(file);
        expectNumbers(version, c.file, c.product);
        EXPECT_EQ(version.Flags, c.expectedFlags);
        EXPECT_EQ(FileVersionText(version), QLatin1String(c.fileText));
        EXPECT_EQ(AboutVersionText(version), QLatin1String(c.aboutText));
    }
}

TEST(FileVersionTest, ANewVersionStartsAtZero) {
    const TFileVersion version;
    // A default TFileVersion has every number at zero and no flags.
    expectNumbers(version, {}, {});
    EXPECT_EQ(version.Flags, TFileFlags());
    EXPECT_EQ(FileVersionText(version), QStringLiteral("0.0.0.0"));
}

TEST(FileVersionTest, ReadingAgainKeepsOnlyTheSecondFilesFlags) {
    TempDir dir;
    const QString beta =
        dir.write(QStringLiteral("beta"),
                  elfWithVersion(versionRecord({0, 5, 9, 92}, {0, 5, 9, 92}, 0x3F, 0x03)));
    const QString release =
        dir.write(QStringLiteral("release"),
                  elfWithVersion(versionRecord({1, 0, 0, 7}, {1, 0, 0, 7}, 0x3F, 0x04)));
    TFileVersion version;
    version.ReadVersionInfo(beta);
    ASSERT_EQ(version.Flags, TFileFlag::Debug | TFileFlag::PreRelease);
    version.ReadVersionInfo(release);
    // 0x04 alone: the Debug and PreRelease flags from the first read do not carry over.
    EXPECT_EQ(version.Flags, TFileFlags(TFileFlag::Patched));
    expectNumbers(version, {1, 0, 0, 7}, {1, 0, 0, 7});
}

TEST(FileVersionTest, AFailedReadLeavesTheMembersAsTheyWere) {
    TempDir dir;
    const QString beta =
        dir.write(QStringLiteral("beta"),
                  elfWithVersion(versionRecord({0, 5, 9, 92}, {1, 2, 3, 4}, 0x3F, 0x02)));
    TFileVersion version;
    version.ReadVersionInfo(beta);
    // The read fails because the file is missing; nothing from the earlier read may change.
    EXPECT_THROW(version.ReadVersionInfo(dir.filePath(QStringLiteral("missing"))),
                 EGetVersionError);
    expectNumbers(version, {0, 5, 9, 92}, {1, 2, 3, 4});
    EXPECT_EQ(version.Flags, TFileFlags(TFileFlag::PreRelease));
}

TEST(FileVersionTest, FilesWithoutARecordSaySo) {
    TempDir dir;
    const QByteArray record = bytesOf(versionRecord({1, 2, 3, 4}, {1, 2, 3, 4}, 0x3F, 0));
    QByteArray truncated = elfWithVersion(versionRecord({1, 2, 3, 4}, {1, 2, 3, 4}, 0x3F, 0));
    // Drops as many bytes as one section header takes from the end of the file.
    truncated.chop(sizeof(Elf64_Shdr));
    QByteArray tooManySections = elfWithVersion(versionRecord({1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0));
    Elf64_Ehdr header{};
    std::memcpy(&header, tooManySections.constData(), sizeof header);
    // Claims 65520 section headers, far more than the file's bytes can hold.
    header.e_shnum = 0xFFF0;
    tooManySections.replace(0, sizeof header, bytesOf(header));
    struct Case {
        const char* what;
        QByteArray contents;
    };
    // In each of these files the record cannot be found: the file is not ELF, has no such section,
    // has the wrong ELF class, or has a section name that only starts with .ptversion.
    const Case cases[] = {
        {"an empty file", {}},
        {"a text file", "#!/bin/sh\necho version 1.2.3.4\n"},
        {"the record's bytes outside any ELF file", "garbage" + record},
        {"an ELF file without the section", buildElf({{".text", record}, {".data", record}})},
        {"a 32-bit ELF file", buildElf({{".ptversion", record}}, ELFCLASS32)},
        {"the section named only by a prefix", buildElf({{".ptversions", record}})},
        {"section headers cut off", truncated},
        {"more section headers than the file holds", tooManySections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readError(dir.write(QStringLiteral("file"), c.contents)),
                  FileVersionMessages::NoVersionInfo);
    }
    // A missing file, a folder and a system program get the same message as a file without the
    // section.
    EXPECT_EQ(readError(dir.filePath(QStringLiteral("missing"))),
              FileVersionMessages::NoVersionInfo);
    EXPECT_EQ(readError(dir.path()), FileVersionMessages::NoVersionInfo) << "a folder";
    // A program of the system, built without our record.
    const QString systemProgram = QStandardPaths::findExecutable(QStringLiteral("true"));
    ASSERT_FALSE(systemProgram.isEmpty());
    EXPECT_EQ(readError(systemProgram), FileVersionMessages::NoVersionInfo);
}

TEST(FileVersionTest, ARecordThatCannotBeReadSaysSo) {
    TempDir dir;
    const QByteArray record = bytesOf(versionRecord({1, 2, 3, 4}, {1, 2, 3, 4}, 0x3F, 0));
    QByteArray wrongMagic = record;
    // Changes the first byte of the record's magic marker.
    wrongMagic[0] = 'X';
    QByteArray beyondTheFile = buildElf({{".ptversion", record}});
    // The first real section header: its contents are said to start past the end of the file.
    Elf64_Shdr section{};
    const qsizetype headerAt = beyondTheFile.size() - 2 * qsizetype{sizeof section};
    std::memcpy(&section, beyondTheFile.constData() + headerAt, sizeof section);
    // The offset equals the file size, so no byte of the contents lies in the file.
    section.sh_offset = static_cast<std::uint64_t>(beyondTheFile.size());
    beyondTheFile.replace(headerAt, sizeof section, bytesOf(section));
    struct Case {
        const char* what;
        QByteArray contents;
    };
    // Each file has the .ptversion section, but its contents are one byte short, empty, wrongly
    // marked, absent from the file as SHT_NOBITS, or out of range.
    const Case cases[] = {
        {"a record cut short", buildElf({{".ptversion", record.left(record.size() - 1)}})},
        {"an empty section", buildElf({{".ptversion", {}}})},
        {"another magic marker", buildElf({{".ptversion", wrongMagic}})},
        {"a section without contents in the file", buildElf({{".ptversion", record, SHT_NOBITS}})},
        {"contents beyond the end of the file", beyondTheFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readError(dir.write(QStringLiteral("file"), c.contents)),
                  FileVersionMessages::UnreadableVersionInfo);
    }
}

}  // namespace
