/*
 * Builds the shared setup for the window benchmarks: a tree of 10,000 generated JPEG pictures, a
 * main window opened on a fresh program folder, and an event-loop probe. prepareWindowPictures
 * always lists every path but hands the making of the files to makeOnce. BenchWindow empties its
 * folder of the batch file, database and settings, creates the database, opens the form with
 * scripted message boxes and a local uploader, and waits until the window is exposed. Between
 * Start and Stop, EventLoopTurns records each firing of a zero-interval timer and each paint
 * event, then turns those times into gaps.
 */
#include "window_harness.h"

#include "bench_report.h"
#include "jpeg_builder.h"
#include "main_un.h"
#include "misc_fn_un.h"

#include "batch_list_un.h"
#include "pt_uploader_un.h"
#include "pt_webservice_un.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace bench {

namespace {

namespace fs = std::filesystem;

// Numbers 0 to 4999 go under "folder" and 5000 to 9999 under "more", as picturePath and
// prepareWindowPictures both split them.
constexpr int FolderPictures = 5000;
constexpr int MorePictures = 5000;
// Noise costs about 0.9 bytes a pixel at this quality: these sizes give files of 10 to 30 KB.
constexpr int JpegQuality = 90;
// Picture number modulo five picks one of these sizes, so only five noise pictures are encoded for
// all files.
constexpr struct {
    int width, height;
} PictureSizes[] = {{120, 90}, {144, 108}, {164, 123}, {184, 138}, {204, 153}};
// How long the constructor processes events waiting for the window to be exposed before it throws.
constexpr int ExposeTimeoutMs = 5000;

}  // namespace

QByteArray noisePicture(int width, int height, unsigned seed) {
    return JpegBuilder::noiseJpeg(width, height, seed, JpegQuality);
}

