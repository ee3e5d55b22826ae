/*
 * Turns crashes into reports. Installing fills static buffers with what the fatal-signal handler
 * needs (the loaded modules' ranges, build IDs and paths, the dump path, an alternate stack), runs
 * the dump once into /dev/null and installs the signal and terminate handlers. On a crash the
 * handler writes a line-based dump without allocating and re-raises the signal; a terminate first
 * leaves its message in a note beside the dump. At a later start CollectCrashReports turns dump
 * and note into a time-stamped report, resolving frames against modules loaded now with the same
 * path and build ID, and OfferCrashReports lets the user view or discard them.
 */
#include "error_report_un.h"

#include "FileVers.h"
#include "app_texts.h"
#include "embedded_metadata.h"
#include "http_client.h"
#include "message_boxes.h"
#include "sqlite_db.h"

#include <boost/stacktrace.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace {

// The signals that get the dump handler; each of them is also blocked while the handler runs, so a
// second one waits instead of entering it again.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
// The dump's first line: readDump takes a file that does not start with it as unreadable.
constexpr char kDumpFirstLine[] = "ptbatch crash dump";

// Reads the version from the running executable; any std::exception on the way gives "unknown"
// instead of ending the report.
QString programVersion() {
    try {
        TFileVersion version;
        version.ReadVersionInfo(OwnExecutableFile());
        return FileVersionText(version);
    } catch (const std::exception&) {
        // A report is still worth having without the version.
        return QStringLiteral("unknown");
    }
}

// A module (the program or a shared library) as it is loaded in this process.
struct TLoadedModule {
    // The path the dynamic linker gives, or the /proc/self/exe target for the executable itself.
    QByteArray Path;
    QByteArray BuildId;       // in hex; empty when the file carries none
    std::uintptr_t Base = 0;  // what the module's own addresses are moved by
    std::uintptr_t Low = 0;   // the memory its segments take
    std::uintptr_t High = 0;
};

// readlink adds no terminating zero, so the length it returns bounds the bytes taken; a failure
// gives an empty path.
QByteArray ownExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 ? QByteArray(path, static_cast<int>(length)) : QByteArray();
}

// Walks the notes of each PT_NOTE segment as loaded in memory: each is a header, a name padded to
// the alignment, then a description padded likewise; the GNU build-ID note's description comes
// back in hex.
QByteArray buildIdOf(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_NOTE) {
            continue;
        }
        // Notes are padded to 4 bytes unless the segment says 8; with 4, a size of 5 rounds to 8
        // and a size of 20 stays 20.
        const std::size_t alignment = header.p_align == 8 ? 8 : 4;
        const auto aligned = [alignment](std::size_t size) {
            return (size + alignment - 1) / alignment * alignment;
        };
        // dlpi_addr plus the segment's virtual address is where the segment sits in this process.
        const char* note = reinterpret_cast<const char*>(info.dlpi_addr + header.p_vaddr);
        const char* const end = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto* noteHeader = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const char* name = note + sizeof(ElfW(Nhdr));
            const char* description = name + aligned(noteHeader->n_namesz);
            // A note whose description would run past the segment ends the walk of that segment.
            if (description + noteHeader->n_descsz > end) {
                break;
            }
            // A name size of 4 covers "GNU" and its terminating zero.
            if (noteHeader->n_type == NT_GNU_BUILD_ID && noteHeader->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                return QByteArray(description, static_cast<int>(noteHeader->n_descsz)).toHex();
            }
            note = description + aligned(noteHeader->n_descsz);
        }
    }
    return {};
}

// Called by dl_iterate_phdr once for each loaded object, with data pointing at the vector to fill;
// returning 0 lets the walk go on to the next object.
int noteLoadedModule(dl_phdr_info* info, std::size_t, void* data) {
    TLoadedModule module;
    // The program itself comes without a name.
    module.Path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0'
                      ? QByteArray(info->dlpi_name)
                      : ownExecutablePath();
    module.BuildId = buildIdOf(*info);
    module.Base = info->dlpi_addr;
    // Low starts at the largest address so that the first PT_LOAD segment sets it; High starts at
    // 0.
    module.Low = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            // Example: base 0x400000 with segments at 0x0 of size 0x1000 and at 0x2000 of size
            // 0x500 gives Low 0x400000 and High 0x402500.
            module.Low = std::min<std::uintptr_t>(module.Low, info->dlpi_addr + header.p_vaddr);
            module.High = std::max<std::uintptr_t>(
                module.High, info->dlpi_addr + header.p_vaddr + header.p_memsz);
        }
    }
    // An object without PT_LOAD segments keeps Low above High and is not kept.
    if (module.Low < module.High) {
        static_cast<std::vector<TLoadedModule>*>(data)->push_back(std::move(module));
    }
    return 0;
}

