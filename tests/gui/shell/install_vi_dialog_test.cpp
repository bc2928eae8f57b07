/*
 * Drives the dialog that asks what to do about missing Remote GUI files, and the chooser that runs
 * it and then picks jar files. The dialog is first checked alone for its texts, sorting and button
 * states, then through the chooser's Ask, where a queued helper plays the operator. File selection
 * goes through a replaceable runner: one test returns scripted paths without a window, another
 * works Qt's own dialog. Helpers for modal dialogs have to be queued before the call that opens
 * the dialog, because that call blocks until it closes.
 */
#include "shell/dialogs/install_vi_dialog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "shell/frames/inst_man_mdi_frm.h"
#include "tests/gui/shell/gui_fixture.h"

namespace {

using gui_test::WhenModal;
using shell::CInstallVIDialog;
using shell::CRemoteGuiFilesChooser;
using Kind = RemoteGuiFilesChoice::Kind;

// Reads the rows from top to bottom, so a comparison with a list also checks the order shown.
QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts.append(list->item(row)->text());
    }
    return texts;
}

// A missing label gives a marker text, so the comparison fails with a readable message instead of
// a null pointer being followed.
QString LabelText(const QWidget* dialog, const char* name) {
    const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

// Gives nullptr when no button has that object name.
QPushButton* Button(const QWidget* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Two bytes are enough, since the tests only need the file to exist. The folder must already be
// there.
bool MakeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("PK") == 2;
}

TEST(InstallVIDialog, ShowsTheVersionInItsTextsAndTheInstalledVersionsSorted) {
    CInstallVIDialog dialog(QStringLiteral("L.03.07"),
                            {QStringLiteral("V.01.10"), QStringLiteral("b.02.00"),
                             QStringLiteral("A.01.02"), QStringLiteral("a.01.01")});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Remote GUI files"));
    EXPECT_EQ(
        LabelText(&dialog, "notInstalledText"),
        QStringLiteral(
            "The Remote GUI files for version L.03.07 are not installled in M318V Linescope"));
    EXPECT_EQ(LabelText(&dialog, "locateText"),
              QStringLiteral(
                  "If the files are elsewhere on your PC or network they can now be installed"));
    EXPECT_EQ(LabelText(&dialog, "compatibleText"),
              QStringLiteral("If Halvorn Technologies have confirmed that L.03.07 is compatible "
                             "with another installed version then those files can be used for "
                             "the L.03.07 Remote GUI"));
    // Asserted rather than expected, because the lines below follow these pointers.
    ASSERT_NE(Button(&dialog, "locateButton"), nullptr);
    ASSERT_NE(Button(&dialog, "setCompatibilityButton"), nullptr);
    ASSERT_NE(Button(&dialog, "cancelButton"), nullptr);
    EXPECT_EQ(Button(&dialog, "locateButton")->text(), QStringLiteral("Locate and Install..."));
    EXPECT_EQ(Button(&dialog, "setCompatibilityButton")->text(),
              QStringLiteral("Set compatibility"));
    EXPECT_EQ(Button(&dialog, "cancelButton")->text(), QStringLiteral("Cancel"));

    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("versionsList"));
    ASSERT_NE(list, nullptr);
    // Case is ignored first: a.01.01 comes before A.01.02 because 1 is less than 2. A plain
    // character comparison would put both capitals, A.01.02 and V.01.10, ahead of the small
    // letters.
    EXPECT_EQ(Texts(list), (QStringList{QStringLiteral("a.01.01"), QStringLiteral("A.01.02"),
                                        QStringLiteral("b.02.00"), QStringLiteral("V.01.10")}));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    gui_test::Screenshot(&dialog, QStringLiteral("install-vi-dialog"));
}

