// The per-user settings file: every value kept as text, defaults for what is missing.

#include "settings_store_un.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Fixture giving each test its own fresh temporary folder; file() only names the settings file
// inside it, so the file does not exist until a store writes it.
class SettingsStoreTest : public testing::Test {
  protected:
    QString file() const { return dir.filePath(QStringLiteral("settings.ini")); }
    TempDir dir;
};

// One row of the parameter table, read as: after storing this text, ReadInteger and ReadBool must
// return these values. Because the boolean default is true, only a row expecting false proves that
// a stored value was parsed rather than defaulted.
struct Stored {
    const char* text;  // what the file holds, or null for nothing
    int integer;       // ReadInteger with default 7
    bool boolean;      // ReadBool with default true
};

class StoredValuesTest : public SettingsStoreTest, public testing::WithParamInterface<Stored> {};

TEST_P(StoredValuesTest, ReadAsTheirType) {
    const Stored& stored = GetParam();
    {
        // The writing store lives in its own block so it is destroyed before a second store opens
        // the same path. Without a Flush call, the read below expects the stored value to be
        // there.
        TSettingsStore store(file());
        if (stored.text != nullptr) {
            store.WriteString("Section", "Value", QString::fromUtf8(stored.text));
        }
    }
    const TSettingsStore store(file());
    EXPECT_EQ(store.ReadInteger("Section", "Value", 7), stored.integer);
    EXPECT_EQ(store.ReadBool("Section", "Value", true), stored.boolean);
    // A section never written gives back the caller's default unchanged.
    EXPECT_EQ(store.ReadString("Other", "Value", "default"), "default");
}

// Only whole numbers parse as integers: "-3" gives -3, while "yes", "", and "2.5" fall back to the
// default 7. Among these texts only "0" reads as false.
INSTANTIATE_TEST_SUITE_P(Texts, StoredValuesTest,
                         testing::Values(Stored{nullptr, 7, true}, Stored{"1", 1, true},
                                         Stored{"0", 0, false}, Stored{"-3", -3, true},
                                         Stored{"yes", 7, true}, Stored{"", 7, true},
                                         Stored{"2.5", 7, true}));

// Booleans are stored as "1"/"0" and integers as bare digits, so reading them back as strings
// shows the exact text in the file.
TEST_F(SettingsStoreTest, WritesBooleansAndIntegersAsDigits) {
    {
        TSettingsStore store(file());
        store.WriteBool("A", "On", true);
        store.WriteBool("A", "Off", false);
        store.WriteInteger("A", "Count", 2000);
        // Flush reports whether the file could be written; compare the folder-in-the-way test,
        // where it returns false.
        ASSERT_TRUE(store.Flush());
    }
    const TSettingsStore store(file());
    EXPECT_EQ(store.ReadString("A", "On", {}), "1");
    EXPECT_EQ(store.ReadString("A", "Off", {}), "0");
    EXPECT_EQ(store.ReadString("A", "Count", {}), "2000");
}

// The default locale writes with a comma decimal separator and then reads with a point, so this
// passes only if the stored text is locale-independent, with a point, as the expected string
// shows.
TEST_F(SettingsStoreTest, ANumberWrittenUnderOneLocaleReadsUnderAnother) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        TSettingsStore store(file());
        store.WriteFloat("Options", "NewVersionReminderDate", 46371.5208333333);
        // A whole-valued float reads back exactly as 2.
        store.WriteFloat("Form", "Days", 2);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TSettingsStore store(file());
    EXPECT_EQ(store.ReadString("Options", "NewVersionReminderDate", {}), "46371.5208333333");
    EXPECT_DOUBLE_EQ(store.ReadFloat("Options", "NewVersionReminderDate", 0), 46371.5208333333);
    EXPECT_DOUBLE_EQ(store.ReadFloat("Form", "Days", 0), 2);
    // A comma written by another program is read too.
    store.WriteString("Form", "Days", "3,5");
    EXPECT_DOUBLE_EQ(store.ReadFloat("Form", "Days", 0), 3.5);
    EXPECT_DOUBLE_EQ(store.ReadFloat("Form", "Missing", 2), 2);
    // QLocale::setDefault is process-wide, so the C locale is restored to keep later tests
    // unaffected.
    QLocale::setDefault(QLocale::c());
}

TEST_F(SettingsStoreTest, AStoredNumberThatIsNoNumberFails) {
    TSettingsStore store(file());
    store.WriteString("Options", "NewVersionReminderDate", "soon");
    // Unlike ReadInteger, which falls back to its default on "yes", ReadFloat raises EConvertError
    // on text that is no number.
    EXPECT_THROW(store.ReadFloat("Options", "NewVersionReminderDate", 0), EConvertError);
}

TEST_F(SettingsStoreTest, SectionsAndSubsections) {
    TSettingsStore store(file());
    // A section counts as existing once any subsection below it, named "Toolbars/...", holds a
    // value. Subsections returns the part after the slash.
    EXPECT_FALSE(store.SectionExists("Toolbars"));
    store.WriteInteger("Toolbars/tbManageFiles", "Rev", 2000);
    store.WriteInteger("Toolbars/tbUploadActions", "Rev", 2000);
    EXPECT_TRUE(store.SectionExists("Toolbars"));
    EXPECT_EQ(store.Subsections("Toolbars"), (QStringList{"tbManageFiles", "tbUploadActions"}));
    EXPECT_TRUE(store.ValueExists("Toolbars/tbManageFiles", "Rev"));
    EXPECT_FALSE(store.ValueExists("Toolbars/tbManageFiles", "DockRow"));
}

TEST_F(SettingsStoreTest, AFileThatCannotBeWrittenIsSaid) {
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(file()));
    TSettingsStore store(file());
    store.WriteString("A", "B", "c");
    EXPECT_FALSE(store.Flush());
}

TEST(SettingsStoreDefaults, TheFileIsInTheHomeFolder) {
    // The default settings file is ".ptbatch" directly in the user's home folder.
    EXPECT_EQ(TSettingsStore::DefaultIniFile(), QDir::homePath() + "/.ptbatch");
}

}  // namespace
