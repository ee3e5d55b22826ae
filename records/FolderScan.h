#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Searches a folder, and on request every folder below it, for files whose names match a
// wildcard mask, and reports each file found through OnFileFound. A folder's files, and then
// its subfolders, are taken in natural name order (CompareNamesNaturally); a folder's files
// come before those of its subfolders. Every handler receives ContinueSearch set to true and
// may set it to false (see each event for what that does).
class TFolderScan {
  public:
    // Raised when the enumeration of a folder begins, in either pass. False stops the search.
    using TCurrentSearchFolderNotification =
        std::function<void(TFolderScan& Sender, const QString& FolderName, bool& ContinueSearch)>;
    // Raised for each matching file (full path). False skips the rest of the current folder.
    using TFileFoundNotification =
        std::function<void(TFolderScan& Sender, const QString& Filename, bool& ContinueSearch)>;
    // Raised after a folder's files were enumerated, with how many matched. False stops the
    // search.
    using TSubfolderFoundNotification =
        std::function<void(TFolderScan& Sender, const QString& FolderName, std::uint32_t FilesCount,
                           bool& ContinueSearch)>;

    // Raised once per folder and search when the folder holds an entry the search would use
    // (a matching file, or a subfolder while subfolders are searched) whose name is not valid
    // UTF-8. Such an entry is skipped: its name has no exact form as text, so a path made from
    // it would lead nowhere.
    using TUnreadableNameNotification =
        std::function<void(TFolderScan& Sender, const QString& FolderName)>;

    TCurrentSearchFolderNotification OnCurrentSearchFolderChange;
    TFileFoundNotification OnFileFound;
    TSubfolderFoundNotification OnSubfolderFound;
    TUnreadableNameNotification OnUnreadableName;

    // Returns the number of matching files found, or -1 when a handler stopped the search.
    // Any other error (one thrown by a handler included) leaves the search and reaches the
    // caller.
    std::int32_t Search(const QString& Folder, const QString& Mask, bool IncludeSubfolders);

  private:
    enum class TScanMode { CollectFolders, ReportFiles };
    // Thrown inside a search when a handler stops it; Search turns it into -1.
    struct TSearchStopped {};

    void ScanFolder(const QString& Folder, const QString& Pattern, TScanMode Mode);
    void reportUnreadableName(const QString& Folder);

    std::int32_t FFilesFound = 0;
    QStringList FFolders;  // folders still to search; exists only during a search
    std::int32_t FFolderFilesCount = 0;
    QSet<QString> FUnreadableReported;  // folders named by OnUnreadableName in this search
};

// Orders file names as cameras and people number them: a run of digits by its value, so that
// "IMG_2.jpg" comes before "IMG_10.jpg", and other characters without regard to letter case.
// Negative, zero or positive as Left comes before, with or after Right; zero only for equal
// names.
int CompareNamesNaturally(QStringView Left, QStringView Right);

// Wildcard match of a file name: '*' any run of characters, '?' one character, letter case
// ignored, and "*.*" matches every name.
bool MatchesWildcard(const QString& Name, const QString& Mask);
