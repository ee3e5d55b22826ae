// Select all and Apply a price on 2,000 rows of the real main window on X (Xvfb), without the
// accessibility bus, with it (a session bus, the AT-SPI bus and
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, as with a screen reader running), and with it and a
// stand-in for a screen reader listening to every event. With the bus, each command may take
// at most twice as long as without it.
//
// The program runs itself once for each, as a child under xvfb-run (and dbus-run-session for
// the bus), since a process decides once at its start whether it talks to the accessibility
// bus. The children time with a clock of their own; Google Benchmark would time the children's
// start-up, not the commands. Each child reports, per round, how many changes the list told its
// view of (with the bus, each is an accessibility event) and how many signals the stand-in got.
//
//     bench_window_a11y --data=DIR [--rounds=N]

#include "batch_list_un.h"
#include "bench_report.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "main_un.h"
#include "metadata_panel_un.h"
#include "sqlite_db.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int Rows = 2000;
constexpr double Limit = 2.0;
constexpr char ChildOption[] = "--child=";
constexpr char RoundsOption[] = "--rounds=";
constexpr int DefaultRounds = 2;
constexpr int BusWaitMs = 10000;
constexpr int SettleMs = 300;
constexpr char MemoryFolder[] = "/dev/shm";

struct Times {
    double SelectAll = std::numeric_limits<double>::infinity();
    double Apply = std::numeric_limits<double>::infinity();
};

// Stands in for a screen reader on the accessibility bus: registers with the registry for
// every object, window and focus event, which makes the program send them, and counts the
// signals that arrive. It lives on a thread of its own, as a reader lives in a process of its
// own.
class ScreenReaderStandIn : public QObject {
    Q_OBJECT

  public:
    // Connects and registers; run on the object's own thread.
    void Start() {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage address = QDBusConnection::sessionBus().call(ask);
        if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
            Failure = "no address of the accessibility bus";
            return;
        }
        QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().first().toString(),
                                                            QStringLiteral("screen-reader"));
        for (const char* kind : {"Object", "Window", "Focus"}) {
            if (!bus.connect(QString(), QString(),
                             QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(kind),
                             QString(), this, SLOT(received(QDBusMessage)))) {
                Failure = "cannot listen to the accessibility events";
                return;
            }
        }
        for (const char* event : {"object:", "window:", "focus:"}) {
            QDBusMessage registration = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"),
                QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            registration << QString::fromLatin1(event) << QStringList() << QString();
            const QDBusMessage reply = bus.call(registration);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                Failure = "the registry refused the events: " + reply.errorMessage().toStdString();
                return;
            }
        }
        Started = true;
    }

    std::atomic<bool> Started{false};
    std::string Failure;
    std::atomic<long> Received{0};

  private slots:
    void received(const QDBusMessage&) { ++Received; }
};

// What one command cost: from its start until the events it left behind have run, the longest
// stretch in that time in which the window handled no input, the changes the list told its
// view of (with the bus, each becomes an accessibility event) and the accessibility signals a
// screen reader received.
struct CommandTime {
    double Seconds = 0;
    double FrozenSeconds = 0;
    long Changes = 0;
    long Signals = 0;
};

// Runs the command, then the window's events until they (and the signals sent to the reader)
// have been quiet for a while.
template <typename Command>
CommandTime timeCommand(TBatchList& list, Command&& command, const ScreenReaderStandIn* reader) {
    const long before = reader != nullptr ? reader->Received.load() : 0;
    long changes = 0;
    const QObject counting;
    QObject::connect(&list.Model(), &QAbstractItemModel::dataChanged, &counting,
                     [&changes] { ++changes; });
    QObject::connect(list.View().selectionModel(), &QItemSelectionModel::selectionChanged,
                     &counting, [&changes] { ++changes; });
    bench::EventLoopTurns turns;
    turns.Start();
    const qint64 start = turns.NowNs();
    command();
    QCoreApplication::processEvents();
    const qint64 end = turns.NowNs();
    // Work the command left for later (such as accessibility updates) shows up here.
    long seen = -1;
    do {
        seen = reader != nullptr ? reader->Received.load() : 0;
        bench::runEventsFor(SettleMs);
    } while (reader != nullptr && reader->Received.load() != seen);
    turns.Stop();
    return {static_cast<double>(end - start) / 1e9, turns.LongestTurnGapMs() / 1e3, changes,
            seen - before};
}

std::string optionValue(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(option, 0) == 0) {
            return argument.substr(std::char_traits<char>::length(option));
        }
    }
    return {};
}

// The window after a finished round: nothing selected, nothing stored.
void startAfresh(bench::BenchWindow& window) {
    TPTZevevUduduviMainForm& form = window.Form();
    form.BatchList().ClearSelection();
    form.Store().Database().exec(QStringLiteral("DELETE FROM images"));
    bench::runEventsFor(50);
    if (form.BatchList().SelectedCount() != 0) {
        throw std::runtime_error("the selection was not cleared");
    }
}