// The objects in the order dl_iterate_phdr reports them; their indices become the module numbers
// of the dump.
std::vector<TLoadedModule> loadedModules() {
    std::vector<TLoadedModule> modules;
    ::dl_iterate_phdr(noteLoadedModule, &modules);
    return modules;
}

// What the signal handler uses, all set up when it is installed: it may not allocate, take a
// lock or look anything up.

// A module of gModules: its memory and where its build ID and path are in gModuleText.
struct TModuleRange {
    std::uintptr_t Low;
    std::uintptr_t High;
    std::uintptr_t Base;
    // TextBegin and TextEnd are a half-open range of gModuleText, with no terminating zero.
    std::size_t TextBegin;
    std::size_t TextEnd;
};

// Modules beyond this count, or whose text no longer fits gModuleText, are not in the handler's
// table.
constexpr std::size_t kMaxModules = 1024;
// gFrames has one slot more for the null frame that ends what safe_dump_to stores.
constexpr std::size_t kMaxFrames = 128;
// Beside the kernel's signal frame: what the handler and the unwinder take.
constexpr std::size_t kHandlerStackBytes = 64 * 1024;

// Copied at install so that the handler opens the file without a QString.
char gDumpFile[PATH_MAX] = {};
TModuleRange gModules[kMaxModules];
// Set once by noteModulesForTheHandler; moduleOf and writeDump read only the first gModuleCount
// entries.
std::size_t gModuleCount = 0;
char gModuleText[256 * 1024];
// Marks the modules some frame of the current dump falls in, so only those get a module line.
bool gModuleUsed[kMaxModules];
void* gFrames[kMaxFrames + 1];
// The first thread to reach the handler sets it; any later one sees true and waits.
std::atomic<bool> gCrashing{false};

// Each entry's text is the build ID in hex, or "-" when there is none, a space and the path: the
// rest of a module line exactly as readDump parses it.
void noteModulesForTheHandler() {
    std::size_t count = 0;
    std::size_t textLength = 0;
    for (const TLoadedModule& module : loadedModules()) {
        const QByteArray text =
            (module.BuildId.isEmpty() ? QByteArray("-") : module.BuildId) + ' ' + module.Path;
        // The first module that does not fit ends the table, so the indices stay those of
        // loadedModules.
        if (count == kMaxModules ||
            textLength + static_cast<std::size_t>(text.size()) > sizeof(gModuleText)) {
            break;
        }
        std::memcpy(gModuleText + textLength, text.constData(), text.size());
        gModules[count++] = {module.Low, module.High, module.Base, textLength,
                             textLength + static_cast<std::size_t>(text.size())};
        textLength += text.size();
    }
    gModuleCount = count;
}

// The module holding an address, or gModuleCount.
std::size_t moduleOf(std::uintptr_t address) {
    for (std::size_t i = 0; i < gModuleCount; ++i) {
        if (address >= gModules[i].Low && address < gModules[i].High) {
            return i;
        }
    }
    return gModuleCount;
}

// Loops until every byte is out: a write interrupted by a signal is tried again, while any other
// failure or a write of nothing gives up, as the handler has no way to report it.
void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// A line of the dump, put together without allocating.
class TDumpLine {
  public:
    TDumpLine& Text(const char* text) {
        while (*text != '\0') {
            Put(*text++);
        }
        return *this;
    }
    TDumpLine& Decimal(std::uint64_t value) { return Number(value, 10); }
    TDumpLine& Hex(std::uint64_t value) { return Number(value, 16); }
    // Writes what the line holds so far; End also ends the line.
    void Write(int fd) {
        writeAll(fd, FText, FLength);
        FLength = 0;
    }
    void End(int fd) {
        Put('\n');
        Write(fd);
    }

