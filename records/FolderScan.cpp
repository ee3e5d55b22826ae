#include "FolderScan.h"

#include <QFile>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct TDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
// Closes the enumeration on every way out of a folder, a handler's exception included.
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

enum class TEntryKind { Folder, File, Skipped };

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

TEntryKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) {
        return TEntryKind::Folder;
    }
    return S_ISREG(mode) ? TEntryKind::File : TEntryKind::Skipped;
}

// Regular files count as files, hidden ones included. FIFOs, sockets and devices are Skipped:
// they hold no picture, and opening a FIFO waits for a writer. Links to folders count as
// Skipped so that a link loop cannot make the search endless; dangling links are Skipped as
// they lead nowhere.
TEntryKind kindOf(DIR* dir, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return TEntryKind::Folder;
        case DT_REG:
            return TEntryKind::File;
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            return TEntryKind::Skipped;
    }
    struct stat info {};
    // Some file systems leave d_type unknown; only then is lstat needed to tell a link apart.
    if (entry.d_type == DT_UNKNOWN) {
        if (fstatat(dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return TEntryKind::Skipped;
        }
        if (!S_ISLNK(info.st_mode)) {
            return kindOfMode(info.st_mode);
        }
    }
    if (fstatat(dirfd(dir), entry.d_name, &info, 0) != 0 || S_ISDIR(info.st_mode)) {
        return TEntryKind::Skipped;
    }
    return kindOfMode(info.st_mode);
}

// File names are UTF-8 here. Bytes that are not decode to replacement characters, and the
// path made from them names no file; ASCII names, most of them, need no decoding to tell.
bool decodesExactly(const char* name) {
    for (const char* byte = name; *byte != '\0'; ++byte) {
        if (static_cast<unsigned char>(*byte) >= 0x80) {
            return QFile::encodeName(QFile::decodeName(name)) == name;
        }
    }
    return true;
}

// Matches raw entry names against a mask. The common masks are answered on the bytes, so
// most entries are never decoded into a QString.
class TNameMatcher {
  public:
    explicit TNameMatcher(const QString& mask) : FMask(mask) {
        if (mask == u"*" || mask == u"*.*") {
            FKind = TKind::Everything;
            return;
        }
        // "*" followed by plain ASCII, such as "*.jpg": a case-blind suffix compare.
        if (mask.size() < 2 || mask[0] != u'*') {
            return;
        }
        for (const QChar character : QStringView(mask).mid(1)) {
            if (character.unicode() >= 0x80 || character == u'*' || character == u'?') {
                return;
            }
            FSuffix.append(static_cast<char>(character.toCaseFolded().unicode()));
        }
        FKind = TKind::AsciiSuffix;
    }

    bool Matches(const char* name) const {
        switch (FKind) {
            case TKind::Everything:
                return true;
            case TKind::AsciiSuffix:
                if (const int result = MatchSuffix(name); result >= 0) {
                    return result == 1;
                }
                break;
            case TKind::General:
                break;
        }
        return MatchesWildcard(QFile::decodeName(name), FMask);
    }

  private:
    enum class TKind { Everything, AsciiSuffix, General };

    // 1 or 0 when the bytes decide, -1 when they cannot. Walking back from the end, while
    // every byte seen is ASCII each byte is one character, so a mismatch there is final; a
    // non-ASCII byte needs the QString match, which knows its case folding.
    int MatchSuffix(const char* name) const {
        const std::size_t length = std::strlen(name);
        const auto suffixLength = static_cast<std::size_t>(FSuffix.size());
        // A UTF-8 name never has more characters than bytes, so it is too short as well.
        if (length < suffixLength) {
            return 0;
        }
        for (std::size_t i = 1; i <= suffixLength; ++i) {
            const auto byte = static_cast<unsigned char>(name[length - i]);
            if (byte >= 0x80) {
                return -1;
            }
            const char folded = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            if (folded != FSuffix[suffixLength - i]) {
                return 0;
            }
        }
        return 1;
    }

    QString FMask;
    TKind FKind = TKind::General;
    QByteArray FSuffix;  // for AsciiSuffix: the mask after its '*', case-folded
};

}  // namespace

std::int32_t TFolderScan::Search(const QString& Folder, const QString& Mask,
                                 bool IncludeSubfolders) {
    const auto discardFolders = qScopeGuard([this] {
        FFolders.clear();
        FUnreadableReported.clear();
    });
    FFolders = QStringList{Folder};
    FFilesFound = 0;
    try {
        if (IncludeSubfolders) {
            ScanFolder(Folder, QStringLiteral("*.*"), TScanMode::CollectFolders);
        }
        const qsizetype count = FFolders.size();
        for (qsizetype i = 0; i < count; ++i) {
            ScanFolder(FFolders.at(i), Mask, TScanMode::ReportFiles);
        }
    } catch (const TSearchStopped&) {
        return -1;
    }
    return FFilesFound;
}