void checkApplied(bench::BenchWindow& window, double price) {
    TPTZevevUduduviMainForm& form = window.Form();
    if (!window.Boxes.Asked.isEmpty()) {
        throw std::runtime_error("the window asked " +
                                 window.Boxes.Asked.join(" | ").toStdString());
    }
    for (int row = 0; row < Rows; ++row) {
        const TPTImageInfo* record = form.BatchList().RecordAt(row);
        if (record == nullptr || record->Price != price) {
            throw std::runtime_error("row " + std::to_string(row) + " did not take the price");
        }
    }
    SqliteStatement count(form.Store().Database().handle(),
                          QStringLiteral("SELECT COUNT(*) FROM images WHERE price = ?"));
    count.bind(1, price);
    if (!count.step() || count.columnInt64(0) != Rows) {
        throw std::runtime_error("the store does not hold the price for every picture");
    }
}

// The three ways the program runs here: no accessibility bus; the bus, with nobody listening;
// the bus with a stand-in for a screen reader listening to every event.
enum class Setting { Plain, Bus, Reader };

const char* settingName(Setting setting) {
    switch (setting) {
        case Setting::Plain:
            return "plain";
        case Setting::Bus:
            return "bus";
        case Setting::Reader:
            return "reader";
    }
    return "";
}

