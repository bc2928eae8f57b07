/*
 * Exercises the version folder helpers of remotegui against real files: which folders count as
 * installed, how two comma-separated text files map a version to another version or to a main
 * class, and how jar files are copied in. The tests lay out a temporary base folder, pass it as
 * the first argument of the calls, and compare the answer or what is left on disk. Table-driven
 * tests rewrite the same text file for each case, so a lookup has to reflect the content at the
 * time of the call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "remotegui/remote_gui_files.h"

using namespace remotegui;

namespace {

// Truncating lets a table of cases reuse one path without text left over from a longer case. A
// short write counts as failure.
bool WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A file that cannot be opened reads the same as an empty one. The comparisons below expect
// non-empty text, so a missing file still fails them.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names run from f0.jar to f(jars-1).jar. A failed ASSERT returns from this helper only; the
// calling test carries on and fails at its own checks.
void MakeVersion(const QString& base, const QString& version, int jars) {
    ASSERT_TRUE(QDir(base).mkpath(version));
    for (int k = 0; k < jars; ++k) {
        ASSERT_TRUE(
            WriteText(QDir(base).filePath(version + QStringLiteral("/f%1.jar").arg(k)), "jar"));
    }
}

class RemoteGuiFiles : public ::testing::Test {
protected:
    QString Base() const { return dir.path(); }
    QString File(const char* name) const { return QDir(dir.path()).filePath(QLatin1String(name)); }
    // GoogleTest builds a new fixture object for each test and QTemporaryDir removes its folder
    // when destroyed, so no test sees the files of another.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(RemoteGuiFiles, VersionCountsAsInstalledFromThreeJarFiles) {
    MakeVersion(Base(), QStringLiteral("A.02.00"), 2);
    MakeVersion(Base(), QStringLiteral("A.03.00"), 3);
    // Brings A.02.00 to three files, two of them jars, which shows that jar files are counted and
    // not files in general.
    ASSERT_TRUE(WriteText(QDir(Base()).filePath(QStringLiteral("A.02.00/readme.txt")), "x"));
    EXPECT_FALSE(IsVersionInstalled(Base(), QStringLiteral("A.02.00")));
    EXPECT_TRUE(IsVersionInstalled(Base(), QStringLiteral("A.03.00")));
    EXPECT_EQ(JarFiles(Base(), QStringLiteral("A.03.00")),
              (QStringList{QStringLiteral("f0.jar"), QStringLiteral("f1.jar"),
                           QStringLiteral("f2.jar")}));
    EXPECT_FALSE(IsVersionInstalled(Base(), QStringLiteral("A.04.00")));
}

TEST_F(RemoteGuiFiles, VersionsThatLeaveTheBaseFolderAreNeverUsed) {
    // A folder with jar files next to the base must not be reachable through the version text.
    QTemporaryDir outside;
    // Three jars meet the installed count, so for the relative path only the check of the name
    // itself can make the answer false.
    MakeVersion(outside.path(), QStringLiteral("evil"), 3);
    const QString relative =
        QDir(Base()).relativeFilePath(outside.path() + QStringLiteral("/evil"));
    // The empty text and "." would mean the base itself and ".." its parent. Both kinds of slash
    // are refused, whatever separator the platform uses.
    for (const QString& version : {relative, QStringLiteral(".."), QStringLiteral("."), QString(),
                                   QStringLiteral("a/b"), QStringLiteral("a\\b")}) {
        EXPECT_FALSE(IsSafeVersionName(version)) << qPrintable(version);
        EXPECT_FALSE(IsVersionInstalled(Base(), version)) << qPrintable(version);
    }
    // None of the three sources exists. Getting BadVersion and not CopyFailed shows that the
    // version is judged before a source is needed.
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral(".."),
                              {File("a.jar"), File("b.jar"), File("c.jar")}),
              InstallResult::BadVersion);
}

TEST_F(RemoteGuiFiles, VersionsFileMapsWithoutRegardToCaseAndTheLastLineWins) {
    struct Case {
        const char* file;
        const char* version;
        // Empty text stands for no mapping, as for an unknown version, a line with a single field
        // or an empty file.
        const char* mapped;
    };
    // In the first case the blanks around the comma are trimmed and "a.05.01" matches "A.05.01".
    // In the second, both lines match and A.03.00 from the later line replaces A.02.00.
    const Case cases[] = {
        {"a.05.01 ,  A.03.00\n", "A.05.01", "A.03.00"},
        {"A.05.01,A.02.00\nA.05.01,A.03.00\n", "A.05.01", "A.03.00"},
        {"A.05.01,A.03.00\nx,y\n", "A.05.01", "A.03.00"},
        {"A.05.01\n", "A.05.01", ""},
        {"A.05.01,,A.03.00", "A.05.01", "A.03.00"},  // empty fields are dropped
        {"A.05.01,A.03.00\r\n", "A.05.02", ""},
        {"", "A.05.01", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(File(kVersionsFile), c.file));
        EXPECT_EQ(MappedVersion(Base(), QLatin1String(c.version)), QLatin1String(c.mapped))
            << c.file;
    }
}

TEST_F(RemoteGuiFiles, ChoosingTakesTheVersionElseAnInstalledMapping) {
    MakeVersion(Base(), QStringLiteral("A.03.00"), 3);
    MakeVersion(Base(), QStringLiteral("A.04.00"), 2);
    ASSERT_TRUE(WriteText(File(kVersionsFile), "A.05.01,A.03.00\nA.06.00,A.04.00\n"));
    EXPECT_EQ(ChooseVersion(Base(), QStringLiteral("A.03.00")), QStringLiteral("A.03.00"));
    // a.05.01 has no folder, so its line in the versions file is used: it gives A.03.00, which has
    // the three jars needed.
    EXPECT_EQ(ChooseVersion(Base(), QStringLiteral("a.05.01")), QStringLiteral("A.03.00"));
    // A.06.00 maps to A.04.00, but that folder holds only two jars, so the mapping is dropped and
    // the answer is empty.
    EXPECT_EQ(ChooseVersion(Base(), QStringLiteral("A.06.00")), QString());
    EXPECT_EQ(ChooseVersion(Base(), QString()), QString());
}

TEST_F(RemoteGuiFiles, WorkspaceGivesTheMainClassOnAnExactMatchOnly) {
    struct Case {
        const char* file;
        const char* version;
        const char* mainClass;
    };
    const char* kDefault = kDefaultMainClass;
    // The rules differ from those of the versions file: case matters here and the first matching
    // line wins. A matching line without a class name does not end the search, as the fourth case
    // shows.
    const Case cases[] = {
        {"A.03.00 , com.example.Front\n", "A.03.00", "com.example.Front"},
        {"a.03.00,com.example.Front\n", "A.03.00", kDefault},
        {"A.03.00,com.example.First\nA.03.00,com.example.Second\n", "A.03.00", "com.example.First"},
        {"A.03.00\nA.03.00,com.example.Front\n", "A.03.00", "com.example.Front"},
        // An empty first field is kept and can match nothing but an empty version.
        {",com.example.Front\n", "A.03.00", kDefault},
        // Something that is no class name could be read by the runtime as an option.
        {"A.03.00,-XX:OnError=touch x\n", "A.03.00", kDefault},
        {"", "A.03.00", kDefault},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(File(kWorkspaceFile), c.file));
        EXPECT_EQ(MainClassFor(Base(), QLatin1String(c.version)), QLatin1String(c.mainClass))
            << c.file;
    }
    // A missing workspace file gives the same default as an empty one.
    QFile::remove(File(kWorkspaceFile));
    EXPECT_EQ(MainClassFor(Base(), QStringLiteral("A.03.00")), QLatin1String(kDefault));
}

TEST_F(RemoteGuiFiles, InstalledVersionsHaveExactlyTwoDots) {
    // Only A.03.00 and D.04.00 have two dots; B.1 has one, C.1.2.3 three and plain none. The
    // folders stay empty, so this listing does not ask for jar files as IsVersionInstalled does.
    for (const char* name : {"A.03.00", "B.1", "C.1.2.3", "D.04.00", "plain"}) {
        ASSERT_TRUE(QDir(Base()).mkpath(QLatin1String(name)));
    }
    ASSERT_TRUE(WriteText(File("E.05.00"), "a file, not a folder"));
    EXPECT_EQ(InstalledVersions(Base()),
              (QStringList{QStringLiteral("A.03.00"), QStringLiteral("D.04.00")}));
}

TEST_F(RemoteGuiFiles, CompatibilityIsAppendedToAnExistingVersionsFileOnly) {
    EXPECT_FALSE(AddCompatibility(Base(), QStringLiteral("A.05.01"), QStringLiteral("A.03.00")));
    EXPECT_FALSE(QFileInfo::exists(File(kVersionsFile)));

    // Blank lines and a missing final newline are put in on purpose: the result drops the blank
    // lines, starts the new record on its own line and ends without a newline.
    ASSERT_TRUE(WriteText(File(kVersionsFile), "A.01.00,A.00.09\n\n\nA.02.00,A.01.00"));
    // The file is read-only at this point, and the entry has to be added all the same.
    QFile::setPermissions(File(kVersionsFile), QFile::ReadOwner);
    EXPECT_TRUE(AddCompatibility(Base(), QStringLiteral("A.05.01"), QStringLiteral("A.03.00")));
    EXPECT_EQ(ReadText(File(kVersionsFile)),
              QByteArray("A.01.00,A.00.09\nA.02.00,A.01.00\nA.05.01,A.03.00"));
    EXPECT_EQ(MappedVersion(Base(), QStringLiteral("A.05.01")), QStringLiteral("A.03.00"));

    // A version text that would make a second record or field is refused, the file kept.
    EXPECT_FALSE(
        AddCompatibility(Base(), QStringLiteral("A.06.00\nA.01.00"), QStringLiteral("A.03.00")));
    EXPECT_FALSE(AddCompatibility(Base(), QStringLiteral("A.06.00,x"), QStringLiteral("A.03.00")));
    EXPECT_EQ(ReadText(File(kVersionsFile)),
              QByteArray("A.01.00,A.00.09\nA.02.00,A.01.00\nA.05.01,A.03.00"));
}

TEST_F(RemoteGuiFiles, InstallCopiesThePickedFilesIntoTheVersionFolder) {
    QTemporaryDir source;
    QStringList picked;
    for (const char* name : {"one.jar", "two.jar", "three.jar", "four.jar"}) {
        const QString path = QDir(source.path()).filePath(QLatin1String(name));
        // Starting each file with its own name makes the contents differ, so the comparison of
        // two.jar below would notice files being mixed up.
        ASSERT_TRUE(WriteText(path, QByteArray(name) + QByteArray(100000, 'x')));
        picked.append(path);
    }

    // Too few: nothing made.
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral("A.07.00"), picked.mid(0, 2)),
              InstallResult::TooFewFiles);
    // The number of files is checked before the version folder is created.
    EXPECT_FALSE(QFileInfo::exists(QDir(Base()).filePath(QStringLiteral("A.07.00"))));

    // The callback is told the running count, starting at 1 for the first file, and returns true
    // to go on.
    QList<int> progress;
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral("A.07.00"), picked,
                              [&](int copied, int total) {
                                  EXPECT_EQ(total, 4);
                                  progress.append(copied);
                                  return true;
                              }),
              InstallResult::Installed);
    EXPECT_EQ(progress, (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(JarFiles(Base(), QStringLiteral("A.07.00")).size(), 4);
    EXPECT_EQ(ReadText(QDir(Base()).filePath(QStringLiteral("A.07.00/two.jar"))),
              ReadText(picked[1]));
    EXPECT_TRUE(IsVersionInstalled(Base(), QStringLiteral("A.07.00")));

    // Given up (time used up, or by the progress answer): no half-written file stays.
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral("A.08.00"), picked, {}, 0),
              InstallResult::TimedOut);
    // The answer is true at 1 and false at 2, so the copy stops at the second of four files and
    // the version stays below three jars.
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral("A.09.00"), picked,
                              [](int copied, int) { return copied < 2; }),
              InstallResult::CopyFailed);
    for (const char* version : {"A.08.00", "A.09.00"}) {
        // A folder that was never made gives an empty list, so this check holds whether or not the
        // call created it.
        const QStringList left =
            QDir(QDir(Base()).filePath(QLatin1String(version))).entryList(QDir::Files);
        for (const QString& name : left) {
            EXPECT_FALSE(name.endsWith(QStringLiteral(".part"))) << qPrintable(name);
        }
        EXPECT_FALSE(IsVersionInstalled(Base(), QLatin1String(version)));
    }

    // A missing source fails without a half file.
    QStringList missing = picked;
    // The list still has four entries, so the count check passes and the failure comes from the
    // third source.
    missing[2] = QDir(source.path()).filePath(QStringLiteral("gone.jar"));
    EXPECT_EQ(InstallJarFiles(Base(), QStringLiteral("A.10.00"), missing),
              InstallResult::CopyFailed);
}