TEST(InstallVIDialog, SortsWithoutRegardToCaseThenInPlainOrder) {
    struct Case {
        QStringList given;
        QStringList shown;
    };
    // Versions compare as text, not as numbers: C.09.00 leads because 0 is before 1, and C.1.00
    // precedes C.10.00 because the full stop is before 0. Where two differ only in case, as
    // a.01.01 and A.01.01 do, plain order decides and the capital comes first.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("C.10.00"), QStringLiteral("C.09.00"), QStringLiteral("C.1.00")},
         {QStringLiteral("C.09.00"), QStringLiteral("C.1.00"), QStringLiteral("C.10.00")}},
        {{QStringLiteral("a.01.01"), QStringLiteral("A.01.01"), QStringLiteral("B.01.01")},
         {QStringLiteral("A.01.01"), QStringLiteral("a.01.01"), QStringLiteral("B.01.01")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CInstallVIDialog::SortedVersions(c.given), c.shown)
            << c.given.join(u' ').toStdString();
    }
}

// An instrument reports its own version: markup in it is shown as it stands, not interpreted.
TEST(InstallVIDialog, ShowsMarkupInTheVersionAsPlainText) {
    const QString version = QStringLiteral("<b>X</b>.01.01");
    CInstallVIDialog dialog(version, {});
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("notInstalledText"));
    ASSERT_NE(label, nullptr);
    // The format has to be checked as well as the text: text() returns the string as it was set,
    // tags included, even when the label would draw it as rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().contains(version));
}

TEST(InstallVIDialog, SetCompatibilityOnlyWithAnEntrySelected) {
    CInstallVIDialog dialog(QStringLiteral("L.03.07"),
                            {QStringLiteral("L.03.05"), QStringLiteral("L.03.06")});
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("versionsList"));
    QPushButton* setCompatibility = Button(&dialog, "setCompatibilityButton");
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(setCompatibility->isEnabled());
    setCompatibility->click();  // disabled: the dialog stays
    EXPECT_TRUE(dialog.isVisible());
    // Cancelled is also the state before any choice is made, so a dialog that ends without one
    // counts as cancelled.
    EXPECT_EQ(dialog.Choice().kind, Kind::Cancelled);

    list->setCurrentRow(1);
    EXPECT_TRUE(setCompatibility->isEnabled());
    // Clearing the selection leaves the current row where it was, so the button has to follow the
    // selection and not the current row.
    list->clearSelection();
    EXPECT_FALSE(setCompatibility->isEnabled());

    // Nothing installed: nothing to be compatible with.
    CInstallVIDialog empty(QStringLiteral("L.03.07"), {});
    EXPECT_FALSE(Button(&empty, "setCompatibilityButton")->isEnabled());
}

TEST(InstallVIDialog, AskEndsWithTheOperatorsChoice) {
    struct Case {
        const char* name;
        std::function<void(CInstallVIDialog*)> act;
        Kind kind;
        // Stays empty for each outcome except Compatible.
        QString compatible;
    };
    const Case cases[] = {
        {"cancel button", [](CInstallVIDialog* d) { Button(d, "cancelButton")->click(); },
         Kind::Cancelled, QString()},
        {"escape key",
         [](CInstallVIDialog* d) {
             // Sent straight to the dialog, so the case doesn't depend on which widget has the
             // keyboard focus.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d, &escape);
         },
         Kind::Cancelled, QString()},
        {"window closed", [](CInstallVIDialog* d) { d->close(); }, Kind::Cancelled, QString()},
        {"locate, with an entry selected",
         [](CInstallVIDialog* d) {
             // A row is selected on purpose: locating must not report the selected version as the
             // compatible one.
             d->findChild<QListWidget*>(QStringLiteral("versionsList"))->setCurrentRow(0);
             Button(d, "locateButton")->click();
         },
         Kind::Locate, QString()},
        {"compatibility with the second entry",
         [](CInstallVIDialog* d) {
             // Row 1 counts in the sorted list. Ask is given L.03.06 then L.03.05, the list shows
             // L.03.05 then L.03.06, so row 1 is L.03.06; an index into the list as given would
             // yield L.03.05.
             d->findChild<QListWidget*>(QStringLiteral("versionsList"))->setCurrentRow(1);
             Button(d, "setCompatibilityButton")->click();
         },
         Kind::Compatible, QStringLiteral("L.03.06")},
    };
    QWidget owner;
    CRemoteGuiFilesChooser chooser(&owner);
    for (const Case& c : cases) {
        bool shown = false;
        // Capturing by reference works because the helper acts while Ask is still running, within
        // the same pass of the loop.
        WhenModal<CInstallVIDialog>([&](CInstallVIDialog* dialog) {
            // Read before the action, which closes the dialog. The parent check shows that the
            // chooser hands its owner on to the dialog.
            shown = dialog->windowTitle() == QStringLiteral("Remote GUI files") &&
                    dialog->parentWidget() == &owner;
            c.act(dialog);
        });
        const RemoteGuiFilesChoice choice = chooser.Ask(
            QStringLiteral("L.03.07"), {QStringLiteral("L.03.06"), QStringLiteral("L.03.05")});
        EXPECT_TRUE(shown) << c.name;
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.compatibleVersion, c.compatible) << c.name;
    }
}