  private:
    // Characters past the 128-byte buffer are dropped, so a line never writes beyond it; on a full
    // line End's newline is dropped as well.
    void Put(char c) {
        if (FLength < sizeof(FText)) {
            FText[FLength++] = c;
        }
    }
    // Digits are collected least significant first, then put in reverse: 255 in base 16 gives
    // "ff", and 0 gives "0" because the loop runs once; 24 slots hold the 20 decimal digits of any
    // 64-bit value.
    TDumpLine& Number(std::uint64_t value, unsigned base) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0) {
            Put(digits[--count]);
        }
        return *this;
    }

    char FText[128];
    std::size_t FLength = 0;
};

// Literal names, so that the handler needs no lookup; the report's text comes from signalText
// instead.
const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGBUS:
            return "SIGBUS";
        default:
            return "?";
    }
}

// Where the signal interrupted the thread; 0 when this platform is not known here.
std::uintptr_t interruptedAt(const void* context) {
#if defined(__x86_64__)
    // On x86-64 the saved machine context holds the instruction pointer in REG_RIP; on aarch64 it
    // is pc.
    return static_cast<std::uintptr_t>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
    return 0;
#endif
}

// The dump, in lines:
//   ptbatch crash dump
//   signal <number> <name>
//   time <seconds since 1970> <nanoseconds>
//   frame <module> <offset in it, hex>     or  frame - <address, hex>  (in no known module)
//   module <module> <build ID, hex, or -> <path>
void writeDump(int fd, int signal, const timespec& time, std::uintptr_t interrupted) {
    TDumpLine line;
    line.Text(kDumpFirstLine).End(fd);
    line.Text("signal ").Decimal(static_cast<std::uint64_t>(signal)).Text(" ");
    line.Text(signalName(signal)).End(fd);
    line.Text("time ").Decimal(static_cast<std::uint64_t>(time.tv_sec)).Text(" ");
    line.Decimal(static_cast<std::uint64_t>(time.tv_nsec)).End(fd);

    // safe_dump_to stores raw addresses without allocating; its count includes a terminating null
    // frame, which count leaves out.
    const std::size_t stored = boost::stacktrace::safe_dump_to(0, gFrames, sizeof(gFrames));
    const std::size_t count = stored > 0 ? stored - 1 : 0;
    // The stack starts where the signal came: the handler's own frames and the kernel's
    // signal frame before it are left out.
    std::size_t first = 0;
    // When no frame equals the interrupted address, first stays 0 and the whole stack is written.
    for (std::size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(gFrames[i]) == interrupted) {
            first = i;
            break;
        }
    }
    // Cleared for each dump, since the warm-up dump at install marks modules too.
    std::fill(std::begin(gModuleUsed), std::end(gModuleUsed), false);
    for (std::size_t i = first; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(gFrames[i]);
        const std::size_t module = moduleOf(address);
        line.Text("frame ");
        if (module < gModuleCount) {
            gModuleUsed[module] = true;
            // The offset from the module's Base lets a later process resolve the frame wherever it
            // loads the module: address 0x7f0000401234 in a module with Base 0x7f0000400000 is
            // written as offset 1234.
            line.Decimal(module).Text(" ").Hex(address - gModules[module].Base);
        } else {
            line.Text("- ").Hex(address);
        }
        line.End(fd);
    }
    for (std::size_t module = 0; module < gModuleCount; ++module) {
        if (gModuleUsed[module]) {
            // Write sends "module <n> " alone; the stored text follows directly, so a long path is
            // not cut to the line buffer's 128 bytes.
            line.Text("module ").Decimal(module).Text(" ").Write(fd);
            writeAll(fd, gModuleText + gModules[module].TextBegin,
                     gModules[module].TextEnd - gModules[module].TextBegin);
            writeAll(fd, "\n", 1);
        }
    }
}

