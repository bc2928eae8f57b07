#include "platform/data_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

bool WriteFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// A tree with an installed layout (usr/bin beside usr/share/linescope) and a copy of the same
// file beside the program, as a build tree has it.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        program_ = root_.filePath(QStringLiteral("usr/bin"));
        installed_ = root_.filePath(QStringLiteral("usr/share/linescope"));
        ASSERT_TRUE(QDir().mkpath(program_));
    }
    void TearDown() override { platform::SetProgramFolder(QString()); }

    QTemporaryDir root_;
    QString program_;
    QString installed_;
};

TEST_F(DataFolderTest, InstalledLayoutComesFirstThenBesideTheProgram) {
    EXPECT_EQ(platform::DataFolderCandidates(program_), (QStringList{installed_, program_}));
    // A program folder given with a trailing "/" or "." parts names the same folders.
    EXPECT_EQ(platform::DataFolderCandidates(program_ + QStringLiteral("/./")),
              (QStringList{installed_, program_}));

    const QString relative = QStringLiteral("help/Linescope_Guide.html");
    EXPECT_TRUE(platform::FindDataFile(relative, program_).isEmpty());
    ASSERT_TRUE(WriteFile(program_ + QStringLiteral("/help/Linescope_Guide.html")));
    EXPECT_EQ(platform::FindDataFile(relative, program_),
              program_ + QStringLiteral("/help/Linescope_Guide.html"));
    ASSERT_TRUE(WriteFile(installed_ + QStringLiteral("/help/Linescope_Guide.html")));
    EXPECT_EQ(platform::FindDataFile(relative, program_),
              installed_ + QStringLiteral("/help/Linescope_Guide.html"));
    // Folders are found as well as files.
    EXPECT_EQ(platform::FindDataFile(QStringLiteral("help"), program_),
              installed_ + QStringLiteral("/help"));
    EXPECT_TRUE(platform::FindDataFile(relative, QString()).isEmpty());
}

// A name that would leave the data folder finds nothing, even where such a file exists.
TEST_F(DataFolderTest, NamesThatLeaveTheDataFolderFindNothing) {
    ASSERT_TRUE(WriteFile(root_.filePath(QStringLiteral("usr/share/secret.txt"))));
    ASSERT_TRUE(WriteFile(installed_ + QStringLiteral("/help/guide.html")));
    for (const QString& relative :
         {QStringLiteral("../secret.txt"), QStringLiteral("help/../../secret.txt"),
          root_.filePath(QStringLiteral("usr/share/secret.txt")), QStringLiteral(""),
          QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_TRUE(platform::FindDataFile(relative, program_).isEmpty()) << qPrintable(relative);
    }
    EXPECT_EQ(platform::FindDataFile(QStringLiteral("help/./guide.html"), program_),
              installed_ + QStringLiteral("/help/guide.html"));
}

// The look-up for the running program follows the folder a test gives, and returns to the
// program's own when it is cleared; a missing file is named where the installation puts it.
TEST_F(DataFolderTest, ProgramFolderStandsInForTheRunningProgram) {
    EXPECT_EQ(platform::ProgramFolder(), QCoreApplication::applicationDirPath());
    platform::SetProgramFolder(program_);
    EXPECT_EQ(platform::ProgramFolder(), program_);
    EXPECT_EQ(platform::InstalledDataPath(QStringLiteral("scenarios/demo.json")),
              installed_ + QStringLiteral("/scenarios/demo.json"));
    EXPECT_TRUE(platform::FindDataFile(QStringLiteral("scenarios/demo.json")).isEmpty());
    ASSERT_TRUE(WriteFile(installed_ + QStringLiteral("/scenarios/demo.json")));
    EXPECT_EQ(platform::FindDataFile(QStringLiteral("scenarios/demo.json")),
              installed_ + QStringLiteral("/scenarios/demo.json"));
    platform::SetProgramFolder(QString());
    EXPECT_EQ(platform::ProgramFolder(), QCoreApplication::applicationDirPath());
}

}  // namespace