TEST(RemoteGuiFilesChooser, OffersExistingJarFilesAndReturnsThePick) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList jars{dir.filePath(QStringLiteral("one.jar")),
                           dir.filePath(QStringLiteral("two.jar")),
                           dir.filePath(QStringLiteral("three.jar"))};
    for (const QString& jar : jars) {
        ASSERT_TRUE(MakeFile(jar));
    }
    CRemoteGuiFilesChooser chooser;
    QString title;
    QStringList filters;
    // Both modes start at values other than the expected ones, so the checks fail if the runner is
    // never called or the dialog is left unconfigured.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
    QStringList answer = jars;
    // Stands in for showing the dialog: it notes how the chooser set it up and returns the
    // scripted paths. The answer is held by reference, so changing it below changes what the next
    // call gets.
    chooser.SetFileDialogRunner([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        mode = dialog.fileMode();
        accept = dialog.acceptMode();
        return answer;
    });
    EXPECT_EQ(chooser.SelectJarFiles(QStringLiteral("L.03.07")), jars);
    EXPECT_EQ(title, QStringLiteral("Select all jar files for L.03.07"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Jar Files (*.jar)")});
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(accept, QFileDialog::AcceptOpen);

    // Cancelled: nothing; a path gone meanwhile is not handed on.
    answer.clear();
    EXPECT_TRUE(chooser.SelectJarFiles(QStringLiteral("L.03.07")).isEmpty());
    // The middle path was never created. The chooser has to drop it and keep the other two in
    // their order.
    answer = QStringList{jars[0], dir.filePath(QStringLiteral("gone.jar")), jars[2]};
    EXPECT_EQ(chooser.SelectJarFiles(QStringLiteral("L.03.07")), (QStringList{jars[0], jars[2]}));
}

// The runner used in the program, worked through Qt's own file dialog.
TEST(RemoteGuiFilesChooser, TheQtFileDialogReturnsSeveralFilesOrNoneWhenCancelled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList names{QStringLiteral("a.jar"), QStringLiteral("b.jar"),
                            QStringLiteral("c.jar"), QStringLiteral("d.jar")};
    for (const QString& name : names) {
        ASSERT_TRUE(MakeFile(dir.filePath(name)));
    }
    CRemoteGuiFilesChooser chooser;
    chooser.SetFileDialogRunner([&](QFileDialog& dialog) {
        // Keeps the dialog made of Qt widgets, which the helper can find and fill in on any
        // platform.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The names entered below are relative, so they resolve against this folder.
        dialog.setDirectory(dir.path());
        return CRemoteGuiFilesChooser::RunFileDialog(dialog);
    });

    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        gui_test::Screenshot(dialog, QStringLiteral("select-jar-files"));
        // Several files go in as one text with each name in quotes, the form the dialog splits
        // into separate files.
        dialog->selectFile(QStringLiteral("\"a.jar\" \"b.jar\" \"c.jar\" \"d.jar\""));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; the override runs
    });
    QStringList picked = chooser.SelectJarFiles(QStringLiteral("L.03.07"));
    // The order in which the dialog returns the files is not part of the check. The expected list
    // needs no sorting, as its names are already in alphabetical order within one folder.
    picked.sort();
    QStringList expected;
    for (const QString& name : names) {
        expected.append(QDir(dir.path()).filePath(name));
    }
    EXPECT_EQ(picked, expected);

    // The same chooser and runner serve again, so the earlier pick must not come back after a
    // cancel.
    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_TRUE(chooser.SelectJarFiles(QStringLiteral("L.03.07")).isEmpty());
}

}  // namespace