void onFatalSignal(int signal, siginfo_t*, void* context) {
    // One dump: a thread crashing while another writes it waits for that one to end the process.
    if (gCrashing.exchange(true)) {
        // pause returns only after a handled signal, so the loop keeps this thread waiting until
        // the first thread ends the process.
        for (;;) {
            ::pause();
        }
    }
    // The realtime clock, so that readDump can turn the seconds back into a date.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The file is truncated so that it holds this dump alone, readable and writable by its owner
    // only.
    const int fd = ::open(gDumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeDump(fd, signal, now, interruptedAt(context));
        ::close(fd);
    }
    // The action is the default one again (SA_RESETHAND): the signal, blocked while the handler
    // runs, ends the process when it returns.
    ::raise(signal);
}

// The handler runs on a stack of its own, so that it still can when the thread's stack is used
// up. A large enough one the thread already has is kept: AddressSanitizer gives every thread
// one, and frees it as its own when the thread ends.
void useAlternateSignalStack() {
    // The kernel's signal frame, at least MINSIGSTKSZ, plus kHandlerStackBytes for the handler and
    // the unwinder.
    const long signalFrame = std::max<long>(::sysconf(_SC_SIGSTKSZ), MINSIGSTKSZ);
    const std::size_t needed = static_cast<std::size_t>(signalFrame) + kHandlerStackBytes;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= needed) {
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 2048 + 65536 = 67584 bytes become 17 pages,
    // 69632 bytes.
    const std::size_t size = (needed + page - 1) / page * page;
    // One page more is mapped for the guard below the stack.
    void* memory = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    // A guard page below: the handler overflowing its stack faults instead of writing over
    // other memory.
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = size;
    // When the stack cannot be set the mapping is given back, and the handler runs on the thread's
    // own stack.
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size + page);
    }
}

// The terminate handler: the current exception's what() text, or a fixed message, goes into the
// note beside the dump, which CollectCrashReports takes as the report's first line; abort then
// raises SIGABRT for the fatal handler.
void onTerminate() {
    QString message = QStringLiteral("The program ended without handling an error.");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = QString::fromLocal8Bit(error.what());
        } catch (...) {
            // The message above stays: the error is of no known kind.
        }
    }
    {
        // Closed before the abort, which leaves no destructor to write out what it holds.
        QFile note(QString::fromLocal8Bit(gDumpFile) + QStringLiteral(".txt"));
        if (note.open(QIODevice::WriteOnly)) {
            note.write(message.toUtf8());
        }
    }
    std::abort();
}

// A dump read back.
struct TCrashDump {
    struct TFrame {
        int Module = -1;    // -1: in no module known to the handler
        quint64 Value = 0;  // the offset in the module, or else the address
    };
    struct TModule {
        QByteArray BuildId;
        QByteArray Path;
    };

    // False when the text does not start with the dump's first line; everything else then keeps
    // its default.
    bool Readable = false;
    int Signal = 0;
    QDateTime Time;
    QList<TFrame> Frames;
    // Keyed by the module number that the frame lines use.
    QMap<int, TModule> Modules;
};

// Lines of an unknown kind or with too few fields are skipped, and a field that is not a number
// reads as 0.
TCrashDump readDump(const QByteArray& dump) {
    TCrashDump crash;
    const QList<QByteArray> lines = dump.split('\n');
    if (lines.isEmpty() || lines.first() != kDumpFirstLine) {
        return crash;
    }
    crash.Readable = true;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray& kind = fields.first();
        if (kind == "signal" && fields.size() >= 2) {
            crash.Signal = fields[1].toInt();
        } else if (kind == "time" && fields.size() >= 3) {
            // Seconds times 1000 plus nanoseconds over a million give milliseconds: "time 12
            // 345678901" gives 12345.
            crash.Time = QDateTime::fromMSecsSinceEpoch(fields[1].toLongLong() * 1000 +
                                                        fields[2].toLongLong() / 1000000);
        } else if (kind == "frame" && fields.size() >= 3) {
            TCrashDump::TFrame frame;
            // "-" marks a frame outside every module the handler knew.
            frame.Module = fields[1] == "-" ? -1 : fields[1].toInt();
            frame.Value = fields[2].toULongLong(nullptr, 16);
            crash.Frames.append(frame);
        } else if (kind == "module" && fields.size() >= 4) {
            // The path is the rest of the line, spaces and all.
            const qsizetype pathStart = fields[0].size() + fields[1].size() + fields[2].size() + 3;
            crash.Modules.insert(fields[1].toInt(), {fields[2] == "-" ? QByteArray() : fields[2],
                                                     line.mid(pathStart)});
        }
    }
    return crash;
}

