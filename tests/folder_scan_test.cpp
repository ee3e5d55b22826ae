#include "FolderScan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Open file descriptors of this process, to see that every enumeration was closed.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FolderScanTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Temp.isValid());
        Root = Temp.path();
    }

    void MakeFolder(const QString& Path) { ASSERT_TRUE(QDir(Root).mkpath(Path)); }

    void MakeFile(const QString& Path) {
        QFile File(Root + u'/' + Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    }

    void MakeLink(const std::string& Target, const QString& Path) {
        fs::create_symlink(Target, (Root + u'/' + Path).toStdString());
    }

    // The entry names of a folder below Root in the order the file system lists them, which
    // a test cannot choose and so must read.
    std::vector<std::string> Listing(const QString& Folder) const {
        std::vector<std::string> Names;
        for (const fs::directory_entry& Entry :
             fs::directory_iterator((Root + u'/' + Folder).toStdString())) {
            Names.push_back(Entry.path().filename().string());
        }
        return Names;
    }

    // A path as the event log shows it: Root becomes "R".
    std::string Shown(const QString& Path) const {
        return Path.startsWith(Root) ? "R" + Path.mid(Root.size()).toStdString()
                                     : Path.toStdString();
    }

    // Records every event of Scan into Events as one line; the event numbered StopAtEvent
    // (counted from 0) answers ContinueSearch false.
    void Record(TFolderScan& Scan) {
        const auto Log = [this](std::string Line, bool& ContinueSearch) {
            Events.push_back(std::move(Line));
            if (Events.size() - 1 == StopAtEvent) {
                ContinueSearch = false;
            }
        };
        Scan.OnCurrentSearchFolderChange = [this, Log](TFolderScan&, const QString& Folder,
                                                       bool& ContinueSearch) {
            Log("change " + Shown(Folder), ContinueSearch);
        };
        Scan.OnFileFound = [this, Log](TFolderScan&, const QString& Filename,
                                       bool& ContinueSearch) {
            Log("file " + Shown(Filename), ContinueSearch);
        };
        Scan.OnSubfolderFound = [this, Log](TFolderScan&, const QString& Folder,
                                            std::uint32_t FilesCount, bool& ContinueSearch) {
            Log("subfolder " + Shown(Folder) + " " + std::to_string(FilesCount), ContinueSearch);
        };
    }

    // A fresh, recording search of Root (or a folder below it) whose events replace Events.
    std::int32_t Search(const QString& Mask, bool IncludeSubfolders, const QString& Folder = {}) {
        Events.clear();
        TFolderScan Scan;
        Record(Scan);
        return Scan.Search(Folder.isEmpty() ? Root : Folder, Mask, IncludeSubfolders);
    }

    QTemporaryDir Temp;
    QString Root;
    std::vector<std::string> Events;
    std::size_t StopAtEvent = std::numeric_limits<std::size_t>::max();
};

TEST_F(FolderScanTest, ReportsOnlyMatchingFilesOfTheFolder) {
    for (const char* Name : {"a.jpg", "PHOTO.JPG", ".hidden.jpg", "c.png", "noext", "jpg"}) {
        MakeFile(Name);
    }
    MakeFolder("x.jpg");
    MakeFile("x.jpg/inside.jpg");
    MakeFolder("S");
    MakeFile("S/s.jpg");

    std::vector<std::string> Expected{"change R"};
    for (const std::string& Name : Listing({})) {
        if (Name == "a.jpg" || Name == "PHOTO.JPG" || Name == ".hidden.jpg") {
            Expected.push_back("file R/" + Name);
        }
    }
    Expected.push_back("subfolder R 3");

    EXPECT_EQ(Search("*.jpg", false), 3);
    EXPECT_EQ(Events, Expected);
}

