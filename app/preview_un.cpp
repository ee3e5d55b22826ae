/*
 * Builds the preview group's fixed square label and check box, and shows pictures in the label.
 * ShowPreview tries the record's EXIF thumbnail first; otherwise it decodes the file shrunk to the
 * square, and warns in a box when that fails. Clicks and Space, Return or Enter on the label reach
 * imgPreviewClick through the event filter, which hands PreviewFileName to OpenDocument.
 * Unchecking the box clears the picture, and checking it asks OnPreviewWanted for one.
 */
#include "preview_un.h"

#include "app_texts.h"
#include "desktop_services.h"
#include "message_boxes.h"

#include "image_info_un.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
// Side of the square label. A picture larger in either direction is shrunk to fit it, keeping its
// proportions.
constexpr int kPreviewSize = 170;
}

TPreviewPanel::TPreviewPanel(TMessageBoxes& boxes, TDesktopServices& desktop, QWidget* parent)
    : QGroupBox(QStringLiteral(" Image preview (click to open): "), parent),
      FBoxes(boxes),
      FDesktop(desktop) {
    imgPreview = new QLabel(this);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setAccessibleName(QStringLiteral("Image preview"));
    imgPreview->setFixedSize(kPreviewSize, kPreviewSize);
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->installEventFilter(this);
    // Reachable by keyboard too: Space or Enter opens the picture, as a click does.
    imgPreview->setFocusPolicy(Qt::StrongFocus);

    cbPreviewImages = new QCheckBox(QStringLiteral("Preview selected image"), this);
    cbPreviewImages->setObjectName(QStringLiteral("cbPreviewImages"));
    cbPreviewImages->setChecked(true);
    connect(cbPreviewImages, &QCheckBox::clicked, this, [this] { cbPreviewImagesClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(imgPreview, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(cbPreviewImages);
}

bool TPreviewPanel::PreviewEnabled() const {
    return cbPreviewImages->isChecked();
}

void TPreviewPanel::SetPreviewEnabled(bool enabled) {
    cbPreviewImages->setChecked(enabled);
}

bool TPreviewPanel::HasPicture() const {
    return !imgPreview->pixmap().isNull();
}

void TPreviewPanel::ClearPicture() {
    imgPreview->clear();
    imgPreview->setCursor(Qt::ArrowCursor);
}

void TPreviewPanel::showImage(const QImage& image) {
    // Only pictures larger than the square are scaled, smoothly and keeping the aspect ratio. A
    // smaller thumbnail is shown at its own size, centred by the label's alignment.
    const QImage scaled = (image.width() > kPreviewSize || image.height() > kPreviewSize)
                              ? image.scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation)
                              : image;
    imgPreview->setPixmap(QPixmap::fromImage(scaled));
    imgPreview->setCursor(Qt::PointingHandCursor);
}

void TPreviewPanel::ShowPreview(const TPTImageInfo& record) {
    const QImage thumbnail = record.GetExifThumbnail();
    // The record may leave the batch in the events let through below: only its name is used.
    const QString fileName = record.FileName;
    if (!thumbnail.isNull()) {
        showImage(thumbnail);
        PreviewFileName = fileName;
        return;
    }
    // The label drops the hand cursor while decoding. processEvents lets the wait cursor appear
    // before the read blocks.
    imgPreview->setCursor(Qt::ArrowCursor);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    QImageReader reader(fileName);
    reader.setAutoTransform(true);
    // Decoding at the preview's size lets the JPEG decoder skip most of a large picture.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kPreviewSize || size.height() > kPreviewSize)) {
        // For a 4000x3000 picture, size.scaled gives 170x127, and the reader decodes straight to
        // that.
        reader.setScaledSize(size.scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    QApplication::restoreOverrideCursor();
    // Set before the result is checked, so a click after a failed load still tries to open that
    // file.
    PreviewFileName = fileName;
    if (image.isNull()) {
        ClearPicture();
        FBoxes.Show(window(), kMainWindowTitle, QStringLiteral("Error loading JPEG file preview."),
                    TMsgIcon::Warning, mbOK);
        return;
    }
    showImage(image);
}

void TPreviewPanel::imgPreviewClick() {
    // The file may have been moved or deleted since it was shown; then the click does nothing.
    if (!PreviewFileName.isEmpty() && QFileInfo(PreviewFileName).isFile()) {
        FDesktop.OpenDocument(PreviewFileName);
    }
}

void TPreviewPanel::cbPreviewImagesClick() {
    if (cbPreviewImages->isChecked()) {
        if (OnPreviewWanted) {
            OnPreviewWanted();
        }
    } else {
        ClearPicture();
    }
}

bool TPreviewPanel::eventFilter(QObject* watched, QEvent* event) {
    // A left-button release on the label counts as a click. It is consumed so the label does not
    // handle it too.
    if (watched == imgPreview && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        imgPreviewClick();
        return true;
    }
    if (watched == imgPreview && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            imgPreviewClick();
            return true;
        }
    }
    // Everything else, including other keys and other watched objects, goes the usual way.
    return QGroupBox::eventFilter(watched, event);
}