// "SIGSEGV (Segmentation fault)".
QString signalText(int signal) {
    // sigabbrev_np gives the abbreviation without "SIG" and sigdescr_np the description; each is
    // null for a number it does not know.
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::sigdescr_np(signal);
    if (abbreviation == nullptr) {
        return QStringLiteral("signal %1").arg(signal);
    }
    QString text = QStringLiteral("SIG") + QString::fromLatin1(abbreviation);
    if (description != nullptr) {
        text += QStringLiteral(" (") + QString::fromLatin1(description) + QLatin1Char(')');
    }
    return text;
}

// The crashed process's frames, one a line: function, file and line where this process has the
// same module loaded and its symbols or debug information say so, and always module and offset.
QString crashStack(const TCrashDump& crash) {
    const std::vector<TLoadedModule> loaded = loadedModules();
    QMap<int, TLoadedModule> here;
    for (auto module = crash.Modules.cbegin(); module != crash.Modules.cend(); ++module) {
        // A module matches only with equal path and build ID, since the dump's offsets mean
        // nothing in another build; two modules without build IDs match by path alone.
        const auto same = std::find_if(loaded.begin(), loaded.end(), [&](const TLoadedModule& l) {
            return l.Path == module->Path && l.BuildId == module->BuildId;
        });
        if (same != loaded.end()) {
            here.insert(module.key(), *same);
        }
    }
    QString stack;
    for (qsizetype i = 0; i < crash.Frames.size(); ++i) {
        const TCrashDump::TFrame& frame = crash.Frames[i];
        QString where;
        QString function;
        if (frame.Module < 0) {
            where =
                QStringLiteral("0x%1 (in no module loaded at start-up)").arg(frame.Value, 0, 16);
        } else {
            where =
                QFileInfo(QFile::decodeName(crash.Modules.value(frame.Module).Path)).fileName() +
                QStringLiteral("+0x%1").arg(frame.Value, 0, 16);
            const auto module = here.constFind(frame.Module);
            if (module != here.cend()) {
                // A return address points past its call, which may be the next line already,
                // or even the next function.
                const quint64 inCall = i > 0 && frame.Value > 0 ? frame.Value - 1 : frame.Value;
                // Frame 0 is taken as it is; later frames step back one byte: Base 0x5000 with
                // offset 0x1234 at frame 1 looks up 0x6233.
                const boost::stacktrace::frame resolved(
                    reinterpret_cast<const void*>(module->Base + inCall));
                function = QString::fromStdString(resolved.name());
                const std::string file = resolved.source_file();
                if (!function.isEmpty() && !file.empty()) {
                    function += QStringLiteral(" at ") + QString::fromStdString(file) +
                                QLatin1Char(':') + QString::number(resolved.source_line());
                }
            }
        }
        // The frame number is right-aligned in two places, as in " 3# ", then the function and
        // source when resolved, else the module and offset alone.
        stack += QStringLiteral("%1# ").arg(i, 2) +
                 (function.isEmpty() ? where : function + QStringLiteral(" in ") + where) +
                 QLatin1Char('\n');
    }
    if (!crash.Modules.isEmpty()) {
        stack += QStringLiteral("\nModules:\n");
        for (auto module = crash.Modules.cbegin(); module != crash.Modules.cend(); ++module) {
            stack += QFile::decodeName(module->Path);
            if (!module->BuildId.isEmpty()) {
                stack += QStringLiteral(", build ID ") + QString::fromLatin1(module->BuildId);
            }
            if (!here.contains(module.key())) {
                stack += QStringLiteral(" (not resolved: not loaded now, or another build)");
            }
            stack += QLatin1Char('\n');
        }
    }
    return stack;
}

QString crashReport(const TCrashDump& crash, const QString& terminateMessage) {
    // An unreadable dump still gives a report, of type "crash" with no stack and no time; a
    // terminate note's message replaces the default first line here and below.
    if (!crash.Readable) {
        return BuildErrorReport(
            terminateMessage.isEmpty()
                ? QStringLiteral("The program ended unexpectedly; its crash dump cannot be read.")
                : terminateMessage,
            QStringLiteral("crash"), {}, {}, QDateTime());
    }
    const QString signal = signalText(crash.Signal);
    return BuildErrorReport(
        terminateMessage.isEmpty()
            ? QStringLiteral("The program ended on the signal ") + signal + QLatin1Char('.')
            : terminateMessage,
        signal, crashStack(crash), {}, crash.Time);
}

