#pragma once

#include "desktop_services.h"
#include "message_boxes.h"
#include "password_vault.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TPTUploader;
class TPTZevevUduduviMainForm;

// What the benchmarks that drive the real main window share: the generated pictures, the
// window itself with answering message boxes, and a recorder of event-loop turns.
namespace bench {

// Answers every box with Yes, else OK (else its escape button), and keeps what was asked.
class AnsweringBoxes : public TMessageBoxes {
  public:
    TMsgButton Show(QWidget* parent, const QString& caption, const QString& text, TMsgIcon icon,
                    TMsgButtons buttons) override;

    QStringList Asked;  // every box's text, in order
};

// No dialogs and no default programs: the folder dialog answers ChosenFolder.
class QuietDesktop : public TDesktopServices {
  public:
    QStringList ChooseImageFiles(QWidget*, const QString&) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return ChosenFolder; }
    void OpenDocument(const QString&) override {}
    QString ChooseFileToSave(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString ChooseFileToOpen(QWidget*, const QString&, const QString&) override { return {}; }

    QString ChosenFolder;
};

// A JPEG of random pixels (Qt's encoder, quality 90), which does not compress away, like a
// photograph's detail: about 0.9 bytes a pixel.
QByteArray noisePicture(int width, int height, unsigned seed);

// The keyring, in memory: the desktop's would be asked (and might keep the window waiting).
class MemoryVault : public TPasswordVault {
  public:
    std::optional<QString> Read() override { return Stored; }
    bool Write(const QString& password) override {
        Stored = password;
        return true;
    }
    bool Clear() override {
        Stored = QString();
        return true;
    }

    QString Stored;
};

// 10,000 small JPEGs (10 to 30 KB), each with its own IPTC caption and three keywords, made
// once under <data>/window_pictures and kept for later runs.
struct WindowPictures {
    // A folder of 5,000 of them: 1,000 at its top, the rest in subfolders (one nested).
    QString Folder;
    QStringList FolderFiles;
    // The other 5,000, in one flat folder.
    QStringList MoreFiles;

    QStringList All() const { return FolderFiles + MoreFiles; }
};
WindowPictures prepareWindowPictures(const std::string& dataFolder);

// The caption written into a generated picture; its number is part of the file name.
QString pictureCaption(int number);
// The number of a generated picture from its path, or -1.
int pictureNumber(const QString& path);

// The program's main window over a fresh "imagedata.db" in appFolder (given to fillDatabase
// first, when there is one), created, its batch file set aside (no "images.txt" is read) and
// shown on the offscreen platform, with its settings in a fresh "settings.ini" of appFolder
// (never the user's) and its password in memory. Its engine comes from makeUploader; without
// one it is an engine whose service address is never contacted.
class BenchWindow {
  public:
    using UploaderFactory = std::function<std::unique_ptr<TPTUploader>()>;

    explicit BenchWindow(const QString& appFolder,
                         const std::function<void(const QString& database)>& fillDatabase = {},
                         const UploaderFactory& makeUploader = {});
    ~BenchWindow();
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    TPTZevevUduduviMainForm& Form() const { return *FForm; }
    QString DatabasePath() const;

    AnsweringBoxes Boxes;
    QuietDesktop Desktop;
    MemoryVault Vault;

  private:
    QString FAppFolder;
    std::unique_ptr<TPTZevevUduduviMainForm> FForm;
};

// Lets window events run for about this long.
void runEventsFor(int milliseconds);

// A stretch of time in nanoseconds since EventLoopTurns::Start.
struct TimeSpan {
    qint64 Begin = 0;
    qint64 End = 0;
};

// The time between two turns of the event loop, and how much of it some spans took.
struct TurnGap {
    qint64 From = 0;
    qint64 To = 0;
    qint64 Inside = 0;

    qint64 Outside() const { return To - From - Inside; }
};

// Records when the event loop turns, from Start to Stop: a repeating 0 ms timer fires once in
// every turn that handles timers (every processEvents call and every loop iteration), and an
// application event filter notes every Paint event. The gaps include the one from Start to
// the first turn and from the last turn to Stop, since the window is frozen in both.
class EventLoopTurns : public QObject {
  public:
    EventLoopTurns();
    ~EventLoopTurns() override;

    void Start();
    void Stop();

    // Nanoseconds since Start, on the clock the turns are stamped with.
    qint64 NowNs() const { return FClock.nsecsElapsed(); }

    double LongestTurnGapMs() const { return longestGap(FTurns); }
    double LongestPaintGapMs() const { return longestGap(FPaints); }
    // Every gap between two turns, the ones after Start and before Stop included, with the
    // part of it that falls into spans (in order, not overlapping).
    std::vector<TurnGap> TurnGaps(const std::vector<TimeSpan>& spans) const;
    int Turns() const { return static_cast<int>(FTurns.size()); }
    int Paints() const { return static_cast<int>(FPaints.size()); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    double longestGap(const std::vector<qint64>& times) const;

    QElapsedTimer FClock;
    QTimer FTimer;
    bool FRunning = false;
    qint64 FStopped = 0;
    std::vector<qint64> FTurns;   // nanoseconds since Start
    std::vector<qint64> FPaints;  // nanoseconds since Start
};

}  // namespace bench
