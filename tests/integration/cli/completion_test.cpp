// The bash completion of the console tools, run by bash itself over the built programs: the
// completion functions are called as the shell calls them, with COMP_WORDS and COMP_CWORD, and
// what they offer comes from the programs (the catalogue, the instrument list).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "link/command_catalogue.h"
#include "link/scpi_command.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

const QString kBashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");

struct Completion {
    bool ran = false;
    QString output;
};

// Sources bash-completion and both completion files, then runs the lines of `script`, in which
// `try FUNCTION WORD...` prints what FUNCTION offers for the last word, one line per offer.
Completion RunBash(const QString& script) {
    const QString prelude = QStringLiteral(
        ". \"$COMPLETION_BASE\"\n"
        ". \"$COMPLETION_DIR/m318v-sim\"\n"
        ". \"$COMPLETION_DIR/linescope-cli\"\n"
        "try() {\n"
        "  local fn=$1\n"
        "  shift\n"
        "  COMP_WORDS=(\"$@\")\n"
        "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "  COMP_LINE=\"$*\"\n"
        "  COMP_POINT=${#COMP_LINE}\n"
        "  COMPREPLY=()\n"
        "  \"$fn\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "  printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "}\n");
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("COMPLETION_BASE"), kBashCompletion);
    env.insert(QStringLiteral("COMPLETION_DIR"), QStringLiteral(LINESCOPE_COMPLETION_DIR));
    env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(LINESCOPE_CLI)).absolutePath() +
                                           QLatin1Char(':') +
                                           QFileInfo(QStringLiteral(LINESCOPE_SIM)).absolutePath() +
                                           QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("LINESCOPE_SETTINGS"));
    bash.setProcessEnvironment(env);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("--norc"), QStringLiteral("-c"), prelude + script});
    Completion completion;
    if (!bash.waitForFinished(testing_support::Deadline(30000))) {
        bash.kill();
        bash.waitForFinished();
        return completion;
    }
    completion.ran = bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0;
    completion.output = QString::fromUtf8(bash.readAllStandardOutput());
    if (!completion.ran) {
        completion.output += QString::fromUtf8(bash.readAllStandardError());
    }
    return completion;
}

QStringList Offers(const QString& tryLine) {
    const Completion completion = RunBash(tryLine);
    EXPECT_TRUE(completion.ran) << completion.output.toStdString();
    QStringList lines = completion.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// What the catalogue offers for a typed id: each command with its name while several match, the
// id alone when one does.
QStringList CatalogueOffers(const QString& typed) {
    const scpi::CCommandCatalogue& catalogue = scpi::CCommandCatalogue::Instance();
    QStringList ids;
    QStringList named;
    for (const auto& [id, entry] : catalogue.Entries()) {
        const QString text = QString::number(id);
        if (text.startsWith(typed) && catalogue.CreateCommand(id) != nullptr) {
            ids << text;
            named << text + QStringLiteral("  ") + entry.name;
        }
    }
    QStringList offers = ids.size() == 1 ? ids : named;
    offers.sort();
    return offers;
}

class Completions : public testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(kBashCompletion)) {
            GTEST_SKIP() << "bash-completion is not installed";
        }
    }
};

TEST_F(Completions, AreRegisteredForBothTools) {
    const Completion completion =
        RunBash(QStringLiteral("complete -p m318v-sim\ncomplete -p linescope-cli\n"));
    ASSERT_TRUE(completion.ran) << completion.output.toStdString();
    EXPECT_TRUE(completion.output.contains(QLatin1String("complete -F _m318v_sim m318v-sim")))
        << completion.output.toStdString();
    EXPECT_TRUE(
        completion.output.contains(QLatin1String("complete -F _linescope_cli linescope-cli")))
        << completion.output.toStdString();
}

TEST_F(Completions, OfferTheValuesOfEachOption) {
    struct Case {
        const char* words;  // after "try", the last one completed
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"_m318v_sim m318v-sim --reply-style ''", {"generic", "own"}},
        {"_m318v_sim m318v-sim --port 1 --reply-style g", {"generic"}},
        {"_m318v_sim m318v-sim --reply", {"--reply-style"}},
        {"_linescope_cli linescope-cli ma", {"mail-test"}},
        {"_linescope_cli linescope-cli mail-test --t", {"--to"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(Offers(QStringLiteral("try ") + QLatin1String(c.words)), c.expected);
    }
}

// The ids come from the program, so a command added to the catalogue is offered without more.
TEST_F(Completions, ExecOffersTheCataloguesCommandsWithTheirNames) {
    for (const char* typed : {"", "1", "10", "101", "24"}) {
        SCOPED_TRACE(typed);
        const QStringList expected = CatalogueOffers(QString::fromLatin1(typed));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(Offers(QStringLiteral("try _linescope_cli linescope-cli scpi --host h exec '") +
                         QLatin1String(typed) + QLatin1Char('\'')),
                  expected);
    }
    EXPECT_TRUE(CatalogueOffers(QString()).contains(QStringLiteral("101  DetailedID")));
    // A step after options and another step: still the catalogue.
    EXPECT_EQ(
        Offers(QStringLiteral("try _linescope_cli linescope-cli scpi exec 101 --host h exec 10")),
        CatalogueOffers(QStringLiteral("10")));
}

// The names of the list the supervisor would read: in the folder given, or in the installation
// folder of the settings given; blanks quoted for the command line.
TEST_F(Completions, InstrumentOffersTheNamesOfTheList) {
    testing_support::TempSettings settings;
    const QString installDir = settings.Dir() + QStringLiteral("/install folder");
    ASSERT_TRUE(QDir().mkpath(installDir));
    QFile list(installDir + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        "IP=127.0.1.1,Addr=1,Name=Lab 1\n"
        "IP=127.0.1.2,Addr=1,Name=Lab 10\n"
        "IP=127.0.1.3,Addr=1,Name=Core Ring A\n");
    list.close();
    settings.Store().WriteText(QStringLiteral("InstallDir"), installDir);
    // Each word as the command line holds it, quotes and all: as typed.
    const auto typedWord = [](const QString& text) {
        return QStringLiteral("\"'") + text + QStringLiteral("'\"");
    };
    const QString dirWord = typedWord(installDir);
    const QString settingsWord = typedWord(settings.Path());

    struct Case {
        const char* name;
        QString where;
        const char* typed;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"every name",
         QStringLiteral("--install-dir ") + dirWord,
         "''",
         {"Core\\ Ring\\ A", "Lab\\ 1", "Lab\\ 10"}},
        {"by their start",
         QStringLiteral("--install-dir ") + dirWord,
         "'Lab\\ 1'",
         {"Lab\\ 1", "Lab\\ 10"}},
        {"through the settings",
         QStringLiteral("--settings ") + settingsWord,
         "Co",
         {"Core\\ Ring\\ A"}},
        {"no list there",
         QStringLiteral("--install-dir ") + QStringLiteral("'") + settings.Dir() +
             QLatin1Char('\''),
         "''",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Offers(QStringLiteral("try _linescope_cli linescope-cli supervise ") + c.where +
                         QStringLiteral(" --instrument ") + QLatin1String(c.typed)),
                  c.expected);
    }
}

}  // namespace
