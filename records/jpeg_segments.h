#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The image resources ("Photoshop 3.0" APP13 segments) of a JPEG file, joined in file order
// and without their signature, as far as the file can be read: the segments are walked up to
// the picture data, and a segment cut short or a marker that cannot be found ends the walk
// with whatever came before it. Empty when the file is no JPEG or holds no such segment.
QByteArray ReadPhotoshopResources(const QString& fileName);

// The EXIF block of a JPEG file: the TIFF data of the first APP1 segment that starts with
// "Exif\0\0", without that signature. Found by the same walk; empty when the file is no JPEG,
// holds no such segment before the picture data, or that segment is cut short.
QByteArray ReadExifTiff(const QString& fileName);

// The XMP packet of a JPEG file: the rest of the first APP1 segment that starts with
// "http://ns.adobe.com/xap/1.0/\0", found by the same walk. Extended XMP, which large packets
// spill into further segments under a signature of their own, is not read. Empty when the
// file is no JPEG, holds no such segment before the picture data, or that segment is cut short.
QByteArray ReadXmpPacket(const QString& fileName);

struct TJpegFrameSize {
    int Width = 0;
    int Height = 0;
};

// The picture's size from the first start-of-frame segment, found by the same walk without
// decoding anything; none when the file is no JPEG, the frame header cannot be reached or it
// leaves the height to a later segment.
std::optional<TJpegFrameSize> ReadJpegFrameSize(const QString& fileName);
