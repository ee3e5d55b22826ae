#pragma once

#include <cstdint>
#include <type_traits>

// The version record a program carries in an ELF section of its own, where TFileVersion finds
// it again in the executable file. Numbers are in the byte order of the machine that built it.

// The section's name; version_record.cpp names it too, as the attribute takes only a literal.
inline constexpr char kVersionSectionName[] = ".ptversion";
inline constexpr char kVersionRecordMagic[8] = {'P', 'T', 'V', 'E', 'R', 'S', '0', '1'};

// The file flags a record can carry, by their bit.
inline constexpr std::uint32_t kVersionFlagDebug = 0x01;
inline constexpr std::uint32_t kVersionFlagPreRelease = 0x02;
inline constexpr std::uint32_t kVersionFlagPatched = 0x04;
inline constexpr std::uint32_t kVersionFlagPrivateBuild = 0x08;
inline constexpr std::uint32_t kVersionFlagInfoInferred = 0x10;
inline constexpr std::uint32_t kVersionFlagSpecialBuild = 0x20;
inline constexpr std::uint32_t kVersionKnownFlags = 0x3F;

struct TPTVersionRecord {
    char Magic[8];
    std::uint16_t FileMajor;
    std::uint16_t FileMinor;
    std::uint16_t FileRelease;
    std::uint16_t FileBuild;
    std::uint16_t ProductMajor;
    std::uint16_t ProductMinor;
    std::uint16_t ProductRelease;
    std::uint16_t ProductBuild;
    // A flag counts only when it is set in both: the mask says which flags the record speaks of.
    std::uint32_t FlagsMask;
    std::uint32_t Flags;
};
static_assert(std::is_standard_layout_v<TPTVersionRecord> &&
              std::is_trivially_copyable_v<TPTVersionRecord>);
static_assert(sizeof(TPTVersionRecord) == 32, "the record has no padding");