void TFolderScan::ScanFolder(const QString& Folder, const QString& Pattern, TScanMode Mode) {
    QString base = Folder;
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    const TEntryKind wanted =
        Mode == TScanMode::CollectFolders ? TEntryKind::Folder : TEntryKind::File;
    // The folder is read whole before anything is reported, so that its entries can be taken
    // in name order; each entry's kind is learnt once, while reading.
    bool anyMatch = false;
    bool unreadable = false;
    QStringList names;
    {
        // Opening base + "/" lists the folder whose entries become base + "/" + name; it also
        // turns the root folder, "/" with its separator cut, back into "/".
        const TDirHandle dir(opendir(QFile::encodeName(base + u'/').constData()));
        if (!dir) {
            return;
        }
        const TNameMatcher matcher(Pattern);
        while (const dirent* entry = readdir(dir.get())) {
            if (!matcher.Matches(entry->d_name)) {
                continue;
            }
            anyMatch = true;
            if (isDotOrDotDot(entry->d_name) || kindOf(dir.get(), *entry) != wanted) {
                continue;
            }
            if (!decodesExactly(entry->d_name)) {
                unreadable = true;
                continue;
            }
            names.append(QFile::decodeName(entry->d_name));
        }
    }
    // A folder with nothing that matches raises no event at all.
    if (!anyMatch) {
        return;
    }
    std::sort(names.begin(), names.end(), [](const QString& left, const QString& right) {
        return CompareNamesNaturally(left, right) < 0;
    });
    const auto pathOf = [&base](const QString& name) { return base + u'/' + name; };

    FFolderFilesCount = 0;
    if (OnCurrentSearchFolderChange) {
        bool continueSearch = true;
        OnCurrentSearchFolderChange(*this, Folder, continueSearch);
        if (!continueSearch) {
            throw TSearchStopped{};
        }
    }
    if (unreadable) {
        reportUnreadableName(Folder);
    }
    if (Mode == TScanMode::CollectFolders) {
        for (const QString& name : std::as_const(names)) {
            // Searched at once, so the list ends up in depth-first pre-order.
            const QString subfolder = pathOf(name);
            FFolders.append(subfolder);
            ScanFolder(subfolder, Pattern, Mode);
        }
        return;
    }
    for (const QString& name : std::as_const(names)) {
        ++FFilesFound;
        ++FFolderFilesCount;
        if (OnFileFound) {
            bool continueSearch = true;
            OnFileFound(*this, pathOf(name), continueSearch);
            if (!continueSearch) {
                break;
            }
        }
    }
    if (OnSubfolderFound) {
        bool continueSearch = true;
        OnSubfolderFound(*this, Folder, static_cast<std::uint32_t>(FFolderFilesCount),
                         continueSearch);
        if (!continueSearch) {
            throw TSearchStopped{};
        }
    }
}

void TFolderScan::reportUnreadableName(const QString& Folder) {
    if (FUnreadableReported.contains(Folder)) {
        return;
    }
    FUnreadableReported.insert(Folder);
    if (OnUnreadableName) {
        OnUnreadableName(*this, Folder);
    }
}

int CompareNamesNaturally(QStringView Left, QStringView Right) {
    const auto isDigit = [](QChar character) { return character >= u'0' && character <= u'9'; };
    const auto folded = [](QChar character) {
        if (character.unicode() < 0x80) {
            return character >= u'A' && character <= u'Z' ? QChar(character.unicode() + 32)
                                                          : character;
        }
        return character.toCaseFolded();
    };
    qsizetype l = 0;
    qsizetype r = 0;
    while (l < Left.size() && r < Right.size()) {
        if (isDigit(Left[l]) && isDigit(Right[r])) {
            // Numbers by value: without their leading zeros, the longer is the larger, and
            // runs of one length compare digit by digit. No run is too long for this.
            while (l < Left.size() && Left[l] == u'0') {
                ++l;
            }
            while (r < Right.size() && Right[r] == u'0') {
                ++r;
            }
            qsizetype leftEnd = l;
            while (leftEnd < Left.size() && isDigit(Left[leftEnd])) {
                ++leftEnd;
            }
            qsizetype rightEnd = r;
            while (rightEnd < Right.size() && isDigit(Right[rightEnd])) {
                ++rightEnd;
            }
            if (leftEnd - l != rightEnd - r) {
                return leftEnd - l < rightEnd - r ? -1 : 1;
            }
            for (; l < leftEnd; ++l, ++r) {
                if (Left[l] != Right[r]) {
                    return Left[l] < Right[r] ? -1 : 1;
                }
            }
            continue;
        }
        if (Left[l] != Right[r]) {
            const QChar leftChar = folded(Left[l]);
            const QChar rightChar = folded(Right[r]);
            if (leftChar != rightChar) {
                return leftChar < rightChar ? -1 : 1;
            }
        }
        ++l;
        ++r;
    }
    if (l < Left.size() || r < Right.size()) {
        return l < Left.size() ? 1 : -1;
    }
    // Names that differ only in case or in leading zeros ("IMG_5", "IMG_05") still get one
    // fixed order.
    return Left.compare(Right);
}

bool MatchesWildcard(const QString& Name, const QString& Mask) {
    if (Mask == u"*.*") {
        return true;
    }
    // Greedy match that, on a mismatch, lets the last '*' swallow one more character.
    qsizetype n = 0;
    qsizetype m = 0;
    qsizetype starM = -1;
    qsizetype starN = 0;
    while (n < Name.size()) {
        if (m < Mask.size() && Mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (m < Mask.size() &&
                   (Mask[m] == u'?' || Mask[m].toCaseFolded() == Name[n].toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < Mask.size() && Mask[m] == u'*') {
        ++m;
    }
    return m == Mask.size();
}
