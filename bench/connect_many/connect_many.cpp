// Connecting a whole simulated fleet the way "Connect All" and the console tool's start do, against
// connecting one instrument alone in the same run (the rounds alternate, so both see the same
// load); target: the fleet in at most 5 times the time of one. Run with no reply delay (loopback:
// the program's own work decides) and with a reply delay as a LAN instrument's (the waits decide).
// Each round also starts "linescope-cli supervise" over the same fleet and times it from its
// start to its last instrument's "Connected to" line (target: at most 2 s with no reply delay),
// beside the connect of the same fleet in this process.
//
//   connect_many [--instruments N] [--rounds R] [--delay-ms D] [--base-address IP]

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/connect_many.h"
#include "platform/settings_store.h"
#include "session/instrument.h"
#include "tests/support/sync.h"

using session::CInstrument;

namespace {

constexpr double kSuperviseTargetSeconds = 2;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A SIM: command to the whole fleet over a control connection, checked through its error queue.
bool FleetCommand(const QHostAddress& address, const QByteArray& command) {
    QTcpSocket control;
    control.connectToHost(address, CInstrument::kStandardPort);
    if (!control.waitForConnected(5000)) {
        return false;
    }
    control.write(command + "\n:syst:err?\n");
    QByteArray reply;
    while (!reply.contains('\n') && control.waitForReadyRead(5000)) {
        reply += control.readAll();
    }
    return reply.startsWith("0") || reply.startsWith("+0");
}

class Fleet {
public:
    Fleet(session::CSessionContext& context, quint32 base, int count) {
        for (int k = 0; k < count; ++k) {
            auto instrument = std::make_unique<CInstrument>(context);
            instrument->SetName(QStringLiteral("Bench %1").arg(k + 1));
            instrument->SetIpAddress(QHostAddress(base + static_cast<quint32>(k)).toString());
            all_.append(instrument.get());
            instruments_.push_back(std::move(instrument));
        }
    }
    ~Fleet() {
        for (auto& instrument : instruments_) {
            instrument->SetBackground(1);  // no settle waits at the end
        }
    }
    // Seconds to connect them all side by side; connected receives how many did.
    double ConnectAll(int* connected) {
        *connected = 0;
        app::ConnectManyHooks hooks;
        hooks.connect = [](CInstrument& instrument) { return instrument.Connect(); };
        hooks.ended = [connected](CInstrument&, bool ok) { *connected += ok ? 1 : 0; };
        QElapsedTimer wall;
        wall.start();
        testing_support::Sync(app::ConnectMany(all_, hooks));
        return static_cast<double>(wall.nsecsElapsed()) / 1e9;
    }

private:
    std::vector<std::unique_ptr<CInstrument>> instruments_;
    QList<CInstrument*> all_;
};

// The fleet's instrument list for the supervisor, in the form the simulator writes.
bool WriteList(const QString& path, quint32 base, int count) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    for (int k = 0; k < count; ++k) {
        const QString line = QStringLiteral(
                                 "IP=%1,Addr=1,Name=Bench %2,Last=Never,Location=Bench,"
                                 "Version=,Serial=,Product=,Options=,LogPeriod=60\n")
                                 .arg(QHostAddress(base + static_cast<quint32>(k)).toString())
                                 .arg(k + 1);
        if (file.write(line.toLatin1()) < 0) {
            return false;
        }
    }
    return file.flush();
}

