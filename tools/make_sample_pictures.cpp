// Writes a folder of sample JPEG pictures carrying IPTC captions and keywords and an EXIF
// thumbnail, so that the program can be tried out at once:
//
//     make_sample_pictures FOLDER [COUNT]

#include "jpeg_builder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Each subject supplies the caption, four keywords and the two colours a picture is painted with.
struct Subject {
    const char* caption;
    const char* keywords[4];
    QColor sky;
    QColor ground;
};

// Picture i uses subject i % 6, so the subjects repeat in order.
const Subject kSubjects[] = {
    {"Morning fog over a quiet lake",
     {"lake", "fog", "morning", "landscape"},
     QColor(0xb3, 0xd4, 0xf0),
     QColor(0x4a, 0x6f, 0x8a)},
    {"Red barn in a wheat field",
     {"barn", "wheat", "farm", "summer"},
     QColor(0x87, 0xce, 0xeb),
     QColor(0xd8, 0xb2, 0x4a)},
    {"Snowy mountain ridge at dusk",
     {"mountain", "snow", "dusk", "winter"},
     QColor(0x5c, 0x4b, 0x8a),
     QColor(0xe8, 0xee, 0xf4)},
    {"Desert dunes in the afternoon",
     {"desert", "dunes", "sand", "travel"},
     QColor(0xf6, 0xc1, 0x78),
     QColor(0xc9, 0x84, 0x3e)},
    {"Pine forest after rain",
     {"forest", "pine", "rain", "nature"},
     QColor(0x9e, 0xb8, 0xa6),
     QColor(0x2e, 0x5e, 0x3a)},
    {"City skyline at night",
     {"city", "skyline", "night", "lights"},
     QColor(0x1a, 0x23, 0x4a),
     QColor(0x30, 0x30, 0x38)},
};

// Paints a sky gradient over the top 60 percent of the height, a pale sun, and a wavy ground shape
// filled with a darker gradient.
QImage paint(const Subject& subject, int index, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height * 0.6);
    sky.setColorAt(0, subject.sky.lighter(130));
    sky.setColorAt(1, subject.sky);
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xee, 0xaa, 200));
    // The sun moves with the index: picture 7 puts it at 0.2 + 0.1 × (7 % 6) = 0.3 of the width.
    p.drawEllipse(QPointF(width * (0.2 + 0.1 * (index % 6)), height * 0.22), height * 0.08,
                  height * 0.08);
    QPainterPath ground;
    ground.moveTo(0, height);
    ground.lineTo(0, height * 0.62);
    for (int x = 0; x <= 8; ++x) {
        // Nine points across the width, each at 0.55 + 0.02 × k of the height with k = (x × 7 +
        // index × 3) % 5 in 0..4: picture 0 at x = 1 gives k = 2, so 0.59.
        ground.lineTo(width * x / 8.0, height * (0.55 + 0.08 * ((x * 7 + index * 3) % 5) / 4.0));
    }
    ground.lineTo(width, height);
    ground.closeSubpath();
    QLinearGradient land(0, height * 0.5, 0, height);
    land.setColorAt(0, subject.ground.lighter(115));
    land.setColorAt(1, subject.ground.darker(140));
    p.setBrush(land);
    p.drawPath(ground);
    return image;
}

// Encodes into a byte array in memory, so the builder can wrap the JPEG in its own segments.
QByteArray encode(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the application object is constructed, because the platform is chosen then; the
    // tool needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample_pictures FOLDER [COUNT]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Twelve pictures by default; a COUNT that atoi cannot read gives 0, and the loop writes
    // nothing.
    const int count = argc > 2 ? std::atoi(argv[2]) : 12;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const int subjects = static_cast<int>(std::size(kSubjects));
    for (int i = 0; i < count; ++i) {
        const Subject& subject = kSubjects[i % subjects];
        const QImage picture = paint(subject, i, 1200, 800);
        JpegBuilder builder;
        builder.picture(encode(picture, 85));
        builder.exifJpegThumbnail(
            encode(picture.scaled(160, 107, Qt::KeepAspectRatio, Qt::SmoothTransformation), 80));
        QByteArray caption = subject.caption;
        // From the second round on, captions are numbered: with six subjects, picture 6 gets "
        // (2)" and picture 13 gets " (3)".
        if (i >= subjects) {
            caption += " (" + QByteArray::number(i / subjects + 1) + ")";
        }
        builder.iptc(2, 120, caption);
        for (const char* keyword : subject.keywords) {
            builder.iptc(2, 25, keyword);
        }
        // Numbers are padded to at least two digits: i = 0 gives sample_01.jpg, and i = 99 gives
        // sample_100.jpg.
        const QString name = QStringLiteral("sample_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        // The first failed open or write stops the run; pictures already written stay in the
        // folder.
        if (!file.open(QIODevice::WriteOnly) || file.write(builder.build()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    std::printf("%d sample pictures in %s\n", count, qPrintable(folder));
    return 0;
}