// A name for a new file in the folder, not yet taken.
QString unusedFileName(const QDir& folder, const QString& stem, const QString& suffix) {
    // Tries stem plus suffix, then stem-2, stem-3 and so on until no file has the name: with
    // report.txt taken, report-2.txt.
    QString name = folder.filePath(stem + suffix);
    for (int number = 2; QFile::exists(name); ++number) {
        name = folder.filePath(stem + QLatin1Char('-') + QString::number(number) + suffix);
    }
    return name;
}

}  // namespace

// A modal dialog over the active window; it returns once the user closes it.
void TDialogErrorReporter::ShowReport(const QString& report) {
    TErrorReportDialog dialog(report, QApplication::activeWindow());
    dialog.exec();
}

TErrorReportDialog::TErrorReportDialog(const QString& report, QWidget* parent)
    : QDialog(parent), FReport(report) {
    setWindowTitle(QStringLiteral("Error report"));
    resize(640, 420);
    auto* intro = new QLabel(
        QStringLiteral("Something went wrong that the program did not expect. The information "
                       "applied to pictures is kept. Please save or copy this report and send "
                       "it to us."),
        this);
    intro->setWordWrap(true);
    auto* text = new QPlainTextEdit(report, this);
    text->setReadOnly(true);
    // No wrapping, so the stack's lines stay one a line.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setAccessibleName(QStringLiteral("Error report"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* save =
        buttons->addButton(QStringLiteral("Save report..."), QDialogButtonBox::ActionRole);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Copy to clipboard"), QDialogButtonBox::ActionRole);
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"),
                                                          QStringLiteral("ptbatch-report.txt"));
        if (!file.isEmpty()) {
            SaveReport(file);
        }
    });
    connect(copy, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    // Close is the box's reject role, so it rejects the dialog like Escape.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves any
// existing file as it was.
void TErrorReportDialog::SaveReport(const QString& fileName) {
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(FReport.toUtf8());
        file.commit();
    }
}

void TErrorReportDialog::CopyToClipboard() {
    QApplication::clipboard()->setText(FReport);
}

// A fixed order of lines: error, type, time in ISO form or "unknown" for an invalid time, then the
// program and library versions, the stack as given and, only when there are any, the last log
// lines.
QString BuildErrorReport(const QString& message, const QString& errorType, const QString& stack,
                         const QStringList& lastLogLines, const QDateTime& time) {
    QString report;
    report += QStringLiteral("Error: ") + message + QLatin1Char('\n');
    report += QStringLiteral("Type: ") + errorType + QLatin1Char('\n');
    report += QStringLiteral("Time: ") +
              (time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("unknown")) +
              QLatin1Char('\n');
    report += QStringLiteral("\nProgram: ptbatch ") + programVersion() + QLatin1Char('\n');
    report += QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) +
              QStringLiteral(", SQLite ") + SqliteLibraryVersion() + QStringLiteral(", Exiv2 ") +
              MetadataLibraryVersion() + QStringLiteral(", libcurl ") + HttpLibraryVersion() +
              QLatin1Char('\n');
    report += QStringLiteral("\nStack:\n") + stack;
    if (!lastLogLines.isEmpty()) {
        report += QStringLiteral("\nLast log lines:\n") + lastLogLines.join(QLatin1Char('\n')) +
                  QLatin1Char('\n');
    }
    return report;
}

// The dynamic type's name, demangled; the demangler's malloc'd buffer goes back through std::free,
// and a failed demangling keeps the mangled name.
QString ErrorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

// The calling thread's current stack as boost prints it.
QString CurrentStack() {
    std::ostringstream out;
    out << boost::stacktrace::stacktrace();
    return QString::fromStdString(out.str());
}

