// The version of the program that links this file: the numbers and the pre-release choice
// come from the build (PT_VERSION_*, PT_BUILD_NUMBER, PT_PRERELEASE).

#include "version_record.h"

extern const TPTVersionRecord PTVersionRecord;

// No code refers to the record: "used" and "retain" keep the compiler and the linker from
// dropping it, and its own section lets readers find it in the file.
[[gnu::used, gnu::retain, gnu::section(".ptversion")]] const TPTVersionRecord PTVersionRecord = {
    {kVersionRecordMagic[0], kVersionRecordMagic[1], kVersionRecordMagic[2], kVersionRecordMagic[3],
     kVersionRecordMagic[4], kVersionRecordMagic[5], kVersionRecordMagic[6],
     kVersionRecordMagic[7]},
    PT_VERSION_MAJOR,
    PT_VERSION_MINOR,
    PT_VERSION_PATCH,
    PT_BUILD_NUMBER,
    PT_VERSION_MAJOR,
    PT_VERSION_MINOR,
    PT_VERSION_PATCH,
    PT_BUILD_NUMBER,
    kVersionKnownFlags,
    PT_PRERELEASE ? kVersionFlagPreRelease : 0,
};