TEST_F(FolderScanTest, SearchesSubfoldersDepthFirstInPreOrder) {
    MakeFile("r.jpg");
    MakeFolder("A/A1");
    MakeFile("A/a.jpg");
    MakeFile("A/A1/a1.jpg");
    MakeFolder("B");
    MakeFile("B/b.jpg");
    MakeFolder("C");
    MakeFile("C/c.txt");

    // A1 must come right after A, before A's next sibling, whatever order A, B, C are in.
    std::vector<std::string> Folders{"R"};
    for (const std::string& Name : Listing({})) {
        if (Name.size() == 1) {
            Folders.push_back("R/" + Name);
        }
        if (Name == "A") {
            Folders.push_back("R/A/A1");
        }
    }
    const std::map<std::string, std::string> FileOf{
        {"R", "r.jpg"}, {"R/A", "a.jpg"}, {"R/A/A1", "a1.jpg"}, {"R/B", "b.jpg"}};

    // The collecting pass announces every folder; the reporting pass only those with a match.
    std::vector<std::string> Expected;
    for (const std::string& Folder : Folders) {
        Expected.push_back("change " + Folder);
    }
    for (const std::string& Folder : Folders) {
        if (const auto File = FileOf.find(Folder); File != FileOf.end()) {
            Expected.push_back("change " + Folder);
            Expected.push_back("file " + Folder + "/" + File->second);
            Expected.push_back("subfolder " + Folder + " 1");
        }
    }

    EXPECT_EQ(Search("*.jpg", true), 4);
    EXPECT_EQ(Events, Expected);

    TFolderScan WithoutHandlers;
    EXPECT_EQ(WithoutHandlers.Search(Root, "*.jpg", true), 4);
}

TEST_F(FolderScanTest, TrailingSeparatorsChangeOnlyTheRootFolderName) {
    MakeFile("r.jpg");
    MakeFolder("A");
    MakeFile("A/a.jpg");
    ASSERT_EQ(Search("*.jpg", true), 2);
    const std::vector<std::string> Plain = Events;

    for (const std::string Separators : {"/", "//"}) {
        SCOPED_TRACE(Separators);
        EXPECT_EQ(Search("*.jpg", true, Root + QString::fromStdString(Separators)), 2);
        std::vector<std::string> Normalized;
        for (const std::string& Line : Events) {
            if (Line == "change R" + Separators) {
                Normalized.push_back("change R");
            } else if (Line == "subfolder R" + Separators + " 1") {
                Normalized.push_back("subfolder R 1");
            } else {
                Normalized.push_back(Line);
            }
        }
        EXPECT_EQ(Normalized, Plain);
    }
}

TEST(FolderScan, PathsBelowTheRootFolderHaveOneSeparator) {
    // Stops at the first subfolder of "/" met while collecting, so the scan stays cheap.
    std::vector<QString> Folders;
    TFolderScan Scan;
    Scan.OnCurrentSearchFolderChange = [&](TFolderScan&, const QString& Folder, bool& Continue) {
        Folders.push_back(Folder);
        Continue = Folders.size() < 2;
    };
    EXPECT_EQ(Scan.Search("/", "*", true), -1);
    ASSERT_EQ(Folders.size(), 2u);
    EXPECT_EQ(Folders[0], "/");
    EXPECT_FALSE(Folders[1].startsWith("//")) << Folders[1].toStdString();
    EXPECT_EQ(QFileInfo(Folders[1]).path(), "/") << Folders[1].toStdString();
    EXPECT_TRUE(QFileInfo(Folders[1]).isDir()) << Folders[1].toStdString();
}

TEST_F(FolderScanTest, EmptyFolderIsAnnouncedOnlyWhileCollecting) {
    EXPECT_EQ(Search("*.jpg", false), 0);
    EXPECT_TRUE(Events.empty());

    // "." matches "*.*", so the collecting pass still enters the empty folder.
    EXPECT_EQ(Search("*.jpg", true), 0);
    EXPECT_EQ(Events, std::vector<std::string>{"change R"});
}

TEST_F(FolderScanTest, MissingFolderGivesNothing) {
    for (const bool IncludeSubfolders : {false, true}) {
        SCOPED_TRACE(IncludeSubfolders);
        EXPECT_EQ(Search("*.*", IncludeSubfolders, Root + "/missing"), 0);
        EXPECT_TRUE(Events.empty());
    }
}

