/*
 * Tests TFolderScan::Search and MatchesWildcard against folders built for each test under a
 * temporary directory. The fixture wires every handler to append one text line to events, with the
 * root path shown as "R", so a test compares the whole call sequence with an expected list. With
 * subfolders, a collecting pass announces each folder entered; a reporting pass then gives, per
 * folder with a match, the folder change, its files in natural name order and a subfolder line
 * with the count. Answering false from a folder or subfolder event ends the search with -1; from a
 * file event it skips only the rest of that folder.
 */
#include "FolderScan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Open file descriptors of this process, to see that every enumeration was closed.
std::size_t openDescriptors() {
    // Counts entries of /proc/self/fd, so it works only on Linux. The iterator holds one
    // descriptor of its own while counting, but it does so on every call, so two counts can still
    // be compared.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FolderScanTest : public testing::Test {
  protected:
    void SetUp() override {
        // If the temporary directory could not be made, the fatal assertion ends the test here,
        // before any helper builds a path on an empty root.
        ASSERT_TRUE(temp.isValid());
        root = temp.path();
    }

    // mkpath makes every missing folder on the way, so a path such as "B9/A1" needs one call.
    void makeFolder(const QString& path) { ASSERT_TRUE(QDir(root).mkpath(path)); }

    void makeFile(const QString& path) {
        // Opening for writing creates an empty file, and the QFile destructor closes it.
        QFile file(root + u'/' + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }

    // An entry whose name is given as raw bytes, which need not be valid UTF-8.
    void makeRawFile(const QByteArray& path) {
        // POSIX open is used so the name bytes reach the file system unchanged. Only root goes
        // through encodeName; the bytes of path are appended as they are.
        const int descriptor =
            ::open((QFile::encodeName(root) + '/' + path).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(descriptor, 0) << path.toStdString();
        ::close(descriptor);
    }
    void makeRawFolder(const QByteArray& path) {
        // mkdir with raw bytes gives a folder whose name need not be valid UTF-8, so the scan must
        // skip it and must not enter it.
        ASSERT_EQ(::mkdir((QFile::encodeName(root) + '/' + path).constData(), 0700), 0);
    }
    void makeFifo(const QString& path) {
        // The FIFO can match a mask like "*.jpg", so the scan has to recognise it by its type, not
        // by its name.
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + u'/' + path).constData(), 0600), 0);
    }

    void makeLink(const std::string& target, const QString& path) {
        // The target is stored as given and is resolved against the link's own folder, so "..", a
        // missing name or a FIFO are all allowed; create_symlink throws if the link cannot be
        // made.
        fs::create_symlink(target, (root + u'/' + path).toStdString());
    }

    // A path as the event log shows it: the root folder becomes "R".
    std::string shown(const QString& path) const {
        // Only a leading root is replaced: with root "/tmp/q", "/tmp/q/A/a.jpg" becomes
        // "R/A/a.jpg" and "/tmp/q/" becomes "R/". Any other path is shown in full.
        return path.startsWith(root) ? "R" + path.mid(root.size()).toStdString()
                                     : path.toStdString();
    }

    // Records every event of scan into events as one line; the event numbered stopAtEvent
    // (counted from 0) answers continueSearch false.
    void record(TFolderScan& scan) {
        // The new line's index is size minus one. The default stopAtEvent is the largest size_t,
        // which no index reaches, so by default nothing stops.
        const auto logEvent = [this](std::string line, bool& continueSearch) {
            events.push_back(std::move(line));
            if (events.size() - 1 == stopAtEvent) {
                continueSearch = false;
            }
        };
        scan.OnCurrentSearchFolderChange = [this, logEvent](TFolderScan&, const QString& folder,
                                                            bool& continueSearch) {
            logEvent("change " + shown(folder), continueSearch);
        };
        scan.OnFileFound = [this, logEvent](TFolderScan&, const QString& filename,
                                            bool& continueSearch) {
            logEvent("file " + shown(filename), continueSearch);
        };
        scan.OnSubfolderFound = [this, logEvent](TFolderScan&, const QString& folder,
                                                 std::uint32_t filesCount, bool& continueSearch) {
            logEvent("subfolder " + shown(folder) + " " + std::to_string(filesCount),
                     continueSearch);
        };
        // This handler has no continueSearch and cannot stop the search. Its line still goes into
        // events, so it moves the index of every later event that stopAtEvent counts.
        scan.OnUnreadableName = [this](TFolderScan&, const QString& folder) {
            events.push_back("unreadable " + shown(folder));
        };
    }

    // A fresh, recording search of root (or a folder below it) whose events replace events.
    std::int32_t search(const QString& mask, bool includeSubfolders, const QString& folder = {}) {
        events.clear();
        // A new scan for each call, so no handler or state from an earlier search carries over.
        TFolderScan scan;
        record(scan);
        // An empty folder argument means root; tests pass a path to search a subfolder or a path
        // with extra separators.
        return scan.Search(folder.isEmpty() ? root : folder, mask, includeSubfolders);
    }

    QTemporaryDir temp;
    QString root;
    std::vector<std::string> events;
    // The index of the event whose handler answers false. Tests set it before calling search and
    // reset it to the maximum afterwards.
    std::size_t stopAtEvent = std::numeric_limits<std::size_t>::max();
};

