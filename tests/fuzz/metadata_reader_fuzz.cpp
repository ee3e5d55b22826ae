// Feeds arbitrary bytes, as a JPEG file, to the embedded metadata reader: whatever the file
// holds, it must never crash, hang or let an error out, and what it gives must be clean.
#include "embedded_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The reader takes file names: every input is written to this one file.
QString inputFile() {
    static const QString path = QDir::temp().filePath(
        QStringLiteral("metadata_reader_fuzz-%1.jpg").arg(QCoreApplication::applicationPid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitialiseMetadataReader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(inputFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size)) {
            std::abort();
        }
    }
    const TEmbeddedIptc iptc = ReadEmbeddedIptc(inputFile());
    if (!iptc.Found && !(iptc.Caption.isEmpty() && iptc.Keywords.isEmpty())) {
        std::abort();
    }
    const TEmbeddedXmp xmp = ReadEmbeddedXmp(inputFile());
    if (!xmp.Found && !(xmp.Description.isEmpty() && xmp.Keywords.isEmpty())) {
        std::abort();
    }
    // The starting keywords are cleaned: no NULs, and cleaning them again changes nothing.
    const TStartingText text = ReadStartingText(inputFile());
    if (text.Keywords.contains(QChar(u'\0')) || CleanIptcKeywords(text.Keywords) != text.Keywords) {
        std::abort();
    }
    // IPTC comes first for each value it has.
    if (!iptc.Caption.isEmpty() && text.Description != iptc.Caption) {
        std::abort();
    }
    ReadExifThumbnail(inputFile());
    return 0;
}
