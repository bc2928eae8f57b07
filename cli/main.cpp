#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "cli/scpi_tool.h"
#include "cli/supervise_tool.h"
#include "platform/local_time.h"

namespace {

int Usage(const QString& error) {
    if (!error.isEmpty()) {
        std::fprintf(stderr, "linescope-cli: %s\n", qPrintable(error));
    }
    std::fprintf(stderr,
                 "usage: linescope-cli scpi ...   (linescope-cli scpi --help)\n"
                 "       linescope-cli supervise ...   (linescope-cli supervise --help)\n");
    return 2;
}

int Help() {
    std::fputs("usage: linescope-cli COMMAND ...\n\n", stdout);
    std::fputs(qPrintable(cli::ScpiUsage()), stdout);
    std::fputs("\n", stdout);
    std::fputs(qPrintable(cli::SuperviseUsage()), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::InitLocale();
    QStringList words = QCoreApplication::arguments().mid(1);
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
        return cli::SuperviseMain(words);
    }
    return Usage(QStringLiteral("unknown command ") + command);
}
