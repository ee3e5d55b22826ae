#include "jpeg_segments.h"

#include <QFile>

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kApp13 = 0xED;
constexpr unsigned char kTemporary = 0x01;
constexpr unsigned char kFirstRestart = 0xD0;
constexpr unsigned char kLastRestart = 0xD7;
const QByteArray kPhotoshopSignature("Photoshop 3.0\0", 14);
const QByteArray kExifSignature("Exif\0\0", 6);
const QByteArray kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

// Markers that stand alone, without a length and a payload.
bool standsAlone(unsigned char marker) {
    return marker == kTemporary || (marker >= kFirstRestart && marker <= kLastRestart);
}

// The next marker, past any bytes between segments and any fill bytes; -1 at the end of the
// file.
int nextMarker(QFile& file) {
    char byte = 0;
    while (file.getChar(&byte)) {
        if (static_cast<unsigned char>(byte) != kMarkerPrefix) {
            continue;
        }
        while (file.getChar(&byte)) {
            if (static_cast<unsigned char>(byte) != kMarkerPrefix) {
                return static_cast<unsigned char>(byte);
            }
        }
    }
    return -1;
}

// Walks the segments of a JPEG file up to the picture data and hands the marker and payload of
// each whole segment that wanted takes to visit, until visit returns false. A segment cut
// short or a marker that cannot be found ends the walk.
template <typename Wanted, typename Visit>
void walkSegmentsWhere(const QString& fileName, Wanted wanted, Visit visit) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != QByteArray{"\xff\xd8", 2}) {
        return;
    }
    for (;;) {
        const int marker = nextMarker(file);
        if (marker < 0 || marker == kEndOfImage || marker == kStartOfScan ||
            marker == kStartOfImage) {
            return;
        }
        if (standsAlone(static_cast<unsigned char>(marker))) {
            continue;
        }
        const QByteArray lengthBytes = file.read(2);
        if (lengthBytes.size() < 2) {
            return;
        }
        const int length = (static_cast<unsigned char>(lengthBytes[0]) << 8) |
                           static_cast<unsigned char>(lengthBytes[1]);
        if (length < 2) {
            return;
        }
        if (!wanted(static_cast<unsigned char>(marker))) {
            if (!file.seek(file.pos() + length - 2) || file.pos() > file.size()) {
                return;
            }
            continue;
        }
        const QByteArray payload = file.read(length - 2);
        if (payload.size() < length - 2) {
            return;  // cut short: only whole segments count
        }
        if (!visit(static_cast<unsigned char>(marker), payload)) {
            return;
        }
    }
}

template <typename Visit>
void walkSegments(const QString& fileName, unsigned char wanted, Visit visit) {
    walkSegmentsWhere(
        fileName, [wanted](unsigned char marker) { return marker == wanted; },
        [&visit](unsigned char, const QByteArray& payload) { return visit(payload); });
}

// The start-of-frame markers: 0xC0 to 0xCF but for DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

QByteArray ReadPhotoshopResources(const QString& fileName) {
    QByteArray resources;
    walkSegments(fileName, kApp13, [&resources](const QByteArray& payload) {
        if (payload.startsWith(kPhotoshopSignature)) {
            resources.append(payload.mid(kPhotoshopSignature.size()));
        }
        return true;
    });
    return resources;
}

QByteArray ReadExifTiff(const QString& fileName) {
    QByteArray tiff;
    // APP1 also carries XMP packets, under a signature of their own.
    walkSegments(fileName, kApp1, [&tiff](const QByteArray& payload) {
        if (!payload.startsWith(kExifSignature)) {
            return true;
        }
        tiff = payload.mid(kExifSignature.size());
        return false;
    });
    return tiff;
}

QByteArray ReadXmpPacket(const QString& fileName) {
    QByteArray packet;
    walkSegments(fileName, kApp1, [&packet](const QByteArray& payload) {
        if (!payload.startsWith(kXmpSignature)) {
            return true;
        }
        packet = payload.mid(kXmpSignature.size());
        return false;
    });
    return packet;
}

std::optional<TJpegFrameSize> ReadJpegFrameSize(const QString& fileName) {
    std::optional<TJpegFrameSize> size;
    walkSegmentsWhere(fileName, isStartOfFrame, [&size](unsigned char, const QByteArray& payload) {
        // Sample precision, then the height and the width, big-endian.
        constexpr int kSizeEnd = 5;
        if (payload.size() >= kSizeEnd) {
            const auto byte = [&payload](int i) { return static_cast<unsigned char>(payload[i]); };
            const int height = (byte(1) << 8) | byte(2);
            const int width = (byte(3) << 8) | byte(4);
            // A height of 0 is given later by a DNL segment, which is not read here.
            if (width > 0 && height > 0) {
                size = TJpegFrameSize{width, height};
            }
        }
        return false;
    });
    return size;
}
