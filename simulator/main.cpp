// m318v-sim: a fleet of simulated M318V instruments on loopback addresses.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/data_folder.h"
#include "simulator/fleet.h"
#include "simulator/scenario.h"
#include "simulator/sim_clock.h"

namespace {

// OnSignal writes to [1] and the notifier in main reads from [0]. Both stay at -1 until main makes
// the pair, which must come before the handlers are installed.
int signalPipe[2] = {-1, -1};

// A handler can interrupt any code, so it may call only async-signal-safe functions: write is one,
// while logging and quit are not. The byte moves that work into the event loop.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Two listening sockets per instrument at most, plus its clients: raise the soft limit.
rlim_t RaiseFileLimit() {
    rlimit limit{};
    // 0 tells main that the limit is unknown, and main then skips its warning.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. Reading the
        // limit back returns what really holds, also when setting it failed.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

int Fail(const QString& text) {
    std::fprintf(stderr, "m318v-sim: %s\n", text.toLocal8Bit().constData());
    return 2;
}

// A scenario is a file, or the name of one shipped with the simulator ("demo" or "demo.json").
QString ScenarioPath(const QString& given) {
    // The user's own path wins: an existing file, or anything with a slash in it, is not looked up
    // among the shipped scenarios.
    if (given.isEmpty() || QFileInfo::exists(given) || given.contains(QLatin1Char('/'))) {
        return given;
    }
    // For "demo" this tries scenarios/demo, then scenarios/demo.json; isFile passes over a
    // directory of that name.
    for (const QString& name : {given, given + QStringLiteral(".json")}) {
        const QString shipped = platform::FindDataFile(QStringLiteral("scenarios/") + name);
        if (!shipped.isEmpty() && QFileInfo(shipped).isFile()) {
            return shipped;
        }
    }
    return given;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("m318v-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates a fleet of M318V SDH/SONET test instruments, each on its own loopback "
        "address, for Linescope's tests, benchmarks, demo and training."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption instruments(QStringLiteral("instruments"),
                                         QStringLiteral("Number of instruments (default 1)."),
                                         QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption addressBase(
        QStringLiteral("address-base"),
        QStringLiteral("Address of instrument 1; instrument k listens on base + k - 1 "
                       "(default 127.0.1.1)."),
        QStringLiteral("IP"), QStringLiteral("127.0.1.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Standard SCPI port (default 24789)."),
                                  QStringLiteral("PORT"), QStringLiteral("24789"));
    const QCommandLineOption legacyPort(
        QStringLiteral("legacy-port"),
        QStringLiteral("Port of old-firmware instruments (default 5001)."), QStringLiteral("PORT"),
        QStringLiteral("5001"));
    const QCommandLineOption scenario(
        QStringLiteral("scenario"),
        QStringLiteral("Scenario file (JSON), or the name of a shipped scenario."),
        QStringLiteral("FILE"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of every random choice (default 1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption timeScale(
        QStringLiteral("time-scale"),
        QStringLiteral("Scenario and record time run F times faster than real time (default 1)."),
        QStringLiteral("F"), QStringLiteral("1"));
    const QCommandLineOption startTime(
        QStringLiteral("start-time"),
        QStringLiteral("Simulated time at start: ISO local time or seconds since 1970 "
                       "(default now)."),
        QStringLiteral("TIME"));
    const QCommandLineOption listFile(
        QStringLiteral("list-file"),
        QStringLiteral("Write Linescope's instrument list file for the fleet to PATH."),
        QStringLiteral("PATH"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Log nothing to standard error."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Also log every message and reply."));
    const QCommandLineOption replyStyle(
        QStringLiteral("reply-style"),
        QStringLiteral("own (the default: replies end with LF, no error is +0) or generic "
                       "(replies end with CR LF, no error is 0, as general-purpose SCPI "
                       "servers answer)."),
        QStringLiteral("STYLE"), QStringLiteral("own"));
    parser.addOptions({instruments, addressBase, port, legacyPort, scenario, seed, timeScale,
                       startTime, listFile, quiet, verbose, replyStyle});
    // process() answers --help and --version and refuses unknown options by ending the program
    // itself, so the code below sees only known ones.
    parser.process(app);

    bool ok = false;
    sim::FleetOptions options;
    options.instruments = parser.value(instruments).toInt(&ok);
    if (!ok || options.instruments < 1 || options.instruments > 100000) {
        return Fail(QStringLiteral("--instruments must be a number from 1 to 100000"));
    }
    QHostAddress base(parser.value(addressBase));
    if (base.protocol() != QAbstractSocket::IPv4Protocol) {
        return Fail(QStringLiteral("--address-base must be an IPv4 address"));
    }
    options.addressBase = base.toIPv4Address();
    const quint64 last =
        static_cast<quint64>(options.addressBase) + static_cast<quint64>(options.instruments) - 1;
    if ((options.addressBase >> 24) != 127 || (last >> 24) != 127 ||
        (last & 0xFFFFFF) == 0xFFFFFF) {
        return Fail(
            QStringLiteral("the fleet's addresses must stay within 127.0.0.1 to "
                           "127.255.255.254 (loopback)"));
    }
    const int portValue = parser.value(port).toInt(&ok);
    if (!ok || portValue < 1 || portValue > 65535) {
        return Fail(QStringLiteral("--port must be from 1 to 65535"));
    }
    // The range is checked on the int, before the cast: quint16 would turn 65537 into 1.
    options.port = static_cast<quint16>(portValue);
    const int legacyValue = parser.value(legacyPort).toInt(&ok);
    if (!ok || legacyValue < 1 || legacyValue > 65535) {
        return Fail(QStringLiteral("--legacy-port must be from 1 to 65535"));
    }
    options.legacyPort = static_cast<quint16>(legacyValue);
    options.seed = parser.value(seed).toULongLong(&ok);
    if (!ok) {
        return Fail(QStringLiteral("--seed must be a whole number"));
    }
    const double scale = parser.value(timeScale).toDouble(&ok);
    if (!ok || scale <= 0 || scale > 1e6) {
        return Fail(QStringLiteral("--time-scale must be a number above 0"));
    }
    qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    if (parser.isSet(startTime)) {
        const QString text = parser.value(startTime);
        // A plain number is taken as seconds first, so 20240501 is a count of seconds and not a
        // date. Other text must be ISO; without an offset it counts as local time.
        const qint64 seconds = text.toLongLong(&ok);
        if (ok) {
            startMs = seconds * 1000;
        } else {
            const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
            if (!t.isValid()) {
                return Fail(QStringLiteral("--start-time: not a time: %1").arg(text));
            }
            startMs = t.toMSecsSinceEpoch();
        }
    }

    const rlim_t files = RaiseFileLimit();
    sim::Logger logger(parser.isSet(quiet), parser.isSet(verbose));
    // Two descriptors per instrument and 64 for the rest: 100 instruments need 264. A shortage
    // only gives a warning, and the start goes on.
    const rlim_t needed = static_cast<rlim_t>(options.instruments) * 2 + 64;
    if (files != 0 && files < needed) {
        logger.Line(QStringLiteral("warning: only %1 file descriptors for %2 instruments")
                        .arg(files)
                        .arg(options.instruments));
    }

    QString error;
    const auto loaded = sim::LoadScenario(ScenarioPath(parser.value(scenario)), options.instruments,
                                          options.seed, &error);
    if (!loaded) {
        return Fail(error);
    }
    const QString style = parser.value(replyStyle);
    if (style != QLatin1String("own") && style != QLatin1String("generic")) {
        return Fail(QStringLiteral("--reply-style must be own or generic"));
    }
    // A copy, because loaded is const. The option has a default, so it replaces any genericReplies
    // the scenario set, for each instrument.
    sim::Scenario world = *loaded;
    for (sim::InstrumentConfig& config : world.instruments) {
        config.genericReplies = style == QLatin1String("generic");
    }

    // SIGINT and SIGTERM reach the event loop through a socket pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return Fail(QStringLiteral("socketpair failed"));
    }
    // A signal that arrives before exec() runs is not lost: its byte waits in the socket pair
    // until the loop watches it.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        // The byte must be taken out, or the notifier would fire again for the same signal.
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        logger.Line(QStringLiteral("m318v-sim: stopping"));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    // SA_RESTART lets restartable system calls resume after a signal rather than fail with EINTR.
    // SIGPIPE is ignored, so writing to a socket its client has closed returns an error and does
    // not end the whole fleet.
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    sim::SimClock clock(scale, startMs);
    // Locals are destroyed in reverse order, so the clock and the logger outlive the fleet built
    // on them; InstrumentModel keeps its clock by reference.
    sim::Fleet fleet(options, world, clock, logger);
    if (!fleet.Start(&error)) {
        return Fail(error);
    }
    // Written after Start succeeded but before the ready line, so a parent that waits for that
    // line finds the file in place.
    if (parser.isSet(listFile) && !fleet.WriteListFile(parser.value(listFile), &error)) {
        return Fail(error);
    }
    const QString first = QHostAddress(options.addressBase).toString();
    const QString lastAddress = QHostAddress(static_cast<quint32>(last)).toString();
    // The description is filled in last, so a %1 inside it is not taken for a placeholder. It
    // brings its own colon, so nothing trails the seed when it is empty.
    logger.Line(QStringLiteral("m318v-sim: %1 instrument(s) on %2 to %3, port %4 (legacy %5), "
                               "time scale %6, seed %7%8")
                    .arg(options.instruments)
                    .arg(first, lastAddress)
                    .arg(options.port)
                    .arg(options.legacyPort)
                    .arg(scale)
                    .arg(options.seed)
                    .arg(world.description.isEmpty() ? QString()
                                                     : QStringLiteral(": ") + world.description));
    // one line on standard output tells a parent process that every socket listens
    std::printf("ready %d %s %s %d\n", options.instruments, first.toLatin1().constData(),
                lastAddress.toLatin1().constData(), options.port);
    std::fflush(stdout);

    // quit() makes exec() return 0, while a failed start returns 2, so a parent can tell the two
    // apart.
    return QCoreApplication::exec();
}