namespace {

// Where picture number lives: the folder's top, its subfolders (the last one nested), or the
// flat folder of the others.
fs::path picturePath(const fs::path& base, int number) {
    fs::path folder = base / "folder";
    // For example, 5000 gives more/pic_05000.jpg, 4700 gives folder/sub_4/deeper/pic_04700.jpg,
    // 2345 gives folder/sub_2/pic_02345.jpg and 999 gives folder/pic_00999.jpg.
    if (number >= FolderPictures) {
        folder = base / "more";
    } else if (number >= 4500) {
        folder = folder / "sub_4" / "deeper";
    } else if (number >= 1000) {
        folder = folder / ("sub_" + std::to_string(number / 1000));
    }
    char name[32];
    std::snprintf(name, sizeof name, "pic_%05d.jpg", number);
    return folder / name;
}

QString qPath(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

// Every picture, each with a caption of its own.
void makePictures(const fs::path& base, const QStringList& all) {
    // Each size gets its own seed, 7919 times its width, and is encoded once here; the loop below
    // only reuses these bytes.
    std::vector<QByteArray> noise;
    for (const auto& size : PictureSizes) {
        noise.push_back(noisePicture(size.width, size.height, 7919u * size.width));
    }
    // Minus one marks that no file has been measured yet, so the first file's size becomes the
    // smallest.
    qint64 smallest = -1;
    qint64 largest = 0;
    for (int number = 0; number < all.size(); ++number) {
        const fs::path path = picturePath(base, number);
        fs::create_directories(path.parent_path());
        // The caption differs from file to file, so every file has a hash of its own.
        const QByteArray jpeg = JpegBuilder()
                                    .iptc(2, 120, pictureCaption(number).toUtf8())
                                    .iptc(2, 25, "harbour")
                                    .iptc(2, 25, "boats")
                                    .iptc(2, 25, "morning")
                                    .picture(noise[static_cast<std::size_t>(number) % noise.size()])
                                    .build();
        writeWhole(path, jpeg);
        smallest = smallest < 0 ? jpeg.size() : std::min(smallest, jpeg.size());
        largest = std::max(largest, jpeg.size());
    }
    std::printf("made %lld pictures of %lld to %lld bytes in %s\n",
                static_cast<long long>(all.size()), static_cast<long long>(smallest),
                static_cast<long long>(largest), base.c_str());
}

}  // namespace

// Records every text shown and answers Yes when offered, else OK, else what EscapeButton picks;
// the benchmarks treat a non-empty Asked as a failure.
TMsgButton AnsweringBoxes::Show(QWidget*, const QString&, const QString& text, TMsgIcon,
                                TMsgButtons buttons) {
    Asked.append(text);
    if (buttons & mbYes) {
        return mbYes;
    }
    if (buttons & mbOK) {
        return mbOK;
    }
    return EscapeButton(buttons);
}

QString pictureCaption(int number) {
    return QStringLiteral("Harbour at dawn, picture %1").arg(number);
}

// Inverse of picturePath's names: "pic_00042.jpg" gives base name "pic_00042", then "00042" and
// 42; other names, or a non-numeric rest, give -1.
int pictureNumber(const QString& path) {
    const QString name = QFileInfo(path).completeBaseName();
    if (!name.startsWith(QStringLiteral("pic_"))) {
        return -1;
    }
    bool ok = false;
    const int number = name.mid(4).toInt(&ok);
    return ok ? number : -1;
}

// FolderFiles gets numbers 0 to 4999 and MoreFiles 5000 to 9999, listed on every call whether or
// not the files already exist.
WindowPictures prepareWindowPictures(const std::string& dataFolder) {
    const fs::path base = fs::path(dataFolder) / "window_pictures";
    WindowPictures pictures;
    pictures.Folder = qPath(base / "folder");
    for (int number = 0; number < FolderPictures + MorePictures; ++number) {
        (number < FolderPictures ? pictures.FolderFiles : pictures.MoreFiles)
            .append(qPath(picturePath(base, number)));
    }
    makeOnce(base, [&pictures, &base] { makePictures(base, pictures.All()); });
    return pictures;
}

BenchWindow::BenchWindow(const QString& appFolder,
                         const std::function<void(const QString& database)>& fillDatabase,
                         const UploaderFactory& makeUploader)
    : FAppFolder(appFolder) {
    if (!QDir().mkpath(appFolder)) {
        throw std::runtime_error("cannot create " + appFolder.toStdString());
    }
    QDir folder(appFolder);
    // Removing the batch file, database and settings makes every window start from an empty state,
    // even when the folder was used by an earlier run.
    folder.remove(QStringLiteral("images.txt"));
    folder.remove(QStringLiteral("imagedata.db"));
    const QString settingsFile = folder.filePath(QStringLiteral("settings.ini"));
    folder.remove(settingsFile);
    SetAppFolder(appFolder);
    createImageDatabase(DatabasePath());
    // Runs on the freshly created database before the form opens it.
    if (fillDatabase) {
        fillDatabase(DatabasePath());
    }

    // Without a caller's factory, the uploader points at a local address.
    UploaderFactory factory = makeUploader;
    if (!factory) {
        factory = [] {
            // Port 9 is never contacted: making the engine sends nothing.
            return std::make_unique<TPTUploader>(
                GetPictarraPort(false, QStringLiteral("http://127.0.0.1:9/")));
        };
    }
    FForm = std::make_unique<TPTZevevUduduviMainForm>(
        TMainFormEnvironment{Boxes, Desktop, std::move(factory), &Vault, settingsFile});
    // On failure the texts the boxes were asked to show become the exception's message.
    if (!FForm->FormCreate()) {
        throw std::runtime_error("the window could not open " + DatabasePath().toStdString() +
                                 ": " + Boxes.Asked.join(QLatin1Char('\n')).toStdString());
    }
    // Reading "images.txt" at the first activation is not what these benchmarks time.
    FForm->BatchList().BatchLoaded = true;
    FForm->show();
    QElapsedTimer waited;
    waited.start();
    // Processes events in slices of up to 10 ms until the native window exists and is exposed, so
    // no timed round includes the first showing.
    while (!(FForm->windowHandle() && FForm->windowHandle()->isExposed())) {
        if (waited.elapsed() > ExposeTimeoutMs) {
            throw std::runtime_error("the window was never shown");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    runEventsFor(50);
}

BenchWindow::~BenchWindow() {
    // The window writes its batch file into the program's folder as it goes.
    SetAppFolder(FAppFolder);
    FForm.reset();
    QCoreApplication::processEvents();
}

QString BenchWindow::DatabasePath() const {
    return QDir(FAppFolder).filePath(QStringLiteral("imagedata.db"));
}

// Passes the time still left as the limit of each call, e.g. 50 ms with 30 already spent leaves
// 20; zero or less processes nothing.
void runEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = milliseconds; left > 0; left = milliseconds - clock.elapsed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(left));
    }
}

