/*
 * Checks which guide file the Help Topics command opens and what the operator reads when none can
 * be opened. The fixture lays out a temporary installation tree and points the platform layer at
 * its program folder; that setting is shared by the whole process, so it is made before a lookup
 * and set again after each test. One test starts a fresh program for each case and swaps in its
 * own opener, while the other asks for the help path without starting the program.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/data_folder.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/frames/main_frame.h"
#include "shell/vell_app.h"
#include "tests/gui/shell/gui_fixture.h"

namespace {

using gui_test::Program;
using gui_test::WhenModal;

// A failed mkpath shows up as a failed open, so the one result covers both. The file is closed
// when it goes out of scope, so the guide is complete on disk once this returns.
bool WriteGuide(const QString& folder) {
    QDir().mkpath(folder);
    QFile guide(folder + QStringLiteral("/Linescope_Guide.html"));
    return guide.open(QIODevice::WriteOnly) && guide.write("<html></html>") > 0;
}

// The program stands in an unpacked installation: <root>/usr/bin with its data in
// <root>/usr/share/linescope, and nothing in the installation folder's help/.
class HelpTopics : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        programFolder_ = root_.filePath(QStringLiteral("usr/bin"));
        // Only the path is made here; the folder appears when a test writes a guide into it.
        installedHelp_ = root_.filePath(QStringLiteral("usr/share/linescope/help"));
        ASSERT_TRUE(QDir().mkpath(programFolder_));
        platform::SetProgramFolder(programFolder_);
    }
    void TearDown() override { platform::SetProgramFolder(QString()); }

    QTemporaryDir root_;
    QString programFolder_;
    QString installedHelp_;
};

// The installed guide opens; without it, or when the desktop cannot open it, the operator is
// told where the guide belongs instead of seeing nothing happen.
TEST_F(HelpTopics, InstalledGuideOpensAndAMissingOrUnopenableOneIsReported) {
    const QString guide = installedHelp_ + QStringLiteral("/Linescope_Guide.html");
    const struct {
        const char* name;
        bool installed;
        bool openerWorks;
        const char* message;  // nullptr: the guide opens without a word
    } cases[] = {
        {"installed guide", true, true, nullptr},
        {"no guide anywhere", false, true, "cannot be found."},
        {"no program to show it", true, false, "cannot be opened."},
    };
    for (const auto& c : cases) {
        if (c.installed) {
            ASSERT_TRUE(WriteGuide(installedHelp_)) << c.name;
        } else {
            // The cases share one tree, so the guide left by the case before must go.
            QDir(installedHelp_).removeRecursively();
        }
        Program program;
        // Queued before Start, because a modal dialog during start-up would hold Start until
        // something closes it.
        WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
        ASSERT_TRUE(program.Start()) << c.name;
        int opened = 0;
        // Must follow Start, which installs an opener of its own that accepts each URL.
        program.App().SetOpener([&opened, &c, &guide](const QUrl& url) {
            EXPECT_EQ(url.toLocalFile(), guide) << c.name;
            ++opened;
            return c.openerWorks;
        });
        EXPECT_EQ(shell::CVellApp::HelpFile(), guide) << c.name;
        // Drops messages from start-up, so the checks below see only what the command shows.
        program.App().Ui().ClearShown();

        gui_test::Trigger(program.Frame().ActionByText(QStringLiteral("&Help Topics")));

        // The opener is also called once when it fails; only a missing guide keeps it from being
        // called.
        EXPECT_EQ(opened, c.installed ? 1 : 0) << c.name;
        if (c.message == nullptr) {
            EXPECT_TRUE(program.App().Ui().Shown().empty()) << c.name;
        } else {
            const QString text = QStringLiteral("The help file ") + guide + QLatin1Char(' ') +
                                 QString::fromLatin1(c.message);
            EXPECT_TRUE(program.App().Ui().WasShown(text)) << c.name;
            // Stops here when nothing was shown, since back() needs at least one entry.
            ASSERT_FALSE(program.App().Ui().Shown().empty()) << c.name;
            EXPECT_EQ(program.App().Ui().Shown().back().caption, QStringLiteral("Linescope"));
        }
    }
}

// A guide laid in the installation folder's help/ stands before the shipped one.
TEST_F(HelpTopics, InstallationFolderGuideComesBeforeTheShippedOne) {
    ASSERT_TRUE(WriteGuide(installedHelp_));
    Program program;
    ASSERT_TRUE(
        program.Settings().Store().WriteText(QStringLiteral("InstallDir"), program.InstallDir()));
    EXPECT_EQ(shell::CVellApp::HelpFile(),
              installedHelp_ + QStringLiteral("/Linescope_Guide.html"));
    // Written between two lookups in the same program, so the second passes only if the disk is
    // looked at again.
    ASSERT_TRUE(WriteGuide(program.InstallDir() + QStringLiteral("/help")));
    EXPECT_EQ(shell::CVellApp::HelpFile(),
              program.InstallDir() + QStringLiteral("/help/Linescope_Guide.html"));
}

}  // namespace
