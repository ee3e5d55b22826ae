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
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FolderScanTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Temp.isValid());
        Root = Temp.path();
    }

    void MakeFolder(const QString& path) { ASSERT_TRUE(QDir(Root).mkpath(path)); }

    void MakeFile(const QString& path) {
        QFile file(Root + u'/' + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    void MakeLink(const std::string& target, const QString& path) {
        fs::create_symlink(target, (Root + u'/' + path).toStdString());
    }

    // The entry names of a folder below Root in the order the file system lists them, which
    // a test cannot choose and so must read.
    std::vector<std::string> Listing(const QString& folder) const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry :
             fs::directory_iterator((Root + u'/' + folder).toStdString())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // A path as the event log shows it: Root becomes "R".
    std::string Shown(const QString& path) const {
        return path.startsWith(Root) ? "R" + path.mid(Root.size()).toStdString()
                                     : path.toStdString();
    }

    // Records every event of scan into Events as one line; the event numbered StopAtEvent
    // (counted from 0) answers continueSearch false.
    void Record(TFolderScan& scan) {
        const auto logEvent = [this](std::string line, bool& continueSearch) {
            Events.push_back(std::move(line));
            if (Events.size() - 1 == StopAtEvent) {
                continueSearch = false;
            }
        };
        scan.OnCurrentSearchFolderChange = [this, logEvent](TFolderScan&, const QString& folder,
                                                            bool& continueSearch) {
            logEvent("change " + Shown(folder), continueSearch);
        };
        scan.OnFileFound = [this, logEvent](TFolderScan&, const QString& filename,
                                            bool& continueSearch) {
            logEvent("file " + Shown(filename), continueSearch);
        };
        scan.OnSubfolderFound = [this, logEvent](TFolderScan&, const QString& folder,
                                                 std::uint32_t filesCount, bool& continueSearch) {
            logEvent("subfolder " + Shown(folder) + " " + std::to_string(filesCount),
                     continueSearch);
        };
    }

    // A fresh, recording search of Root (or a folder below it) whose events replace Events.
    std::int32_t Search(const QString& mask, bool includeSubfolders, const QString& folder = {}) {
        Events.clear();
        TFolderScan scan;
        Record(scan);
        return scan.Search(folder.isEmpty() ? Root : folder, mask, includeSubfolders);
    }

    QTemporaryDir Temp;
    QString Root;
    std::vector<std::string> Events;
    std::size_t StopAtEvent = std::numeric_limits<std::size_t>::max();
};

TEST_F(FolderScanTest, ReportsOnlyMatchingFilesOfTheFolder) {
    for (const char* name : {"a.jpg", "PHOTO.JPG", ".hidden.jpg", "c.png", "noext", "jpg"}) {
        MakeFile(name);
    }
    MakeFolder("x.jpg");
    MakeFile("x.jpg/inside.jpg");
    MakeFolder("S");
    MakeFile("S/s.jpg");

    std::vector<std::string> expected{"change R"};
    for (const std::string& name : Listing({})) {
        if (name == "a.jpg" || name == "PHOTO.JPG" || name == ".hidden.jpg") {
            expected.push_back("file R/" + name);
        }
    }
    expected.push_back("subfolder R 3");

    EXPECT_EQ(Search("*.jpg", false), 3);
    EXPECT_EQ(Events, expected);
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
    std::vector<std::string> folders{"R"};
    for (const std::string& name : Listing({})) {
        if (name.size() == 1) {
            folders.push_back("R/" + name);
        }
        if (name == "A") {
            folders.push_back("R/A/A1");
        }
    }
    const std::map<std::string, std::string> fileOf{
        {"R", "r.jpg"}, {"R/A", "a.jpg"}, {"R/A/A1", "a1.jpg"}, {"R/B", "b.jpg"}};

    // The collecting pass announces every folder; the reporting pass only those with a match.
    std::vector<std::string> expected;
    for (const std::string& folder : folders) {
        expected.push_back("change " + folder);
    }
    for (const std::string& folder : folders) {
        if (const auto file = fileOf.find(folder); file != fileOf.end()) {
            expected.push_back("change " + folder);
            expected.push_back("file " + folder + "/" + file->second);
            expected.push_back("subfolder " + folder + " 1");
        }
    }

    EXPECT_EQ(Search("*.jpg", true), 4);
    EXPECT_EQ(Events, expected);

    TFolderScan withoutHandlers;
    EXPECT_EQ(withoutHandlers.Search(Root, "*.jpg", true), 4);
}

TEST_F(FolderScanTest, TrailingSeparatorsChangeOnlyTheRootFolderName) {
    MakeFile("r.jpg");
    MakeFolder("A");
    MakeFile("A/a.jpg");
    ASSERT_EQ(Search("*.jpg", true), 2);
    const std::vector<std::string> plain = Events;

    for (const std::string separators : {"/", "//"}) {
        SCOPED_TRACE(separators);
        EXPECT_EQ(Search("*.jpg", true, Root + QString::fromStdString(separators)), 2);
        std::vector<std::string> normalized;
        for (const std::string& line : Events) {
            if (line == "change R" + separators) {
                normalized.push_back("change R");
            } else if (line == "subfolder R" + separators + " 1") {
                normalized.push_back("subfolder R 1");
            } else {
                normalized.push_back(line);
            }
        }
        EXPECT_EQ(normalized, plain);
    }
}

TEST(FolderScan, PathsBelowTheRootFolderHaveOneSeparator) {
    // Stops at the first subfolder of "/" met while collecting, so the scan stays cheap.
    std::vector<QString> folders;
    TFolderScan scan;
    scan.OnCurrentSearchFolderChange = [&](TFolderScan&, const QString& folder,
                                           bool& continueSearch) {
        folders.push_back(folder);
        continueSearch = folders.size() < 2;
    };
    EXPECT_EQ(scan.Search("/", "*", true), -1);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "/");
    EXPECT_FALSE(folders[1].startsWith("//")) << folders[1].toStdString();
    EXPECT_EQ(QFileInfo(folders[1]).path(), "/") << folders[1].toStdString();
    EXPECT_TRUE(QFileInfo(folders[1]).isDir()) << folders[1].toStdString();
}