// A zero-interval timer fires once the loop has no other work, so its timeouts mark loop turns;
// the application-wide filter sees every paint.
EventLoopTurns::EventLoopTurns() {
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (FRunning) {
            FTurns.push_back(FClock.nsecsElapsed());
        }
    });
    qApp->installEventFilter(this);
}

EventLoopTurns::~EventLoopTurns() {
    qApp->removeEventFilter(this);
}

// Clearing resets the previous round; the reserve keeps pushes during timing from reallocating
// until 100,000 entries, and all times count from this call.
void EventLoopTurns::Start() {
    FTurns.clear();
    FPaints.clear();
    FTurns.reserve(100000);
    FPaints.reserve(100000);
    FClock.start();
    FRunning = true;
    FTimer.start();
}

// FStopped is the closing bound of the last gap in TurnGaps and longestGap.
void EventLoopTurns::Stop() {
    FStopped = FClock.nsecsElapsed();
    FRunning = false;
    FTimer.stop();
}

bool EventLoopTurns::eventFilter(QObject* watched, QEvent* event) {
    if (FRunning && event->type() == QEvent::Paint) {
        FPaints.push_back(FClock.nsecsElapsed());
    }
    return QObject::eventFilter(watched, event);
}

// One gap per recorded turn plus a last one up to FStopped, each with the time its spans overlap;
// e.g. gap 10 to 30 and span 25 to 40 add 5. The moving first index expects spans in time order.
std::vector<TurnGap> EventLoopTurns::TurnGaps(const std::vector<TimeSpan>& spans) const {
    std::vector<TurnGap> gaps;
    gaps.reserve(FTurns.size() + 1);
    std::size_t first = 0;  // the first span that may still reach into a later gap
    const auto add = [&](qint64 from, qint64 to) {
        while (first < spans.size() && spans[first].End <= from) {
            ++first;
        }
        TurnGap gap{from, to, 0};
        for (std::size_t i = first; i < spans.size() && spans[i].Begin < to; ++i) {
            gap.Inside += std::min(spans[i].End, to) - std::max(spans[i].Begin, from);
        }
        gaps.push_back(gap);
    };
    qint64 previous = 0;
    for (const qint64 time : FTurns) {
        add(previous, time);
        previous = time;
    }
    add(previous, FStopped);
    return gaps;
}

// Largest step between consecutive times, starting from Start at zero and ending at FStopped, in
// milliseconds; times 2, 9 and 12 ms with a stop at 20 give 8 ms, and no times give FStopped
// itself.
double EventLoopTurns::longestGap(const std::vector<qint64>& times) const {
    qint64 previous = 0;
    qint64 longest = 0;
    for (const qint64 time : times) {
        longest = std::max(longest, time - previous);
        previous = time;
    }
    longest = std::max(longest, FStopped - previous);
    return static_cast<double>(longest) / 1e6;
}

}  // namespace bench
