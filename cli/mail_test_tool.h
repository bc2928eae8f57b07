#pragma once

// "linescope-cli mail-test": sends the test mail that verifies e-mail sending on this PC, the
// same mail through the same settings as the window's verification, and records its outcome.

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

struct MailTestOptions {
    QString to;
    QString settingsFile;  // empty: LINESCOPE_SETTINGS or the standard places
};

// Why the test mail command stopped: its exit status.
enum class MailTestExit {
    Sent = 0,              // the server took the mail; the PC is verified
    NotSent = 1,           // no server took it (the reason is printed); the PC is not verified
    Usage = 2,             // bad arguments
    SettingsUnusable = 4,  // the settings file cannot be used, or the outcome not written to it
};

std::optional<MailTestOptions> ParseMailTestArguments(const QStringList& words, QString& error);

QString MailTestUsage();

int RunMailTest(const MailTestOptions& options);

// The words after "mail-test", from the command line.
int MailTestMain(const QStringList& words);

}  // namespace cli