TEST_F(FolderScanTest, EmptyFolderIsAnnouncedOnlyWhileCollecting) {
    EXPECT_EQ(Search("*.jpg", false), 0);
    EXPECT_TRUE(Events.empty());

    // "." matches "*.*", so the collecting pass still enters the empty folder.
    EXPECT_EQ(Search("*.jpg", true), 0);
    EXPECT_EQ(Events, std::vector<std::string>{"change R"});
}

TEST_F(FolderScanTest, MissingFolderGivesNothing) {
    for (const bool includeSubfolders : {false, true}) {
        SCOPED_TRACE(includeSubfolders);
        EXPECT_EQ(Search("*.*", includeSubfolders, Root + "/missing"), 0);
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

    const std::vector<std::string> expected{
        "change R",      "change R/real", "change R",          "file R/filelink.jpg",
        "subfolder R 1", "change R/real", "file R/real/p.jpg", "subfolder R/real 1"};
    EXPECT_EQ(Search("*.jpg", true), 2);
    EXPECT_EQ(Events, expected);
}

// Names chosen so that the byte-wise shortcut for masks like "*.jpg" meets upper case,
// non-ASCII letters and a non-ASCII character (the Kelvin sign) that folds to ASCII 'k'.
TEST_F(FolderScanTest, MaskMatchesNamesWithoutRegardToCase) {
    const QString kelvin = QStringLiteral("x.jp\u212A");
    const QString etre = QStringLiteral("\u00C9t\u00E9.JPG");
    for (const QString& name :
         {QString("PHOTO.JPG"), QString("photo.jpg"), etre, QString("x.jpeg"), QString("jpg"),
          QString(".jpg"), QString("a.jpg.txt"), kelvin, QString("noext")}) {
        MakeFile(name);
    }
    struct Case {
        QString Mask;
        std::vector<QString> Expected;
    };
    const std::vector<Case> cases{
        {"*.jpg", {"PHOTO.JPG", "photo.jpg", etre, ".jpg"}},
        {"*.JPK", {kelvin}},
        {QStringLiteral("*\u00C9.jpg"), {etre}},
        {QStringLiteral("\u00C9T\u00C9*"), {etre}},
        {"?????.jpg", {"PHOTO.JPG", "photo.jpg"}},
        {"*jpg", {"PHOTO.JPG", "photo.jpg", etre, "jpg", ".jpg"}},
        {"*.*",
         {"PHOTO.JPG", "photo.jpg", etre, "x.jpeg", "jpg", ".jpg", "a.jpg.txt", kelvin, "noext"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.Mask.toStdString());
        std::vector<QString> found;
        TFolderScan scan;
        scan.OnFileFound = [&found](TFolderScan&, const QString& filename, bool&) {
            found.push_back(QFileInfo(filename).fileName());
        };
        EXPECT_EQ(scan.Search(Root, each.Mask, false), static_cast<int>(each.Expected.size()));
        std::vector<QString> expected = each.Expected;
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
}

// Root holds r.jpg and the folders A (three files) and B (one file).
class FolderScanStopTest : public FolderScanTest {
  protected:
    void SetUp() override {
        FolderScanTest::SetUp();
        MakeFile("r.jpg");
        MakeFolder("A");
        for (const char* name : {"A/a1.jpg", "A/a2.jpg", "A/a3.jpg"}) {
            MakeFile(name);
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
    for (const bool includeSubfolders : {false, true}) {
        ASSERT_GE(Search("*.jpg", includeSubfolders), 0);
        const std::vector<std::string> all = Events;
        for (std::size_t stop = 0; stop < all.size(); ++stop) {
            if (all[stop].starts_with("file")) {
                continue;
            }
            SCOPED_TRACE(std::to_string(includeSubfolders) + " " + all[stop]);
            StopAtEvent = stop;
            const std::size_t descriptors = openDescriptors();
            EXPECT_EQ(Search("*.jpg", includeSubfolders), -1);
            EXPECT_EQ(Events, std::vector<std::string>(all.begin(), all.begin() + stop + 1));
            EXPECT_EQ(openDescriptors(), descriptors);
        }
        StopAtEvent = std::numeric_limits<std::size_t>::max();
    }
}

TEST_F(FolderScanStopTest, RootFolderStoppedGivesNoFile) {
    StopAtEvent = 0;
    for (const bool includeSubfolders : {false, true}) {
        SCOPED_TRACE(includeSubfolders);
        EXPECT_EQ(Search("*.jpg", includeSubfolders), -1);
        EXPECT_EQ(Events, std::vector<std::string>{"change R"});
    }
}

TEST_F(FolderScanStopTest, FileFoundFalseSkipsOnlyTheRestOfThatFolder) {
    const auto inA = [](const std::string& line) { return line.starts_with("file R/A/"); };
    const auto firstInA = std::find_if(Full.begin(), Full.end(), inA);
    ASSERT_NE(firstInA, Full.end());
    StopAtEvent = static_cast<std::size_t>(firstInA - Full.begin());

    std::vector<std::string> expected;
    for (auto line = Full.begin(); line != Full.end(); ++line) {
        if (*line == "subfolder R/A 3") {
            expected.push_back("subfolder R/A 1");
        } else if (line <= firstInA || !inA(*line)) {
            expected.push_back(*line);
        }
    }
    EXPECT_EQ(Search("*.jpg", true), 3);
    EXPECT_EQ(Events, expected);
}

TEST_F(FolderScanStopTest, HandlerExceptionLeavesTheSearchAndTheObjectReusable) {
    MakeFolder("A/A1/A2");
    MakeFile("A/A1/A2/deep.jpg");
    struct Case {
        const char* Name;
        void (*Arm)(TFolderScan& scan);
    };
    const Case cases[]{
        {"deepest folder while collecting",
         [](TFolderScan& scan) {
             scan.OnCurrentSearchFolderChange = [](TFolderScan&, const QString& folder, bool&) {
                 if (folder.endsWith("/A2")) {
                     throw std::runtime_error("change");
                 }
             };
         }},
        {"file",
         [](TFolderScan& scan) {
             scan.OnFileFound = [](TFolderScan&, const QString&, bool&) {
                 throw std::runtime_error("file");
             };
         }},
        {"subfolder",
         [](TFolderScan& scan) {
             scan.OnSubfolderFound = [](TFolderScan&, const QString&, std::uint32_t, bool&) {
                 throw std::runtime_error("subfolder");
             };
         }},
    };
    ASSERT_EQ(Search("*.jpg", true), 6);
    const std::vector<std::string> normal = Events;

    for (const Case& each : cases) {
        SCOPED_TRACE(each.Name);
        TFolderScan scan;
        each.Arm(scan);
        const std::size_t descriptors = openDescriptors();
        EXPECT_THROW(scan.Search(Root, "*.jpg", true), std::runtime_error);
        EXPECT_EQ(openDescriptors(), descriptors);

        Events.clear();
        Record(scan);
        EXPECT_EQ(scan.Search(Root, "*.jpg", true), 6);
        EXPECT_EQ(Events, normal);
    }
}

TEST(MatchesWildcard, FollowsTheWildcardRules) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    const Case cases[]{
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
    for (const Case& each : cases) {
        EXPECT_EQ(MatchesWildcard(each.Name, each.Mask), each.Matches)
            << '"' << each.Name << "\" against \"" << each.Mask << '"';
    }
    EXPECT_TRUE(
        MatchesWildcard(QStringLiteral("\u00C4RGER.JPG"), QStringLiteral("\u00E4rger.jpg")));
}

}  // namespace
