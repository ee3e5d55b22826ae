/*
 * Assembles a 64-bit ELF image in a QByteArray: a zeroed space for the file header, each section's
 * bytes in order, the section name table, padding to 8 bytes, then every section header. The file
 * header is written last, once the offsets and counts are known. versionRecord fills a
 * TPTVersionRecord with the magic and the given numbers, and elfWithVersion puts that record in a
 * section named ".ptversion" between a code section and a NOBITS one.
 */
#pragma once

// Small 64-bit ELF files made byte by byte, with or without a version record, for the tests
// of the version reader and of the update check.

#include "version_record.h"

#include <QByteArray>

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

// A SHT_NOBITS section gets a header with its size, but its contents are not written to the file.
struct ElfSection {
    QByteArray name;
    QByteArray contents;
    std::uint32_t type = SHT_PROGBITS;
};

// Copies the object's raw bytes in host byte order, which is why the header declares the host's
// data encoding.
template <typename T>
QByteArray bytesOf(const T& value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// The given sections, then the table of section names, then the section headers.
inline QByteArray buildElf(const std::vector<ElfSection>& sections,
                           unsigned char elfClass = ELFCLASS64) {
    // Section 0 stays the all-zero null entry.
    std::vector<Elf64_Shdr> headers(1);  // section 0 is always the empty one
    // The table starts with a NUL, so name offset 0 is the empty name that the null section uses.
    QByteArray names(1, '\0');
    QByteArray body(sizeof(Elf64_Ehdr), '\0');
    const auto add = [&](const QByteArray& name, const QByteArray& contents, std::uint32_t type) {
        Elf64_Shdr header{};
        // The name offset is taken before the name is appended, so it points at the name's first
        // byte.
        header.sh_name = static_cast<std::uint32_t>(names.size());
        names += name + '\0';
        header.sh_type = type;
        // The offset is the end of the body so far. A NOBITS section shares it with whatever comes
        // next, because it adds no bytes.
        header.sh_offset = static_cast<std::uint64_t>(body.size());
        header.sh_size = static_cast<std::uint64_t>(contents.size());
        header.sh_addralign = 1;
        if (type != SHT_NOBITS) {
            body += contents;
        }
        headers.push_back(header);
    };
    for (const ElfSection& section : sections) {
        add(section.name, section.contents, section.type);
    }
    // The names' own name is in the table before the table is written.
    const QByteArray namesName = ".shstrtab";
    names += namesName + '\0';
    Elf64_Shdr namesHeader{};
    // After appending, size minus ".shstrtab" (9 bytes) minus its NUL is where the name starts.
    namesHeader.sh_name = static_cast<std::uint32_t>(names.size() - namesName.size() - 1);
    namesHeader.sh_type = SHT_STRTAB;
    namesHeader.sh_offset = static_cast<std::uint64_t>(body.size());
    namesHeader.sh_size = static_cast<std::uint64_t>(names.size());
    body += names;
    headers.push_back(namesHeader);
    // Pads to an 8-byte boundary: a 75-byte body gets 5 zero bytes, an 80-byte one none.
    body += QByteArray((8 - body.size() % 8) % 8, '\0');

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    // Only the class byte follows elfClass. The headers keep their 64-bit layout, so another class
    // gives an image whose header disagrees with its structures.
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = static_cast<std::uint64_t>(body.size());
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = static_cast<std::uint16_t>(headers.size());
    // The name table's header is the last one appended.
    header.e_shstrndx = static_cast<std::uint16_t>(headers.size() - 1);
    // Overwrites the zeros reserved for the header at the start.
    body.replace(0, sizeof header, bytesOf(header));
    for (const Elf64_Shdr& sectionHeader : headers) {
        body += bytesOf(sectionHeader);
    }
    return body;
}

struct VersionNumbers {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
};

inline TPTVersionRecord versionRecord(VersionNumbers file, VersionNumbers product,
                                      std::uint32_t flagsMask, std::uint32_t flags) {
    // Zero-initialised, so any field not set below stays 0.
    TPTVersionRecord record{};
    std::memcpy(record.Magic, kVersionRecordMagic, sizeof record.Magic);
    record.FileMajor = file.major;
    record.FileMinor = file.minor;
    record.FileRelease = file.release;
    record.FileBuild = file.build;
    record.ProductMajor = product.major;
    record.ProductMinor = product.minor;
    record.ProductRelease = product.release;
    record.ProductBuild = product.build;
    record.FlagsMask = flagsMask;
    record.Flags = flags;
    return record;
}

// An executable that carries the record among a few ordinary sections.
inline QByteArray elfWithVersion(const TPTVersionRecord& record) {
    return buildElf({{".text", QByteArray(64, '\x90')},
                     {".ptversion", bytesOf(record)},
                     {".bss", QByteArray(16, '\0'), SHT_NOBITS}});
}
