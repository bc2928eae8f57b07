/*
 * Runs the mail test from command words to exit status. The words are parsed into options first,
 * so bad arguments end the run before any settings are touched or mail is sent. The run then
 * selects the settings file, sends the mail, and reports success only when the mail was both taken
 * and recorded.
 */
#include "cli/mail_test_tool.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "monitoring/test_mail.h"
#include "platform/settings_store.h"
#include "platform/smtp_transport.h"

namespace cli {

QString MailTestUsage() {
    return QStringLiteral(
        "usage: linescope-cli mail-test --to ADDRESS [--settings FILE]\n"
        "Sends the test mail to ADDRESS through the SMTP settings (SmtpServer, SmtpSender,\n"
        "SmtpUser, SmtpPasswordFile). When the server takes it, this PC counts as verified\n"
        "(EmailTested=Y) and notification, pager and report mail go out from then on; otherwise\n"
        "it counts as not verified (EmailTested=N) and the server's reason is printed.\n"
        "--settings FILE  reads and writes the settings in this INI file instead of the standard\n"
        "                 places\n"
        "Exit status: 0 sent, 1 not sent, 2 bad arguments, 4 settings file unusable.\n");
}

// Returns nothing and sets error at the first word that does not fit. An option given twice keeps
// its later value.
std::optional<MailTestOptions> ParseMailTestArguments(const QStringList& words, QString& error) {
    MailTestOptions options;
    for (qsizetype at = 0; at < words.size(); ++at) {
        const QString& option = words.at(at);
        if (option != QLatin1String("--to") && option != QLatin1String("--settings")) {
            error = option.startsWith(QLatin1String("--"))
                        ? QStringLiteral("unknown option ") + option
                        : QStringLiteral("unexpected ") + option;
            return std::nullopt;
        }
        if (at + 1 >= words.size()) {
            error = option + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        const QString value = words.at(++at);
        if (option == QLatin1String("--to")) {
            // Trimming here makes an address of blanks alone count as missing in the check after
            // the loop.
            options.to = monitoring::TestMailAddress(value).trimmed();
        } else {
            options.settingsFile = value;
        }
    }
    if (options.to.isEmpty()) {
        error = QStringLiteral("--to ADDRESS is required");
        return std::nullopt;
    }
    return options;
}

int RunMailTest(const MailTestOptions& options) {
    if (!options.settingsFile.isEmpty()) {
        const QFileInfo info(options.settingsFile);
        // An existing path must be a readable regular file. One that does not exist yet is
        // accepted as long as its folder does, so a new settings file can be named.
        if (info.exists() ? !info.isFile() || !info.isReadable() : !info.absoluteDir().exists()) {
            std::fprintf(stderr, "linescope-cli mail-test: the settings file %s cannot be used\n",
                         qPrintable(QDir::toNativeSeparators(options.settingsFile)));
            return static_cast<int>(MailTestExit::SettingsUnusable);
        }
        // Has to come before the sending and the settings read below, which would otherwise work
        // on the standard places. The path is made absolute, so it no longer depends on the
        // working folder.
        platform::SettingsStore::UseFile(info.absoluteFilePath());
    }
    platform::CSmtpTransport transport;
    const monitoring::TestMailOutcome outcome = monitoring::SendTestMail(&transport, options.to);
    // Read only to name the server in the messages.
    const QString server = platform::SettingsStore().Text(platform::setting::kSmtpServer);
    // Whether the mail was sent is settled before whether the outcome was recorded: a mail that
    // failed gives status 1 even if the settings could not be written either.
    if (outcome.result != monitoring::CMailSender::Result::Sent) {
        std::fprintf(stderr,
                     "linescope-cli mail-test: the test mail to %s was not sent through %s: %s\n"
                     "E-mail stays held back on this PC (EmailTested=N).\n",
                     qPrintable(options.to), qPrintable(server), qPrintable(outcome.reply));
        return static_cast<int>(MailTestExit::NotSent);
    }
    // The server took the mail, but the verification did not reach the settings, so this is status
    // 4 and not 0.
    if (!outcome.recorded) {
        std::fprintf(stderr,
                     "linescope-cli mail-test: the test mail to %s went out, but the settings "
                     "cannot be written, so e-mail stays held back\n",
                     qPrintable(options.to));
        return static_cast<int>(MailTestExit::SettingsUnusable);
    }
    std::printf(
        "The test mail to %s went out through %s; e-mail is verified on this PC "
        "(EmailTested=Y).\n",
        qPrintable(options.to), qPrintable(server));
    return static_cast<int>(MailTestExit::Sent);
}

int MailTestMain(const QStringList& words) {
    // Found anywhere among the words, --help wins over bad or missing arguments and gives status
    // 0, with the usage on standard output. An argument error prints the same usage to standard
    // error with status 2.
    if (words.contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(MailTestUsage()), stdout);
        return 0;
    }
    QString error;
    const auto options = ParseMailTestArguments(words, error);
    if (!options) {
        std::fprintf(stderr, "linescope-cli mail-test: %s\n%s", qPrintable(error),
                     qPrintable(MailTestUsage()));
        return static_cast<int>(MailTestExit::Usage);
    }
    return RunMailTest(*options);
}

}  // namespace cli
