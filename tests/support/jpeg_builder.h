#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>

// Builds JPEG files byte by byte: a real, decodable picture with an EXIF block (APP1), an
// IPTC block (APP13, "Photoshop 3.0" image resource 0x0404) and any further segments
// placed before the picture's own segments.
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
    // The payload of an APP13 segment holding these IIM datasets.
    static QByteArray photoshopIptcPayload(const QByteArray& iimDatasets);

  private:
    QByteArray FIim;
    QByteArray FExif;
    QList<QByteArray> FSegments;
    QByteArray FPicture;
};