// One process, one window: the rounds' fastest Select all and Apply.
int runChild(int argc, char** argv, Setting setting) {
    QApplication application(argc, argv);
    const bool withBus = setting != Setting::Plain;
    if (withBus) {
        // The bridge reaches the accessibility bus after the event loop has run a little.
        QElapsedTimer waited;
        waited.start();
        while (!QAccessible::isActive() && waited.elapsed() < BusWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    if (QAccessible::isActive() != withBus) {
        std::fprintf(stderr, "accessibility is %s, expected %s\n",
                     QAccessible::isActive() ? "active" : "inactive",
                     withBus ? "active" : "inactive");
        return 1;
    }
    QThread readerThread;
    ScreenReaderStandIn reader;
    if (setting == Setting::Reader) {
        reader.moveToThread(&readerThread);
        readerThread.start();
        QMetaObject::invokeMethod(
            &reader, [&reader] { reader.Start(); }, Qt::BlockingQueuedConnection);
        if (!reader.Started) {
            std::fprintf(stderr, "the screen reader's stand-in: %s\n", reader.Failure.c_str());
            return 1;
        }
    }
    struct TStopReader {
        QThread& thread;
        ~TStopReader() {
            thread.quit();
            thread.wait();
        }
    } stopReader{readerThread};

    const std::string data = bench::dataFolder(argc, argv);
    const int rounds = std::max(1, std::atoi(optionValue(argc, argv, RoundsOption).c_str()));
    const QStringList files = bench::prepareWindowPictures(data).All();
    // Every applied picture is saved with a flush to disk; on a shared machine those flushes
    // take from 2 to 40 s for the same 2,000 pictures. In memory, the times are the window's.
    const QTemporaryDir memoryFolder(QDir(MemoryFolder).exists()
                                         ? QString::fromLatin1(MemoryFolder) +
                                               QStringLiteral("/window_a11y-XXXXXX")
                                         : QString());
    const QString appFolder =
        memoryFolder.isValid()
            ? memoryFolder.path()
            : QFile::decodeName((fs::path(data) / "window_a11y" / settingName(setting)).c_str());
    bench::BenchWindow window(appFolder);
    TPTZevevUduduviMainForm& form = window.Form();
    TBatchList& list = form.BatchList();
    for (int index = 0; index < Rows; ++index) {
        list.AddImageFile(files.at(index));
    }
    list.UpdateStatusCounts();
    if (list.RowCount() != Rows) {
        throw std::runtime_error("the window has " + std::to_string(list.RowCount()) + " rows");
    }
    TMetadataPanel& panel = form.MetadataPanel();
    panel.rbSelectNextFile->setChecked(true);
    const ScreenReaderStandIn* listening = setting == Setting::Reader ? &reader : nullptr;
    if (listening != nullptr && listening->Received == 0) {
        std::fprintf(stderr, "the screen reader's stand-in heard nothing of the window\n");
        return 1;
    }

    Times best;
    for (int round = 0; round < rounds; ++round) {
        startAfresh(window);
        const CommandTime selectAll = timeCommand(
            list, [&form] { form.Commands().SelectAllAction->trigger(); }, listening);
        if (list.SelectedCount() != Rows) {
            throw std::runtime_error("Select all did not select every row");
        }

        const double price = 10.25 + round;
        panel.ebPrice->setFocus();
        panel.ebPrice->selectAll();
        const QString typed = QLocale().toString(price, 'f', 2);
        QTest::keyClicks(panel.ebPrice, typed);
        // With a reader listening, the bridge hands each key to the reader first and delivers
        // it when the reader has answered.
        QElapsedTimer typing;
        typing.start();
        while (panel.ebPrice->text() != typed && typing.elapsed() < BusWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        const CommandTime apply = timeCommand(
            list, [&panel] { QTest::mouseClick(panel.bbApplyChanges, Qt::LeftButton); }, listening);
        checkApplied(window, price);

        std::fprintf(stderr,
                     "  %-6s round %d: Select all %.3f s (frozen %.3f s, %ld changes, %ld "
                     "signals), Apply %.3f s (frozen %.3f s, %ld changes, %ld signals)\n",
                     settingName(setting), round + 1, selectAll.Seconds, selectAll.FrozenSeconds,
                     selectAll.Changes, selectAll.Signals, apply.Seconds, apply.FrozenSeconds,
                     apply.Changes, apply.Signals);
        best.SelectAll = std::min(best.SelectAll, selectAll.Seconds);
        best.Apply = std::min(best.Apply, apply.Seconds);
    }
    std::printf("TIMES select_all=%.6f apply=%.6f\n", best.SelectAll, best.Apply);
    return 0;
}

// Runs this program as a child in the setting and reads its times.
Times runMeasured(const QString& self, const QStringList& childArguments, Setting setting) {
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("-s"),
                          QStringLiteral("-screen 0 1280x900x24")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.remove(QStringLiteral("QT_ACCESSIBILITY"));
    if (setting != Setting::Plain) {
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // The bus launcher starts when first asked for the bus's address, as a desktop
        // session asks at login.
        arguments << QStringLiteral("dbus-run-session") << QStringLiteral("--")
                  << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral(
                         "dbus-send --session --print-reply --dest=org.a11y.Bus "
                         "/org/a11y/bus org.a11y.Bus.GetAddress >/dev/null && "
                         "exec \"$@\"")
                  << QStringLiteral("sh");
    }
    arguments << self << childArguments
              << QString::fromLatin1(ChildOption) + QString::fromLatin1(settingName(setting));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral("xvfb-run"), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        throw std::runtime_error(std::string("the measuring child failed: ") +
                                 settingName(setting));
    }
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("TIMES select_all=([0-9.]+) apply=([0-9.]+)"))
            .match(output);
    if (!match.hasMatch()) {
        throw std::runtime_error("the measuring child printed no times: " + output.toStdString());
    }
    return {match.captured(1).toDouble(), match.captured(2).toDouble()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = optionValue(argc, argv, ChildOption);
    for (const Setting setting : {Setting::Plain, Setting::Bus, Setting::Reader}) {
        if (mode == settingName(setting)) {
            return runChild(argc, argv, setting);
        }
    }

    QCoreApplication application(argc, argv);
    const std::string data = bench::dataFolder(argc, argv);
    // Made once here, so that the children only read them.
    bench::prepareWindowPictures(data);
    QStringList childArguments{QStringLiteral("--data=") + QString::fromStdString(data)};
    const std::string rounds = optionValue(argc, argv, RoundsOption);
    childArguments << QString::fromLatin1(RoundsOption) + (rounds.empty()
                                                               ? QString::number(DefaultRounds)
                                                               : QString::fromStdString(rounds));
    const QString self = QCoreApplication::applicationFilePath();

    const Times plain = runMeasured(self, childArguments, Setting::Plain);
    const Times bus = runMeasured(self, childArguments, Setting::Bus);
    const Times reader = runMeasured(self, childArguments, Setting::Reader);
    std::printf("%d rows, xcb on Xvfb, fastest round of each, in seconds (ratio to no bus):\n",
                Rows);
    std::printf("                 no bus         bus              bus and a listener\n");
    std::printf("  Select all     %7.3f   %7.3f (%5.2f)   %7.3f (%5.2f)\n", plain.SelectAll,
                bus.SelectAll, bus.SelectAll / plain.SelectAll, reader.SelectAll,
                reader.SelectAll / plain.SelectAll);
    std::printf("  Apply a price  %7.3f   %7.3f (%5.2f)   %7.3f (%5.2f)\n", plain.Apply, bus.Apply,
                bus.Apply / plain.Apply, reader.Apply, reader.Apply / plain.Apply);
    const double ratio = std::max({bus.SelectAll / plain.SelectAll, bus.Apply / plain.Apply,
                                   reader.SelectAll / plain.SelectAll, reader.Apply / plain.Apply});
    std::printf("ratio = the largest of (time with the bus / time without it)\n");
    std::printf("RESULT window_a11y ratio=%.3f limit=%.2f\n", ratio, Limit);
    return 0;
}

#include "window_a11y_bench.moc"