// The module table, the warm-up dump, the alternate stack and the handlers are all set here;
// sigaltstack works per thread, so the alternate stack belongs to the calling thread only.
void InstallCrashHandlers(const QString& dumpFile) {
    const QByteArray path = QFile::encodeName(dumpFile);
    // strncpy into one byte fewer than the buffer keeps its final zero, so the handler always has
    // a terminated path.
    std::strncpy(gDumpFile, path.constData(), sizeof(gDumpFile) - 1);
    noteModulesForTheHandler();
    // A first unwind may load what it needs and take locks, which the handler must not: the
    // handler's work is done once now, into nothing.
    if (const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC); sink >= 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Signal 0 and address 0 only serve the warm-up; nothing reads what it writes.
        writeDump(sink, 0, now, 0);
        ::close(sink);
    }
    useAlternateSignalStack();
    // Every crash signal is blocked while the handler runs; SA_RESETHAND puts back the default
    // action as the handler is entered, so the re-raised signal ends the process.
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) {
        ::sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (const int signal : kCrashSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(onTerminate);
}

// An empty or foreign dump gives the short report without a stack.
QString CrashReportFromDump(const QByteArray& dump, const QString& terminateMessage) {
    return crashReport(readDump(dump), terminateMessage);
}

// A dump or note found becomes a report named after the stem and the crash's UTC time, beside the
// dump; the time is the dump's own, else the dump file's modification time, else now. Every report
// of that stem is then listed by name, reports kept from earlier starts included.
QStringList CollectCrashReports(const QString& dumpFile) {
    const QFileInfo dumpInfo(dumpFile);
    const QDir folder = dumpInfo.dir();
    const QString stem = dumpInfo.completeBaseName() + QLatin1Char('-');
    QFile dump(dumpFile);
    QFile note(dumpFile + QStringLiteral(".txt"));
    if (dump.exists() || note.exists()) {
        QByteArray bytes;
        if (dump.open(QIODevice::ReadOnly)) {
            bytes = dump.readAll();
            dump.close();
        }
        QString message;
        if (note.open(QIODevice::ReadOnly)) {
            message = QString::fromUtf8(note.readAll());
            note.close();
        }
        const TCrashDump crash = readDump(bytes);
        const QDateTime time = crash.Time.isValid() ? crash.Time
                               : dump.exists()      ? dumpInfo.lastModified()
                                                    : QDateTime::currentDateTime();
        QSaveFile kept(unusedFileName(
            folder, stem + time.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
            QStringLiteral(".txt")));
        if (kept.open(QIODevice::WriteOnly)) {
            kept.write(crashReport(crash, message).toUtf8());
            // The dump goes only once its report is kept.
            if (kept.commit()) {
                dump.remove();
                note.remove();
            }
        }
    }
    QStringList reports;
    for (const QString& name :
         folder.entryList({stem + QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        reports.append(folder.filePath(name));
    }
    return reports;
}

// One question for all reports: Yes shows each in turn and deletes it, Discard deletes them all
// unread, and No or any other answer keeps every file for the next start.
void OfferCrashReports(const QStringList& reportFiles, QWidget* parent, TMessageBoxes& boxes,
                       TErrorReporter& reporter) {
    if (reportFiles.isEmpty()) {
        return;
    }
    const QString question =
        reportFiles.size() == 1
            ? QStringLiteral(
                  "The program ended unexpectedly, and a report of it was kept.\n\n"
                  "Do you want to see the report? No keeps it for the next start; "
                  "Discard deletes it.")
            : QStringLiteral(
                  "The program ended unexpectedly %1 times, and a report of each "
                  "was kept.\n\nDo you want to see the reports? No keeps them for "
                  "the next start; Discard deletes them.")
                  .arg(reportFiles.size());
    const TMsgButton answer = boxes.Show(parent, kApplicationTitle, question, TMsgIcon::Question,
                                         mbYes | mbNo | mbDiscard);
    if (answer != mbYes && answer != mbDiscard) {
        return;
    }
    for (const QString& fileName : reportFiles) {
        QFile report(fileName);
        if (answer == mbYes) {
            // A report that cannot be read stays for a later start.
            if (!report.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QString text = QString::fromUtf8(report.readAll());
            report.close();
            reporter.ShowReport(text);
        }
        // Reached for Discard, and for Yes once the report has been shown.
        report.remove();
    }
}
