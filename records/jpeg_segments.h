#pragma once

#include <QByteArray>
#include <QString>

// The image resources ("Photoshop 3.0" APP13 segments) of a JPEG file, joined in file order
// and without their signature, as far as the file can be read: the segments are walked up to
// the picture data, and a segment cut short or a marker that cannot be found ends the walk
// with whatever came before it. Empty when the file is no JPEG or holds no such segment.
QByteArray ReadPhotoshopResources(const QString& fileName);