TEST_F(FolderScanTest, ReportsOnlyMatchingFilesOfTheFolder) {
    // Only ".hidden.jpg", "a.jpg" and "PHOTO.JPG" should match: "jpg" has no dot, and "c.png" and
    // "noext" do not end in ".jpg".
    for (const char* name : {"PHOTO.JPG", "c.png", "a.jpg", "noext", ".hidden.jpg", "jpg"}) {
        makeFile(name);
    }
    // A folder whose name matches the mask must not be reported as a file. Neither of the files in
    // x.jpg and S may appear, because this search does not include subfolders.
    makeFolder("x.jpg");
    makeFile("x.jpg/inside.jpg");
    makeFolder("S");
    makeFile("S/s.jpg");

    EXPECT_EQ(search("*.jpg", false), 3);
    // '.' sorts before letters and case is ignored, so ".hidden.jpg" precedes "a.jpg", which
    // precedes "PHOTO.JPG".
    EXPECT_EQ(events, (std::vector<std::string>{"change R", "file R/.hidden.jpg", "file R/a.jpg",
                                                "file R/PHOTO.JPG", "subfolder R 3"}));
}

// Files are made in an order the folder does not keep; each case is searched in a folder of
// its own.
TEST_F(FolderScanTest, ReportsFilesInNaturalNameOrder) {
    struct Case {
        const char* Name;
        std::vector<std::string> Made;
        std::vector<std::string> Reported;
    };
    // Each case lists the order of creation and the order expected. Equal number values keep plain
    // text order ("IMG_0" before "IMG_00", "IMG_010" before "IMG_10"). Digits come before letters
    // ("2.jpg" before "a.jpg"). A name with several numbers is decided at the first number that
    // differs (9 before 10 in the month). The 20- and 21-digit numbers exceed the 64-bit range, so
    // they must be compared without converting them to integers.
    const std::vector<Case> cases{
        {"numbers by value",
         {"IMG_10.jpg", "IMG_2.jpg", "IMG_100.jpg", "IMG_1.jpg", "IMG_20.jpg"},
         {"IMG_1.jpg", "IMG_2.jpg", "IMG_10.jpg", "IMG_20.jpg", "IMG_100.jpg"}},
        {"made out of order",
         {"sample_09.jpg", "sample_05.jpg", "sample_12.jpg"},
         {"sample_05.jpg", "sample_09.jpg", "sample_12.jpg"}},
        {"letter case does not come first",
         {"b.jpg", "IMG_10.JPG", "C.jpg", "a.jpg", "img_9.jpg", "B.jpg"},
         {"a.jpg", "B.jpg", "b.jpg", "C.jpg", "img_9.jpg", "IMG_10.JPG"}},
        {"leading zeros",
         {"IMG_010.jpg", "IMG_9.jpg", "IMG_0011.jpg", "IMG_10.jpg", "IMG_00.jpg", "IMG_0.jpg"},
         {"IMG_0.jpg", "IMG_00.jpg", "IMG_9.jpg", "IMG_010.jpg", "IMG_10.jpg", "IMG_0011.jpg"}},
        {"no digits",
         {"sunset.jpg", "Beach.jpg", "alps.jpg", "city.jpg"},
         {"alps.jpg", "Beach.jpg", "city.jpg", "sunset.jpg"}},
        {"digits and letters mixed",
         {"a10b.jpg", "10.jpg", "b.jpg", "a.jpg", "2.jpg", "a10a.jpg", "a2.jpg"},
         {"2.jpg", "10.jpg", "a.jpg", "a2.jpg", "a10a.jpg", "a10b.jpg", "b.jpg"}},
        {"several numbers in a name",
         {"2024-10-02_10.jpg", "2024-9-30_2.jpg", "2024-10-02_9.jpg"},
         {"2024-9-30_2.jpg", "2024-10-02_9.jpg", "2024-10-02_10.jpg"}},
        {"numbers longer than any integer type",
         {"x_100000000000000000000.jpg", "x_3.jpg", "x_99999999999999999999.jpg"},
         {"x_3.jpg", "x_99999999999999999999.jpg", "x_100000000000000000000.jpg"}},
        {"letters that are not ASCII ignore case too",
         {"\xc3\x89T\xc3\x89_10.jpg", "\xc3\xa9t\xc3\xa9_9.jpg"},
         {"\xc3\xa9t\xc3\xa9_9.jpg", "\xc3\x89T\xc3\x89_10.jpg"}},
    };
    // Each case gets a folder named after its index ("0", "1", ...) and only that folder is
    // searched, so files from different cases never mix.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& each = cases[i];
        SCOPED_TRACE(each.Name);
        const QString folder = QString::number(i);
        makeFolder(folder);
        for (const std::string& name : each.Made) {
            makeFile(folder + u'/' + QString::fromStdString(name));
        }
        // A folder with matches is expected to give its change event first, then its files, then
        // one subfolder line whose count is the number of files reported.
        std::vector<std::string> expected{"change R/" + folder.toStdString()};
        for (const std::string& name : each.Reported) {
            expected.push_back("file R/" + folder.toStdString() + "/" + name);
        }
        expected.push_back("subfolder R/" + folder.toStdString() + " " +
                           std::to_string(each.Reported.size()));

        EXPECT_EQ(search("*.jpg", false, root + u'/' + folder),
                  static_cast<std::int32_t>(each.Reported.size()));
        EXPECT_EQ(events, expected);
    }
}

