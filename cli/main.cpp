/*
 * Sends the command line to the command its first word names. The remaining words go to that
 * command's own entry function, which does its own parsing, and whose result becomes the exit
 * status. The program folder and the locale are set up before any command runs.
 */
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "cli/completion_lists.h"
#include "cli/mail_test_tool.h"
#include "cli/scpi_tool.h"
#include "cli/supervise_tool.h"
#include "platform/data_folder.h"
#include "platform/local_time.h"

namespace {

// An empty error stands for a call without a command: the usage alone is printed. The status is 2
// either way.
int Usage(const QString& error) {
    if (!error.isEmpty()) {
        std::fprintf(stderr, "linescope-cli: %s\n", qPrintable(error));
    }
    std::fprintf(stderr,
                 "usage: linescope-cli scpi ...   (linescope-cli scpi --help)\n"
                 "       linescope-cli supervise ...   (linescope-cli supervise --help)\n"
                 "       linescope-cli mail-test ...   (linescope-cli mail-test --help)\n");
    return 2;
}

// Help that was asked for goes to standard output with status 0, unlike the short usage after a
// mistake.
int Help() {
    std::fputs("usage: linescope-cli COMMAND ...\n\n", stdout);
    std::fputs(qPrintable(cli::ScpiUsage()), stdout);
    std::fputs("\n", stdout);
    std::fputs(qPrintable(cli::SuperviseUsage()), stdout);
    std::fputs("\n", stdout);
    std::fputs(qPrintable(cli::MailTestUsage()), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Started by the console program, this one lives apart from it: the data folder is found
    // from where that one is, as for every other program.
    if (const QString front = qEnvironmentVariable("LINESCOPE_CONSOLE_FOLDER"); !front.isEmpty()) {
        platform::SetProgramFolder(front);
    }
    platform::InitLocale();
    QStringList words = QCoreApplication::arguments().mid(1);
    // Checked first because takeFirst must not be called on an empty list.
    if (words.isEmpty()) {
        return Usage(QString());
    }
    const QString command = words.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        return Help();
    }
    if (command == QLatin1String("scpi")) {
        return cli::ScpiMain(words);
    }
    if (command == QLatin1String("supervise")) {
        // Looked for anywhere among the words and before SuperviseMain, so asking for the names
        // never enters the supervisor.
        if (words.contains(QStringLiteral("--list-instruments"))) {
            return cli::PrintInstrumentNames(words);
        }
        return cli::SuperviseMain(words);
    }
    if (command == QLatin1String("mail-test")) {
        return cli::MailTestMain(words);
    }
    return Usage(QStringLiteral("unknown command ") + command);
}