TEST_F(FolderScanTest, LinksToFoldersAreNotFollowedLinksToFilesAreReported) {
    MakeFolder("real");
    MakeFile("real/p.jpg");
    MakeLink("..", "real/back");  // a loop back to Root
    MakeLink("real", "folderlink.jpg");
    MakeLink("real/p.jpg", "filelink.jpg");
    MakeLink("missing.jpg", "dangling.jpg");

    const std::vector<std::string> Expected{
        "change R",      "change R/real", "change R",          "file R/filelink.jpg",
        "subfolder R 1", "change R/real", "file R/real/p.jpg", "subfolder R/real 1"};
    EXPECT_EQ(Search("*.jpg", true), 2);
    EXPECT_EQ(Events, Expected);
}

// Names chosen so that the byte-wise shortcut for masks like "*.jpg" meets upper case,
// non-ASCII letters and a non-ASCII character (the Kelvin sign) that folds to ASCII 'k'.
TEST_F(FolderScanTest, MaskMatchesNamesWithoutRegardToCase) {
    const QString Kelvin = QStringLiteral("x.jp\u212A");
    const QString Etre = QStringLiteral("\u00C9t\u00E9.JPG");
    for (const QString& Name :
         {QString("PHOTO.JPG"), QString("photo.jpg"), Etre, QString("x.jpeg"), QString("jpg"),
          QString(".jpg"), QString("a.jpg.txt"), Kelvin, QString("noext")}) {
        MakeFile(Name);
    }
    struct Case {
        QString Mask;
        std::vector<QString> Expected;
    };
    const std::vector<Case> Cases{
        {"*.jpg", {"PHOTO.JPG", "photo.jpg", Etre, ".jpg"}},
        {"*.JPK", {Kelvin}},
        {QStringLiteral("*\u00C9.jpg"), {Etre}},
        {QStringLiteral("\u00C9T\u00C9*"), {Etre}},
        {"?????.jpg", {"PHOTO.JPG", "photo.jpg"}},
        {"*jpg", {"PHOTO.JPG", "photo.jpg", Etre, "jpg", ".jpg"}},
        {"*.*",
         {"PHOTO.JPG", "photo.jpg", Etre, "x.jpeg", "jpg", ".jpg", "a.jpg.txt", Kelvin, "noext"}},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Mask.toStdString());
        std::vector<QString> Found;
        TFolderScan Scan;
        Scan.OnFileFound = [&Found](TFolderScan&, const QString& Filename, bool&) {
            Found.push_back(QFileInfo(Filename).fileName());
        };
        EXPECT_EQ(Scan.Search(Root, Each.Mask, false), static_cast<int>(Each.Expected.size()));
        std::vector<QString> Expected = Each.Expected;
        std::sort(Found.begin(), Found.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Found, Expected);
    }
}

// Root holds r.jpg and the folders A (three files) and B (one file).
class FolderScanStopTest : public FolderScanTest {
  protected:
    void SetUp() override {
        FolderScanTest::SetUp();
        MakeFile("r.jpg");
        MakeFolder("A");
        for (const char* Name : {"A/a1.jpg", "A/a2.jpg", "A/a3.jpg"}) {
            MakeFile(Name);
        }
        MakeFolder("B");
        MakeFile("B/b.jpg");
        ASSERT_EQ(Search("*.jpg", true), 5);
        // 3 folders collected, then R and B with change, file, subfolder, and A with 3 files.
        ASSERT_EQ(Events.size(), 14u);
        Full = Events;
    }

    std::vector<std::string> Full;
};

TEST_F(FolderScanStopTest, StoppingEndsTheWholeSearchAtThatEvent) {
    for (const bool IncludeSubfolders : {false, true}) {
        ASSERT_GE(Search("*.jpg", IncludeSubfolders), 0);
        const std::vector<std::string> All = Events;
        for (std::size_t Stop = 0; Stop < All.size(); ++Stop) {
            if (All[Stop].starts_with("file")) {
                continue;
            }
            SCOPED_TRACE(std::to_string(IncludeSubfolders) + " " + All[Stop]);
            StopAtEvent = Stop;
            const std::size_t Descriptors = OpenDescriptors();
            EXPECT_EQ(Search("*.jpg", IncludeSubfolders), -1);
            EXPECT_EQ(Events, std::vector<std::string>(All.begin(), All.begin() + Stop + 1));
            EXPECT_EQ(OpenDescriptors(), Descriptors);
        }
        StopAtEvent = std::numeric_limits<std::size_t>::max();
    }
}