// Seconds from the supervisor's start until `count` instruments said they were connected, then
// stopped as a service is; nothing when they did not all connect.
std::optional<double> SuperviseSeconds(const QString& installDir, const QString& settings,
                                       int count) {
    QProcess supervisor;
    supervisor.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    supervisor.start(QStringLiteral(LINESCOPE_CLI),
                     {QStringLiteral("supervise"), QStringLiteral("--install-dir"), installDir,
                      QStringLiteral("--settings"), settings});
    int seen = 0;
    bool fine = supervisor.waitForStarted(10000);
    while (fine && seen < count) {
        fine = wall.elapsed() < 600000 && supervisor.state() == QProcess::Running;
        supervisor.waitForReadyRead(100);
        while (supervisor.canReadLine()) {
            seen += supervisor.readLine().contains("\"text\":\"Connected to ") ? 1 : 0;
        }
    }
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    if (supervisor.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(supervisor.processId()), SIGTERM);
    }
    while (supervisor.state() == QProcess::Running && !supervisor.waitForFinished(100)) {
        supervisor.readAll();
        if (wall.elapsed() > 1200000) {
            supervisor.kill();
            supervisor.waitForFinished(10000);
        }
    }
    if (seen < count) {
        std::fprintf(stderr, "connect_many: the supervisor connected %d of %d\n", seen, count);
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int count = 1000;
    int rounds = 3;
    int delayMs = -1;
    std::optional<quint32> baseAddress;
    const QStringList words = app.arguments().mid(1);
    for (int i = 0; i < words.size(); ++i) {
        bool ok = false;
        if (i + 1 < words.size()) {
            const QString value = words.at(++i);
            if (words.at(i - 1) == QLatin1String("--instruments")) {
                count = value.toInt(&ok);
            } else if (words.at(i - 1) == QLatin1String("--rounds")) {
                rounds = value.toInt(&ok);
            } else if (words.at(i - 1) == QLatin1String("--delay-ms")) {
                delayMs = value.toInt(&ok);
            } else if (words.at(i - 1) == QLatin1String("--base-address")) {
                const QHostAddress address(value);
                ok = address.protocol() == QAbstractSocket::IPv4Protocol;
                baseAddress = address.toIPv4Address();
            }
        }
        if (!ok || count < 1 || rounds < 1) {
            std::fprintf(stderr,
                         "usage: connect_many [--instruments N] [--rounds R] [--delay-ms D] "
                         "[--base-address IP]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    platform::SettingsStore::UseFile(settings);
    platform::SettingsStore().WriteNumber(QStringLiteral("SocketTimeout"), 10);
    // By default an address of this process's own, so that two runs do not meet.
    const quint32 base = baseAddress.value_or(
        (127U << 24) | ((100U + static_cast<quint32>(::getpid()) % 100U) << 8) | 1U);
    if (!WriteList(dir.filePath(QStringLiteral("M318V_QVM_history.txt")), base, count)) {
        std::fprintf(stderr, "connect_many: cannot write the instrument list\n");
        return 1;
    }
    QProcess sim;
    sim.start(QStringLiteral(M318V_SIM_PATH),
              {QStringLiteral("--instruments"), QString::number(count + 1),
               QStringLiteral("--address-base"), QHostAddress(base).toString(),
               QStringLiteral("--quiet")});
    if (!sim.waitForStarted(10000)) {
        std::fprintf(stderr, "connect_many: cannot start the simulator\n");
        return 1;
    }
    QByteArray ready;
    while (!ready.contains('\n') && sim.waitForReadyRead(30000)) {
        ready += sim.readAllStandardOutput();
    }
    if (!ready.startsWith("ready")) {
        std::fprintf(stderr, "connect_many: simulator not ready\n");
        return 1;
    }

    session::CSessionContext context;
    context.installDir = dir.path();
    context.userName = QStringLiteral("bench");
    context.clientIdentifier = QStringLiteral("00-00-5E-00-53-01");
    // The lone instrument is the last address, so the fleet's instruments are fresh each round.
    const quint32 alone = base + static_cast<quint32>(count);

    bool fine = true;
    std::vector<int> delays = delayMs >= 0 ? std::vector<int>{delayMs} : std::vector<int>{0, 20};
    for (const int delay : delays) {
        if (!FleetCommand(QHostAddress(base),
                          QByteArrayLiteral("SIM:ALL:DELAY ") + QByteArray::number(delay))) {
            std::fprintf(stderr, "connect_many: the simulator refused the delay\n");
            return 1;
        }
        std::vector<double> ones, alls, ratios, supervised, supervisedRatios;
        int connected = 0;
        for (int round = 0; round < rounds; ++round) {
            double one = 0;
            const auto connectOne = [&] {
                Fleet single(context, alone, 1);
                int ok = 0;
                one = single.ConnectAll(&ok);
                return ok == 1;
            };
            if (round % 2 == 1 && !connectOne()) {
                std::fprintf(stderr, "connect_many: the lone instrument did not connect\n");
                return 1;
            }
            double all = 0;
            {
                Fleet fleet(context, base, count);
                all = fleet.ConnectAll(&connected);
            }
            if (round % 2 == 0 && !connectOne()) {
                std::fprintf(stderr, "connect_many: the lone instrument did not connect\n");
                return 1;
            }
            const std::optional<double> supervise = SuperviseSeconds(dir.path(), settings, count);
            if (!supervise) {
                return 1;
            }
            ones.push_back(one);
            alls.push_back(all);
            ratios.push_back(one > 0 ? all / one : 0);
            supervised.push_back(*supervise);
            supervisedRatios.push_back(all > 0 ? *supervise / all : 0);
        }
        const double ratio = Median(ratios);
        std::printf(
            "reply delay %3d ms: one instrument %.3f s, %d instruments %.3f s "
            "(%d connected), %.1f x one (target at most 5), median of %d rounds\n",
            delay, Median(ones), count, Median(alls), connected, ratio, rounds);
        const double superviseSeconds = Median(supervised);
        std::printf(
            "                    linescope-cli supervise, start to %d connected %.3f s "
            "(target at most %.0f s%s), %.1f x the same fleet in this process\n",
            count, superviseSeconds, kSuperviseTargetSeconds,
            delay == 0 ? (superviseSeconds <= kSuperviseTargetSeconds ? ": met" : ": NOT met")
                       : " with no delay",
            Median(supervisedRatios));
        fine = fine && connected == count;
    }
    sim.terminate();
    sim.waitForFinished(10000);
    return fine ? 0 : 1;
}
