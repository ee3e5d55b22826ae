#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Builds JPEG files byte by byte: a real, decodable picture with an EXIF block (APP1), an
// XMP packet (APP1), an IPTC block (APP13, "Photoshop 3.0" image resource 0x0404) and any
// further segments placed before the picture's own segments.
class JpegBuilder {
  public:
    // Adds an IIM dataset to the IPTC block, in call order.
    JpegBuilder& iptc(int record, int dataset, const QByteArray& value);
    // EXIF data with a thumbnail stored as JPEG (compression 6).
    JpegBuilder& exifJpegThumbnail(const QByteArray& thumbnailJpeg);
    // EXIF data with an uncompressed RGB thumbnail (compression 1).
    JpegBuilder& exifUncompressedThumbnail(int width, int height);
    // EXIF data without a thumbnail.
    JpegBuilder& exifWithoutThumbnail();
    // An XMP packet (see xmpPacket), after the EXIF block and before the IPTC block.
    JpegBuilder& xmp(const QByteArray& packet);
    // A segment of its own (marker 0xE0..0xFE), after the EXIF and IPTC blocks.
    JpegBuilder& segment(unsigned char marker, const QByteArray& payload);
    // The picture after the metadata segments (default: a small real JPEG).
    JpegBuilder& picture(const QByteArray& jpeg);

    QByteArray build() const;

    // A real JPEG of random pixels from this seed: it does not compress away, like a
    // photograph's detail.
    static QByteArray noiseJpeg(int width, int height, unsigned seed, int quality);
    // A real JPEG of a plain colour, from Qt's encoder.
    static QByteArray smallJpeg(int width, int height, QColor color, int quality = 75);
    // One segment: marker, big-endian length, payload.
    static QByteArray segmentBytes(unsigned char marker, const QByteArray& payload);
    // An XMP packet with these dc:description entries (language, text) and dc:subject entries;
    // either property is left out when it has none.
    static QByteArray xmpPacket(const QList<std::pair<QString, QString>>& descriptions,
                                const QStringList& subjects);
    // The payload of an APP1 segment holding this XMP packet.
    static QByteArray xmpPayload(const QByteArray& packet);
    // The payload of an APP13 segment holding these IIM datasets.
    static QByteArray photoshopIptcPayload(const QByteArray& iimDatasets);

  private:
    QByteArray FIim;
    QByteArray FExif;
    QByteArray FXmp;
    QList<QByteArray> FSegments;
    QByteArray FPicture;
};
