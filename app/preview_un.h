#pragma once

#include <QGroupBox>
#include <QString>

class QCheckBox;
class QLabel;
class TDesktopServices;
class TMessageBoxes;
class TPTImageInfo;

// The " Image preview (click to open): " group: the selected picture scaled into a square,
// and the "Preview selected image" check box. A click opens the picture last shown.
class TPreviewPanel : public QGroupBox {
  public:
    TPreviewPanel(TMessageBoxes& boxes, TDesktopServices& desktop, QWidget* parent);

    // The EXIF thumbnail when the file has one, otherwise the whole picture decoded at the
    // preview's size.
    void ShowPreview(const TPTImageInfo& record);
    void ClearPicture();
    bool PreviewEnabled() const;
    void SetPreviewEnabled(bool enabled);
    bool HasPicture() const;

    // Full path of the picture last shown, also after a failed load.
    QString PreviewFileName;
    // Asked when the check box is checked: show the selected image, if there is one.
    std::function<void()> OnPreviewWanted;

    void imgPreviewClick();
    QCheckBox& PreviewCheckBox() const { return *cbPreviewImages; }

  private:
    void cbPreviewImagesClick();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showImage(const QImage& image);

    TMessageBoxes& FBoxes;
    TDesktopServices& FDesktop;
    QLabel* imgPreview = nullptr;
    QCheckBox* cbPreviewImages = nullptr;
};
