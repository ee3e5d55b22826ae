#include "FileVers.h"

#include "version_record.h"

#include <QFile>

#include <elf.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Why a file yields no record: it has none, or the one it has cannot be read.
enum class TRecordFault { Missing, Unreadable };

struct TRecordResult {
    std::optional<TPTVersionRecord> Record;
    TRecordFault Fault = TRecordFault::Missing;  // why there is no Record
};

constexpr unsigned char kHostByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Reads exactly size bytes at offset; false when the file is shorter.
bool readAt(QFile& file, std::uint64_t offset, void* out, std::uint64_t size) {
    if (offset > static_cast<std::uint64_t>(file.size()) ||
        size > static_cast<std::uint64_t>(file.size()) - offset) {
        return false;
    }
    return file.seek(static_cast<qint64>(offset)) &&
           file.read(static_cast<char*>(out), static_cast<qint64>(size)) ==
               static_cast<qint64>(size);
}

// The section headers of a 64-bit ELF file in this machine's byte order, and the index of the
// section that holds their names; nothing for any other file.
struct TSectionTable {
    std::vector<Elf64_Shdr> Sections;
    std::uint32_t NamesIndex = 0;
};

std::optional<TSectionTable> readSectionTable(QFile& file) {
    Elf64_Ehdr header{};
    if (!readAt(file, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != kHostByteOrder ||
        header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return std::nullopt;
    }
    // Past SHN_LORESERVE entries, the count and the names' index move into section 0.
    Elf64_Shdr first{};
    if (!readAt(file, header.e_shoff, &first, sizeof first)) {
        return std::nullopt;
    }
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    TSectionTable table;
    table.NamesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // A count the file cannot hold is refused before anything is allocated for it.
    if (count == 0 || count > static_cast<std::uint64_t>(file.size()) / sizeof(Elf64_Shdr) ||
        table.NamesIndex >= count) {
        return std::nullopt;
    }
    table.Sections.resize(count);
    if (!readAt(file, header.e_shoff, table.Sections.data(), count * sizeof(Elf64_Shdr))) {
        return std::nullopt;
    }
    return table;
}

// The contents of a section that the file really holds; nothing when they lie outside it.
std::optional<QByteArray> sectionContents(QFile& file, const Elf64_Shdr& section) {
    if (section.sh_type == SHT_NOBITS ||
        section.sh_size > static_cast<std::uint64_t>(file.size())) {
        return std::nullopt;
    }
    QByteArray contents(static_cast<qsizetype>(section.sh_size), Qt::Uninitialized);
    if (!readAt(file, section.sh_offset, contents.data(), section.sh_size)) {
        return std::nullopt;
    }
    return contents;
}

TRecordResult readRecord(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const std::optional<TSectionTable> table = readSectionTable(file);
    if (!table) {
        return {};
    }
    const std::optional<QByteArray> names =
        sectionContents(file, table->Sections[table->NamesIndex]);
    if (!names) {
        return {};
    }
    // The name with its closing NUL.
    const std::string_view wanted(kVersionSectionName, sizeof kVersionSectionName);
    for (const Elf64_Shdr& section : table->Sections) {
        if (section.sh_name >= static_cast<std::uint64_t>(names->size())) {
            continue;
        }
        // The whole name must lie inside the table, even in a damaged file.
        const char* name = names->constData() + section.sh_name;
        const auto room = static_cast<std::size_t>(names->size()) - section.sh_name;
        if (room < wanted.size() || std::memcmp(name, wanted.data(), wanted.size()) != 0) {
            continue;
        }
        TPTVersionRecord record{};
        if (section.sh_type == SHT_NOBITS || section.sh_size < sizeof record ||
            !readAt(file, section.sh_offset, &record, sizeof record) ||
            std::memcmp(record.Magic, kVersionRecordMagic, sizeof record.Magic) != 0) {
            return {std::nullopt, TRecordFault::Unreadable};
        }
        return {record};
    }
    return {};
}

}  // namespace

void TFileVersion::ReadVersionInfo(const QString& FileName) {
    const TRecordResult result = readRecord(FileName);
    if (!result.Record) {
        throw EGetVersionError(result.Fault == TRecordFault::Missing
                                   ? FileVersionMessages::NoVersionInfo
                                   : FileVersionMessages::UnreadableVersionInfo);
    }
    const TPTVersionRecord& record = *result.Record;
    FileMajor = record.FileMajor;
    FileMinor = record.FileMinor;
    FileRelease = record.FileRelease;
    FileBuild = record.FileBuild;
    ProductMajor = record.ProductMajor;
    ProductMinor = record.ProductMinor;
    ProductRelease = record.ProductRelease;
    ProductBuild = record.ProductBuild;
    Flags = TFileFlags::fromInt(record.FlagsMask & record.Flags & kVersionKnownFlags);
}

QString OwnExecutableFile() {
    return QStringLiteral("/proc/self/exe");
}

QString FileVersionText(const TFileVersion& version) {
    return QString::asprintf("%d.%d.%d.%d", version.FileMajor, version.FileMinor,
                             version.FileRelease, version.FileBuild);
}

QString AboutVersionText(const TFileVersion& version) {
    return QString::asprintf("Version %d.%d ", version.FileMajor, version.FileMinor) +
           (version.Flags.testFlag(TFileFlag::PreRelease) ? QStringLiteral("beta ") : QString()) +
           QString::asprintf("release %d (build %d)", version.FileRelease, version.FileBuild);
}
