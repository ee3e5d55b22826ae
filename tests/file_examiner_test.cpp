// Files examined ahead of their use, on a thread of their own.

#include "file_examiner.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Files of different sizes, f0 .. f(count - 1).
QStringList writeFiles(const TempDir& dir, int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(dir.write(QStringLiteral("f%1").arg(i), QByteArray(i + 1, 'x')));
    }
    return names;
}

}  // namespace

// Each file taken in order has the identity a look of its own would give; a file that is gone
// or a folder has none.
TEST(FileExaminer, GivesWhatALookOfItsOwnGives) {
    TempDir dir;
    QStringList names = writeFiles(dir, 3 * static_cast<int>(TFileExaminer::Ahead));
    ASSERT_TRUE(QFile::remove(names[5]));
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("folder"))));
    names.insert(7, dir.filePath(QStringLiteral("folder")));

    TFileExaminer examiner(names);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto taken = examiner.Take(name);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, TFileIdentity::Of(name));
    }
}

// The thread stays a bounded number of files ahead: a file changed after the examiner started,
// but further on than that, is seen as it is when its turn comes.
TEST(FileExaminer, ExaminesAFileCloseToItsTurn) {
    TempDir dir;
    const QStringList names = writeFiles(dir, 4 * static_cast<int>(TFileExaminer::Ahead));
    const QString& late = names.last();
    TFileExaminer examiner(names);
    // Time enough for a thread without bounds to reach the last file.
    ASSERT_TRUE(examiner.Take(names.first()).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dir.write(QStringLiteral("f%1").arg(names.size() - 1), QByteArray(10'000, 'y'));
    for (const QString& name : names.mid(1)) {
        const auto taken = examiner.Take(name);
        ASSERT_TRUE(taken.has_value() && taken->has_value());
        if (name == late) {
            EXPECT_EQ((*taken)->Size, 10'000);
        }
    }
}

// Files taken out of order: those passed over are not given later, and a file not expected,
// or too far on, is left to the caller.
TEST(FileExaminer, AFileOutOfOrderIsLeftToTheCaller) {
    TempDir dir;
    const QStringList names = writeFiles(dir, 5 * static_cast<int>(TFileExaminer::Ahead));
    TFileExaminer examiner(names);
    struct Case {
        const char* what;
        QString name;
        bool given;
    };
    const Case cases[] = {
        {"the second, passing over the first", names[1], true},
        {"the first, passed over", names[0], false},
        {"the third", names[2], true},
        {"not expected at all", dir.filePath(QStringLiteral("other")), false},
        {"far on", names.last(), false},
        {"the fourth, still expected", names[3], true},
        {"a few on", names[10], true},
        // Further on than the thread goes before the caller catches up.
        {"well on", names[200], true},
        {"just after", names[201], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto taken = examiner.Take(c.name);
        EXPECT_EQ(taken.has_value(), c.given);
        if (taken) {
            EXPECT_EQ(*taken, TFileIdentity::Of(c.name));
        }
    }
}

// An examiner given up early (an Apply refused halfway) ends without waiting for the files
// nobody took.
TEST(FileExaminer, EndsWhenGivenUpEarly) {
    TempDir dir;
    const QStringList names = writeFiles(dir, 4 * static_cast<int>(TFileExaminer::Ahead));
    for (const int taken : {0, 1, static_cast<int>(TFileExaminer::Ahead) + 3}) {
        TFileExaminer examiner(names);
        for (int i = 0; i < taken; ++i) {
            ASSERT_TRUE(examiner.Take(names[i]).has_value());
        }
    }
    TFileExaminer nothing{QStringList()};
    EXPECT_FALSE(nothing.Take(names[0]).has_value());
}
