#include "FolderScan.h"

#include <QFile>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

struct TDirCloser {
    void operator()(DIR* Dir) const { closedir(Dir); }
};
// Closes the enumeration on every way out of a folder, a handler's exception included.
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

enum class TEntryKind { Folder, File, Skipped };

bool IsDotOrDotDot(const char* Name) {
    return Name[0] == '.' && (Name[1] == '\0' || (Name[1] == '.' && Name[2] == '\0'));
}

// Anything that is not a folder counts as a file, as hidden and special files are searched
// too. Links to folders count as Skipped so that a link loop cannot make the search endless;
// dangling links are Skipped as they lead nowhere.
TEntryKind KindOf(DIR* Dir, const dirent& Entry) {
    switch (Entry.d_type) {
        case DT_DIR:
            return TEntryKind::Folder;
        case DT_REG:
            return TEntryKind::File;
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            return TEntryKind::File;
    }
    struct stat Info {};
    // Some file systems leave d_type unknown; only then is lstat needed to tell a link apart.
    if (Entry.d_type == DT_UNKNOWN) {
        if (fstatat(dirfd(Dir), Entry.d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
            return TEntryKind::Skipped;
        }
        if (!S_ISLNK(Info.st_mode)) {
            return S_ISDIR(Info.st_mode) ? TEntryKind::Folder : TEntryKind::File;
        }
    }
    if (fstatat(dirfd(Dir), Entry.d_name, &Info, 0) != 0 || S_ISDIR(Info.st_mode)) {
        return TEntryKind::Skipped;
    }
    return TEntryKind::File;
}

// Matches raw entry names against a mask. The common masks are answered on the bytes, so
// most entries are never decoded into a QString.
class TNameMatcher {
  public:
    explicit TNameMatcher(const QString& Mask) : FMask(Mask) {
        if (Mask == u"*" || Mask == u"*.*") {
            FKind = TKind::Everything;
            return;
        }
        // "*" followed by plain ASCII, such as "*.jpg": a case-blind suffix compare.
        if (Mask.size() < 2 || Mask[0] != u'*') {
            return;
        }
        for (const QChar Char : QStringView(Mask).mid(1)) {
            if (Char.unicode() >= 0x80 || Char == u'*' || Char == u'?') {
                return;
            }
            FSuffix.append(static_cast<char>(Char.toCaseFolded().unicode()));
        }
        FKind = TKind::AsciiSuffix;
    }

    bool Matches(const char* Name) const {
        switch (FKind) {
            case TKind::Everything:
                return true;
            case TKind::AsciiSuffix:
                if (const int Result = MatchSuffix(Name); Result >= 0) {
                    return Result == 1;
                }
                break;
            case TKind::General:
                break;
        }
        return MatchesWildcard(QFile::decodeName(Name), FMask);
    }

  private:
    enum class TKind { Everything, AsciiSuffix, General };

    // 1 or 0 when the bytes decide, -1 when they cannot. Walking back from the end, while
    // every byte seen is ASCII each byte is one character, so a mismatch there is final; a
    // non-ASCII byte needs the QString match, which knows its case folding.
    int MatchSuffix(const char* Name) const {
        const std::size_t Length = std::strlen(Name);
        const auto SuffixLength = static_cast<std::size_t>(FSuffix.size());
        // A UTF-8 name never has more characters than bytes, so it is too short as well.
        if (Length < SuffixLength) {
            return 0;
        }
        for (std::size_t I = 1; I <= SuffixLength; ++I) {
            const auto Byte = static_cast<unsigned char>(Name[Length - I]);
            if (Byte >= 0x80) {
                return -1;
            }
            const char Folded = static_cast<char>(Byte >= 'A' && Byte <= 'Z' ? Byte + 32 : Byte);
            if (Folded != FSuffix[SuffixLength - I]) {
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
    const auto DiscardFolders = qScopeGuard([this] { FFolders.clear(); });
    FFolders = QStringList{Folder};
    FFilesFound = 0;
    try {
        if (IncludeSubfolders) {
            ScanFolder(Folder, QStringLiteral("*.*"), TScanMode::CollectFolders);
        }
        const qsizetype Count = FFolders.size();
        for (qsizetype I = 0; I < Count; ++I) {
            ScanFolder(FFolders.at(I), Mask, TScanMode::ReportFiles);
        }
    } catch (const TSearchStopped&) {
        return -1;
    }
    return FFilesFound;
}

void TFolderScan::ScanFolder(const QString& Folder, const QString& Pattern, TScanMode Mode) {
    QString Base = Folder;
    while (Base.endsWith(u'/')) {
        Base.chop(1);
    }
    // Opening Base + "/" lists the folder whose entries become Base + "/" + name; it also
    // turns the root folder, "/" with its separator cut, back into "/".
    const TDirHandle Dir(opendir(QFile::encodeName(Base + u'/').constData()));
    if (!Dir) {
        return;
    }
    const TNameMatcher Matcher(Pattern);
    const auto NextMatch = [&]() -> dirent* {
        while (dirent* Entry = readdir(Dir.get())) {
            if (Matcher.Matches(Entry->d_name)) {
                return Entry;
            }
        }
        return nullptr;
    };
    // A folder with nothing that matches raises no event at all.
    dirent* Entry = NextMatch();
    if (!Entry) {
        return;
    }
    const auto PathOf = [&Base](const char* Name) { return Base + u'/' + QFile::decodeName(Name); };

    FFolderFilesCount = 0;
    if (OnCurrentSearchFolderChange) {
        bool ContinueSearch = true;
        OnCurrentSearchFolderChange(*this, Folder, ContinueSearch);
        if (!ContinueSearch) {
            throw TSearchStopped{};
        }
    }
    for (; Entry; Entry = NextMatch()) {
        if (IsDotOrDotDot(Entry->d_name)) {
            continue;
        }
        const TEntryKind Kind = KindOf(Dir.get(), *Entry);
        if (Mode == TScanMode::CollectFolders) {
            if (Kind == TEntryKind::Folder) {
                // Searched at once, so the list ends up in depth-first pre-order.
                const QString Subfolder = PathOf(Entry->d_name);
                FFolders.append(Subfolder);
                ScanFolder(Subfolder, Pattern, Mode);
            }
            continue;
        }
        if (Kind != TEntryKind::File) {
            continue;
        }
        ++FFilesFound;
        ++FFolderFilesCount;
        if (OnFileFound) {
            bool ContinueSearch = true;
            OnFileFound(*this, PathOf(Entry->d_name), ContinueSearch);
            if (!ContinueSearch) {
                break;
            }
        }
    }
    if (Mode == TScanMode::ReportFiles && OnSubfolderFound) {
        bool ContinueSearch = true;
        OnSubfolderFound(*this, Folder, static_cast<std::uint32_t>(FFolderFilesCount),
                         ContinueSearch);
        if (!ContinueSearch) {
            throw TSearchStopped{};
        }
    }
}

bool MatchesWildcard(const QString& Name, const QString& Mask) {
    if (Mask == u"*.*") {
        return true;
    }
    // Greedy match that, on a mismatch, lets the last '*' swallow one more character.
    qsizetype N = 0;
    qsizetype M = 0;
    qsizetype StarM = -1;
    qsizetype StarN = 0;
    while (N < Name.size()) {
        if (M < Mask.size() && Mask[M] == u'*') {
            StarM = M++;
            StarN = N;
        } else if (M < Mask.size() &&
                   (Mask[M] == u'?' || Mask[M].toCaseFolded() == Name[N].toCaseFolded())) {
            ++M;
            ++N;
        } else if (StarM >= 0) {
            M = StarM + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (M < Mask.size() && Mask[M] == u'*') {
        ++M;
    }
    return M == Mask.size();
}