TEST_F(FolderScanStopTest, RootFolderStoppedGivesNoFile) {
    StopAtEvent = 0;
    for (const bool IncludeSubfolders : {false, true}) {
        SCOPED_TRACE(IncludeSubfolders);
        EXPECT_EQ(Search("*.jpg", IncludeSubfolders), -1);
        EXPECT_EQ(Events, std::vector<std::string>{"change R"});
    }
}

TEST_F(FolderScanStopTest, FileFoundFalseSkipsOnlyTheRestOfThatFolder) {
    const auto InA = [](const std::string& Line) { return Line.starts_with("file R/A/"); };
    const auto FirstInA = std::find_if(Full.begin(), Full.end(), InA);
    ASSERT_NE(FirstInA, Full.end());
    StopAtEvent = static_cast<std::size_t>(FirstInA - Full.begin());

    std::vector<std::string> Expected;
    for (auto Line = Full.begin(); Line != Full.end(); ++Line) {
        if (*Line == "subfolder R/A 3") {
            Expected.push_back("subfolder R/A 1");
        } else if (Line <= FirstInA || !InA(*Line)) {
            Expected.push_back(*Line);
        }
    }
    EXPECT_EQ(Search("*.jpg", true), 3);
    EXPECT_EQ(Events, Expected);
}

TEST_F(FolderScanStopTest, HandlerExceptionLeavesTheSearchAndTheObjectReusable) {
    MakeFolder("A/A1/A2");
    MakeFile("A/A1/A2/deep.jpg");
    struct Case {
        const char* Name;
        void (*Arm)(TFolderScan& Scan);
    };
    const Case Cases[]{
        {"deepest folder while collecting",
         [](TFolderScan& Scan) {
             Scan.OnCurrentSearchFolderChange = [](TFolderScan&, const QString& Folder, bool&) {
                 if (Folder.endsWith("/A2")) {
                     throw std::runtime_error("change");
                 }
             };
         }},
        {"file",
         [](TFolderScan& Scan) {
             Scan.OnFileFound = [](TFolderScan&, const QString&, bool&) {
                 throw std::runtime_error("file");
             };
         }},
        {"subfolder",
         [](TFolderScan& Scan) {
             Scan.OnSubfolderFound = [](TFolderScan&, const QString&, std::uint32_t, bool&) {
                 throw std::runtime_error("subfolder");
             };
         }},
    };
    ASSERT_EQ(Search("*.jpg", true), 6);
    const std::vector<std::string> Normal = Events;

    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        TFolderScan Scan;
        Each.Arm(Scan);
        const std::size_t Descriptors = OpenDescriptors();
        EXPECT_THROW(Scan.Search(Root, "*.jpg", true), std::runtime_error);
        EXPECT_EQ(OpenDescriptors(), Descriptors);

        Events.clear();
        Record(Scan);
        EXPECT_EQ(Scan.Search(Root, "*.jpg", true), 6);
        EXPECT_EQ(Events, Normal);
    }
}

TEST(MatchesWildcard, FollowsTheWildcardRules) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    const Case Cases[]{
        {"photo.jpg", "*.jpg", true},
        {"PHOTO.JPG", "*.jpg", true},
        {"photo.jpg", "*.JPG", true},
        {".jpg", "*.jpg", true},
        {"photo.jpeg", "*.jpg", false},
        {"photo.jpg.txt", "*.jpg", false},
        {"jpg", "*.jpg", false},
        {"a.jpg", "?.jpg", true},
        {"ab.jpg", "?.jpg", false},
        {".jpg", "?.jpg", false},
        {"noext", "*.*", true},
        {".", "*.*", true},
        {"noext", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"noext", "*.", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"aXbXc", "a*b*c", true},
        {"aab", "*ab", true},
        {"acb", "*a*b*", true},
        {"abcb", "a*b", true},
        {"ac", "a*?c", false},
        {"abc", "a**c", true},
    };
    for (const Case& Each : Cases) {
        EXPECT_EQ(MatchesWildcard(Each.Name, Each.Mask), Each.Matches)
            << '"' << Each.Name << "\" against \"" << Each.Mask << '"';
    }
    EXPECT_TRUE(
        MatchesWildcard(QStringLiteral("\u00C4RGER.JPG"), QStringLiteral("\u00E4rger.jpg")));
}

}  // namespace