// A FIFO, socket or device is no picture, and opening one can wait forever.
TEST_F(FolderScanTest, SpecialFilesAreNotReported) {
    makeFile("a.jpg");
    makeFifo("x.jpg");
    makeLink("x.jpg", "fifolink.jpg");
    // Neither the FIFO named "x.jpg" nor the link pointing to it counts; only the regular file
    // does.
    EXPECT_EQ(search("*.jpg", false), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"change R", "file R/a.jpg", "subfolder R 1"}));
}

// Such a name would be reported as a path that does not exist: it is left out, and the folder
// that held it is named once per search.
TEST_F(FolderScanTest, NamesThatAreNotUtf8AreSkippedAndTheirFolderNamedOnce) {
    makeFile("good.jpg");
    // These bytes are not valid UTF-8. They match "*.jpg", so the folder that holds them must be
    // reported as unreadable.
    makeRawFile("caf\xe9.jpg");
    makeRawFile("na\xefve.jpg");
    makeRawFile("\xff.txt");  // not matched by the mask, so nobody needs to hear of it
    makeFolder("A");
    // The same-looking name in valid UTF-8 is an ordinary file and must be found.
    makeFile(QStringLiteral("A/\u00e9t\u00e9.jpg"));
    makeRawFolder("A/\xe9t\xe9");
    // This file sits in a folder with an unreadable name; because that folder is not entered, the
    // file must never be reported.
    makeRawFile("A/\xe9t\xe9/inside.jpg");
    makeFolder("B");
    makeRawFile("B/\xe9.jpg");

    const auto count = [this](const std::string& line) {
        return std::count(events.begin(), events.end(), line);
    };
    // The file lines are sorted, so these checks depend on which files are reported and not on
    // where their lines fall among the other events.
    const auto filesFound = [this] {
        std::vector<std::string> files;
        for (const std::string& line : events) {
            if (line.starts_with("file ")) {
                files.push_back(line);
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    };

    EXPECT_EQ(search("*.jpg", false), 1);
    // R holds three unreadable names, yet only one unreadable line is expected for it.
    EXPECT_EQ(count("unreadable R"), 1);
    EXPECT_EQ(filesFound(), std::vector<std::string>{"file R/good.jpg"});
    EXPECT_EQ(count("subfolder R 1"), 1);

    // The unreadable folder is not searched; the folders around it are.
    EXPECT_EQ(search("*.jpg", true), 2);
    // The recursive search visits R, A and B in both passes, yet each gets exactly one unreadable
    // line in the whole search.
    EXPECT_EQ(count("unreadable R"), 1);
    EXPECT_EQ(count("unreadable R/A"), 1);
    EXPECT_EQ(count("unreadable R/B"), 1);
    EXPECT_EQ(filesFound(),
              (std::vector<std::string>{"file R/A/\u00e9t\u00e9.jpg", "file R/good.jpg"}));
    EXPECT_EQ(count("change R/B"), 2) << "B is entered in both passes";
    // B's only match has an unreadable name, yet B is expected in the reporting pass with a count
    // of zero.
    EXPECT_EQ(count("subfolder R/B 0"), 1);

    TFolderScan withoutHandlers;
    // With no handler set at all, Search must still complete and return the same count.
    EXPECT_EQ(withoutHandlers.Search(root, "*.jpg", true), 2);
}

// A folder's files come before its subfolders, and each subfolder's own subfolders right after
// it, before its next sibling; siblings are in natural name order too.
TEST_F(FolderScanTest, SearchesSubfoldersDepthFirstInPreOrder) {
    // "B9" and "B10" are made so that natural order (9 before 10) differs from plain text order.
    // "a" holds no match, so it should appear only in the collecting pass.
    makeFolder("B10");
    makeFile("B10/b10.jpg");
    makeFolder("a");
    makeFile("a/a.txt");
    makeFolder("B9/A1");
    makeFile("B9/b9.jpg");
    makeFile("B9/A1/a1.jpg");
    makeFile("r.jpg");

    const std::vector<std::string> expected{
        // The collecting pass announces every folder,
        "change R", "change R/a", "change R/B9", "change R/B9/A1", "change R/B10",
        // the reporting pass only those with a match.
        "change R", "file R/r.jpg", "subfolder R 1",                     //
        "change R/B9", "file R/B9/b9.jpg", "subfolder R/B9 1",           //
        "change R/B9/A1", "file R/B9/A1/a1.jpg", "subfolder R/B9/A1 1",  //
        "change R/B10", "file R/B10/b10.jpg", "subfolder R/B10 1"};

    // The four matches are r.jpg, b9.jpg, a1.jpg and b10.jpg.
    EXPECT_EQ(search("*.jpg", true), 4);
    EXPECT_EQ(events, expected);

    TFolderScan withoutHandlers;
    EXPECT_EQ(withoutHandlers.Search(root, "*.jpg", true), 4);
}

TEST_F(FolderScanTest, TrailingSeparatorsChangeOnlyTheRootFolderName) {
    makeFile("r.jpg");
    makeFolder("A");
    makeFile("A/a.jpg");
    ASSERT_EQ(search("*.jpg", true), 2);
    const std::vector<std::string> plain = events;

    // Trailing separators on the root must not produce doubled separators in deeper paths. Only
    // the root's own change line and subfolder line keep the separators.
    for (const std::string separators : {"/", "//"}) {
        SCOPED_TRACE(separators);
        EXPECT_EQ(search("*.jpg", true, root + QString::fromStdString(separators)), 2);
        std::vector<std::string> normalized;
        for (const std::string& line : events) {
            // Undoes the one expected difference, so that every other line can be compared exactly
            // with the plain search.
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

// Searching "/" is the case where joining the folder and the entry name by a plain separator would
// produce "//name".
TEST(FolderScan, PathsBelowTheRootFolderHaveOneSeparator) {
    // Stops at the first subfolder of "/" met while collecting, so the scan stays cheap.
    std::vector<QString> folders;
    TFolderScan scan;
    scan.OnCurrentSearchFolderChange = [&](TFolderScan&, const QString& folder,
                                           bool& continueSearch) {
        folders.push_back(folder);
        // The first event keeps the search going; the second stops it, so Search returns -1 after
        // two folders.
        continueSearch = folders.size() < 2;
    };
    EXPECT_EQ(scan.Search("/", "*", true), -1);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "/");
    EXPECT_FALSE(folders[1].startsWith("//")) << folders[1].toStdString();
    // The second folder must be a real directory directly below "/", written with a single
    // separator.
    EXPECT_EQ(QFileInfo(folders[1]).path(), "/") << folders[1].toStdString();
    EXPECT_TRUE(QFileInfo(folders[1]).isDir()) << folders[1].toStdString();
}

TEST_F(FolderScanTest, EmptyFolderIsAnnouncedOnlyWhileCollecting) {
    // Without subfolders an empty folder has no match, so not even its change event is expected.
    EXPECT_EQ(search("*.jpg", false), 0);
    EXPECT_TRUE(events.empty());

    // "." matches "*.*", so the collecting pass still enters the empty folder.
    EXPECT_EQ(search("*.jpg", true), 0);
    EXPECT_EQ(events, std::vector<std::string>{"change R"});
}

TEST_F(FolderScanTest, MissingFolderGivesNothing) {
    for (const bool includeSubfolders : {false, true}) {
        SCOPED_TRACE(includeSubfolders);
        // A missing folder returns 0 and raises no events. Only a search stopped by a handler
        // returns -1.
        EXPECT_EQ(search("*.*", includeSubfolders, root + "/missing"), 0);
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(FolderScanTest, LinksToFoldersAreNotFollowedLinksToFilesAreReported) {
    makeFolder("real");
    makeFile("real/p.jpg");
    // A link from "real" back to its parent would loop forever if folder links were followed.
    makeLink("..", "real/back");  // a loop back to root
    makeLink("real", "folderlink.jpg");
    makeLink("real/p.jpg", "filelink.jpg");
    makeLink("missing.jpg", "dangling.jpg");

    // The collecting pass enters only R and real. In the reporting pass only filelink.jpg is found
    // in R; folderlink.jpg, dangling.jpg and back are not.
    const std::vector<std::string> expected{
        "change R",      "change R/real", "change R",          "file R/filelink.jpg",
        "subfolder R 1", "change R/real", "file R/real/p.jpg", "subfolder R/real 1"};
    EXPECT_EQ(search("*.jpg", true), 2);
    EXPECT_EQ(events, expected);
}

// Names chosen so that the byte-wise shortcut for masks like "*.jpg" meets upper case,
// non-ASCII letters and a non-ASCII character (the Kelvin sign) that folds to ASCII 'k'.
TEST_F(FolderScanTest, MaskMatchesNamesWithoutRegardToCase) {
    const QString kelvin = QStringLiteral("x.jp\u212A");
    const QString etre = QStringLiteral("\u00C9t\u00E9.JPG");
    for (const QString& name :
         {QString("PHOTO.JPG"), QString("photo.jpg"), etre, QString("x.jpeg"), QString("jpg"),
          QString(".jpg"), QString("a.jpg.txt"), kelvin, QString("noext")}) {
        // All nine names go into root, and each case below is a non-recursive search of root.
        makeFile(name);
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
        // Only the file name is kept, and the lists are sorted before they are compared, so this
        // test checks matching and not order.
        scan.OnFileFound = [&found](TFolderScan&, const QString& filename, bool&) {
            found.push_back(QFileInfo(filename).fileName());
        };
        EXPECT_EQ(scan.Search(root, each.Mask, false), static_cast<int>(each.Expected.size()));
        std::vector<QString> expected = each.Expected;
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
}

// root holds r.jpg and the folders A (three files) and B (one file).
class FolderScanStopTest : public FolderScanTest {
  protected:
    void SetUp() override {
        FolderScanTest::SetUp();
        makeFile("r.jpg");
        makeFolder("A");
        for (const char* name : {"A/a1.jpg", "A/a2.jpg", "A/a3.jpg"}) {
            makeFile(name);
        }
        makeFolder("B");
        makeFile("B/b.jpg");
        // Baseline run with no stop, made once per test. Its 14 events are kept in full for the
        // tests that predict a shortened sequence.
        ASSERT_EQ(search("*.jpg", true), 5);
        // 3 folders collected, then R and B with change, file, subfolder, and A with 3 files.
        ASSERT_EQ(events.size(), 14u);
        full = events;
    }

    std::vector<std::string> full;
};

TEST_F(FolderScanStopTest, StoppingEndsTheWholeSearchAtThatEvent) {
    for (const bool includeSubfolders : {false, true}) {
        // Runs the search without a stop first, to learn its events and so which index each stop
        // point has.
        ASSERT_GE(search("*.jpg", includeSubfolders), 0);
        const std::vector<std::string> all = events;
        for (std::size_t stop = 0; stop < all.size(); ++stop) {
            // File events are skipped because answering false there skips only the rest of the
            // folder, which FileFoundFalseSkipsOnlyTheRestOfThatFolder covers.
            if (all[stop].starts_with("file")) {
                continue;
            }
            SCOPED_TRACE(std::to_string(includeSubfolders) + " " + all[stop]);
            stopAtEvent = stop;
            // The count is taken before the search, so a descriptor left open by a stop in the
            // middle of a folder would show as a difference.
            const std::size_t descriptors = openDescriptors();
            EXPECT_EQ(search("*.jpg", includeSubfolders), -1);
            // The events must be exactly those up to and including the one that said stop, and no
            // later event.
            EXPECT_EQ(events, std::vector<std::string>(all.begin(), all.begin() + stop + 1));
            EXPECT_EQ(openDescriptors(), descriptors);
        }
        stopAtEvent = std::numeric_limits<std::size_t>::max();
    }
}

TEST_F(FolderScanStopTest, RootFolderStoppedGivesNoFile) {
    // Event 0 is "change R" in both modes: the collecting pass starts at R, and without subfolders
    // R comes first anyway.
    stopAtEvent = 0;
    for (const bool includeSubfolders : {false, true}) {
        SCOPED_TRACE(includeSubfolders);
        EXPECT_EQ(search("*.jpg", includeSubfolders), -1);
        EXPECT_EQ(events, std::vector<std::string>{"change R"});
    }
}

TEST_F(FolderScanStopTest, FileFoundFalseSkipsOnlyTheRestOfThatFolder) {
    const auto inA = [](const std::string& line) { return line.starts_with("file R/A/"); };
    const auto firstInA = std::find_if(full.begin(), full.end(), inA);
    ASSERT_NE(firstInA, full.end());
    // Stops at a1.jpg, the first file in A.
    stopAtEvent = static_cast<std::size_t>(firstInA - full.begin());

    std::vector<std::string> expected;
    for (auto line = full.begin(); line != full.end(); ++line) {
        // Worked example: A reports only a1.jpg, so its count drops from 3 to 1. a2.jpg and a3.jpg
        // are dropped, while B and r.jpg are still reported, leaving 5 - 2 = 3 files.
        if (*line == "subfolder R/A 3") {
            expected.push_back("subfolder R/A 1");
        } else if (line <= firstInA || !inA(*line)) {
            expected.push_back(*line);
        }
    }
    EXPECT_EQ(search("*.jpg", true), 3);
    EXPECT_EQ(events, expected);
}

TEST_F(FolderScanStopTest, HandlerExceptionLeavesTheSearchAndTheObjectReusable) {
    // A deeper chain makes the first case throw during collecting, three levels down, while
    // enumerations are still open.
    makeFolder("A/A1/A2");
    makeFile("A/A1/A2/deep.jpg");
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
    // The baseline now has six files because deep.jpg was added.
    ASSERT_EQ(search("*.jpg", true), 6);
    const std::vector<std::string> normal = events;

    for (const Case& each : cases) {
        SCOPED_TRACE(each.Name);
        TFolderScan scan;
        each.Arm(scan);
        const std::size_t descriptors = openDescriptors();
        // The handler's exception must reach the caller. The descriptor count afterwards shows
        // that every folder opened on the way was closed.
        EXPECT_THROW(scan.Search(root, "*.jpg", true), std::runtime_error);
        EXPECT_EQ(openDescriptors(), descriptors);

        events.clear();
        // record assigns all four handlers, so the throwing handler is replaced on the same
        // object.
        record(scan);
        // The same object must give the normal result after the exception, so nothing left from
        // the interrupted search may affect it.
        EXPECT_EQ(scan.Search(root, "*.jpg", true), 6);
        EXPECT_EQ(events, normal);
    }
}

TEST(MatchesWildcard, FollowsTheWildcardRules) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    // "*" also matches an empty name, while "?" needs exactly one character. "*." does not match
    // "noext", though "*.*" does. "abcb" against "a*b" needs the star to extend past the first
    // "b". "a**c" behaves like "a*c".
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
    // Case is ignored beyond ASCII as well: an upper-case and a lower-case non-ASCII letter match
    // each other.
    EXPECT_TRUE(
        MatchesWildcard(QStringLiteral("\u00C4RGER.JPG"), QStringLiteral("\u00E4rger.jpg")));
}

}  // namespace
