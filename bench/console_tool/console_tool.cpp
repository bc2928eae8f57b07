// console_tool: the console program's "scpi" as a process, against plain processes in the same
// run. Its start (start to exit of "scpi --help": CPU time, wall time and the shared libraries
// loaded) against `python3 -c pass` (target: at most twice its CPU time), with the full program's
// start beside it; then a run of N raw steps, process start to end, against a plain C client
// process making the same N queries on one connection to the same simulated instrument (target:
// plain / console at least 0.8). The rounds interleave the two sides, and the clients run on one
// CPU, the simulator on another.
//
//   console_tool [--steps N] [--rounds R] [--address IP] [--pin CLIENT,PEER|none] [--python
//   PROGRAM]

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_pin.h"

extern char** environ;

namespace {

constexpr double kStartTarget = 2.0;  // console start CPU / python3 -c pass, at most
constexpr double kStepsTarget = 0.8;  // plain C process / console, at least
const char* const kQuery = "*OPT?";

struct Options {
    int steps = 2000;
    int rounds = 5;
    QString address = QStringLiteral("127.0.41.1");
    bool pinned = true;
    int clientCpu = -1;
    int peerCpu = -1;
    QString python;
};

struct Run {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system time of the process
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Starts the program with standard output to nothing and standard error to the file given (or
// left as it is), waits for its end; its exit status 0 counts as success.
Run Spawn(const std::vector<std::string>& words, const char* errorFile = nullptr,
          char** environment = environ) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorFile != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    Run run;
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The shared objects the dynamic loader initialised for one run of the program, itself left out.
int SharedLibraries(const std::vector<std::string>& words, const QString& scratch) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.emplace_back("LD_DEBUG=files");
    std::vector<char*> pointers;
    for (std::string& entry : environment) {
        pointers.push_back(entry.data());
    }
    pointers.push_back(nullptr);
    const std::string log = (scratch + QStringLiteral("/loader.log")).toStdString();
    Spawn(words, log.c_str(), pointers.data());
    QFile file(QString::fromStdString(log));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QSet<QByteArray> objects;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype at = line.indexOf("calling init: ");
        if (at >= 0) {
            objects.insert(line.mid(at + 14).trimmed());
        }
    }
    return static_cast<int>(objects.size());
}

struct Side {
    std::vector<double> cpu, wall;
    bool failed = false;
    void Add(const Run& run) {
        failed = failed || !run.ok;
        cpu.push_back(run.cpuSeconds);
        wall.push_back(run.wallSeconds);
    }
};

bool ParseOptions(const QStringList& words, Options& options) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        const QString value = i + 1 < words.size() ? words.at(++i) : QString();
        bool ok = false;
        if (word == QLatin1String("--steps")) {
            options.steps = value.toInt(&ok);
            ok = ok && options.steps >= 1;
        } else if (word == QLatin1String("--rounds")) {
            options.rounds = value.toInt(&ok);
            ok = ok && options.rounds >= 1;
        } else if (word == QLatin1String("--address")) {
            options.address = value;
            ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
        } else if (word == QLatin1String("--pin")) {
            if (value == QLatin1String("none")) {
                options.pinned = false;
                ok = true;
            } else {
                const QStringList cpus = value.split(QLatin1Char(','));
                bool peerOk = false;
                if (cpus.size() == 2) {
                    options.clientCpu = cpus[0].toInt(&ok);
                    options.peerCpu = cpus[1].toInt(&peerOk);
                }
                ok = ok && peerOk && options.clientCpu >= 0 && options.peerCpu >= 0 &&
                     options.clientCpu < CPU_SETSIZE && options.peerCpu < CPU_SETSIZE;
            }
        } else if (word == QLatin1String("--python")) {
            options.python = value;
            ok = !value.isEmpty();
        }
        if (!ok) {
            std::fprintf(stderr, "console_tool: bad option %s %s\n", qPrintable(word),
                         qPrintable(value));
            return false;
        }
    }
    return true;
}

// The last two CPUs this process may use, for the client and the simulator.
bool ChooseCpus(Options& options) {
    if (!options.pinned || options.clientCpu >= 0) {
        return true;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        options.pinned = false;
        return true;
    }
    options.clientCpu = cpus[1];
    options.peerCpu = cpus[0];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(QCoreApplication::arguments().mid(1), options) || !ChooseCpus(options)) {
        std::fprintf(stderr,
                     "usage: console_tool [--steps N] [--rounds R] [--address IP] "
                     "[--pin CLIENT,PEER|none] [--python PROGRAM]\n");
        return 2;
    }
    if (options.python.isEmpty()) {
        // The system's interpreter: one on the PATH may be a wrapper script that starts another.
        options.python = QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
                             ? QStringLiteral("/usr/bin/python3")
                             : QStandardPaths::findExecutable(QStringLiteral("python3"));
    }

    // An empty settings file of the bench's own: no socket log, the default time-out.
    QTemporaryDir scratch;
    qputenv("LINESCOPE_SETTINGS", scratch.filePath(QStringLiteral("bench.ini")).toLocal8Bit());

    // The simulator gets the peer's CPU; this process and every client then the client's.
    if (options.pinned && !bench::PinToCpu(options.peerCpu)) {
        std::fprintf(stderr, "console_tool: cannot pin to CPU %d\n", options.peerCpu);
        return 1;
    }
    QProcess sim;
    sim.start(QStringLiteral(M318V_SIM_PATH),
              {QStringLiteral("--instruments"), QStringLiteral("1"),
               QStringLiteral("--address-base"), options.address, QStringLiteral("--quiet")});
    QByteArray ready;
    while (sim.waitForStarted(10000) && !ready.contains('\n') && sim.waitForReadyRead(30000)) {
        ready += sim.readAllStandardOutput();
    }
    if (!ready.startsWith("ready")) {
        std::fprintf(stderr, "console_tool: the simulator did not start\n");
        return 1;
    }
    if (options.pinned && !bench::PinToCpu(options.clientCpu)) {
        std::fprintf(stderr, "console_tool: cannot pin to CPU %d\n", options.clientCpu);
        return 1;
    }

    const std::string cli = LINESCOPE_CLI;
    const std::string address = options.address.toStdString();
    const std::vector<std::string> consoleStart = {cli, "scpi", "--help"};
    const std::vector<std::string> fullStart = {cli, "supervise", "--help"};
    const std::vector<std::string> pythonStart = {options.python.toStdString(), "-c", "pass"};
    std::vector<std::string> consoleSteps = {cli, "scpi", "--host", address};
    for (int step = 0; step < options.steps; ++step) {
        consoleSteps.insert(consoleSteps.end(), {"raw", kQuery});
    }
    const std::vector<std::string> plainSteps = {PLAIN_CLIENT, address, "24789",
                                                 std::to_string(options.steps), kQuery};

    if (options.pinned) {
        std::printf("console_tool: clients on CPU %d, the simulator on CPU %d; %d rounds\n",
                    options.clientCpu, options.peerCpu, options.rounds);
    } else {
        std::printf("console_tool: unpinned; %d rounds\n", options.rounds);
    }
    const bool havePython = !options.python.isEmpty();
    Side console, full, python, consoleRun, plainRun;
    std::vector<double> startRatios, stepRatios, stepCpuRatios;
    for (int round = 0; round < options.rounds; ++round) {
        // Each side goes first in every other round, so both see the same load.
        const bool consoleFirst = round % 2 == 0;
        if (consoleFirst) {
            console.Add(Spawn(consoleStart));
        }
        if (havePython) {
            python.Add(Spawn(pythonStart));
        }
        if (!consoleFirst) {
            console.Add(Spawn(consoleStart));
        }
        full.Add(Spawn(fullStart));
        if (havePython && python.cpu.back() > 0) {
            startRatios.push_back(console.cpu.back() / python.cpu.back());
        }
        if (consoleFirst) {
            consoleRun.Add(Spawn(consoleSteps));
        }
        plainRun.Add(Spawn(plainSteps));
        if (!consoleFirst) {
            consoleRun.Add(Spawn(consoleSteps));
        }
        if (consoleRun.wall.back() > 0 && consoleRun.cpu.back() > 0) {
            stepRatios.push_back(plainRun.wall.back() / consoleRun.wall.back());
            stepCpuRatios.push_back(plainRun.cpu.back() / consoleRun.cpu.back());
        }
    }
    const QString dir = scratch.path();
    const int consoleLibraries = SharedLibraries(consoleStart, dir);
    const int fullLibraries = SharedLibraries(fullStart, dir);

    std::printf("  start, CPU time       scpi --help %6.1f ms   supervise --help %6.1f ms",
                1e3 * Median(console.cpu), 1e3 * Median(full.cpu));
    if (havePython) {
        const double ratio = Median(startRatios);
        std::printf("   python3 -c pass %6.1f ms   scpi / python %.2f (target at most %.0f: %s)\n",
                    1e3 * Median(python.cpu), ratio, kStartTarget, Verdict(ratio <= kStartTarget));
    } else {
        std::printf("   python3 not found: no ratio\n");
    }
    std::printf("  start, wall time      scpi --help %6.1f ms   supervise --help %6.1f ms",
                1e3 * Median(console.wall), 1e3 * Median(full.wall));
    if (havePython) {
        std::printf("   python3 -c pass %6.1f ms\n", 1e3 * Median(python.wall));
    } else {
        std::printf("\n");
    }
    std::printf("  shared libraries      scpi --help %6d      supervise --help %6d",
                consoleLibraries, fullLibraries);
    if (havePython) {
        std::printf("      python3 -c pass %6d\n", SharedLibraries(pythonStart, dir));
    } else {
        std::printf("\n");
    }
    const double ratio = Median(stepRatios);
    std::printf(
        "  %d raw steps, start to end, wall time: console %.3f s, plain C process %.3f s; "
        "plain / console %.2f (target at least %.1f: %s)\n",
        options.steps, Median(consoleRun.wall), Median(plainRun.wall), ratio, kStepsTarget,
        Verdict(ratio >= kStepsTarget));
    std::printf(
        "  %d raw steps, start to end, CPU time:  console %.3f s, plain C process %.3f s; "
        "plain / console %.2f\n",
        options.steps, Median(consoleRun.cpu), Median(plainRun.cpu), Median(stepCpuRatios));
    sim.terminate();
    sim.waitForFinished(10000);
    const bool failed = console.failed || full.failed || consoleRun.failed || plainRun.failed ||
                        (havePython && python.failed);
    if (failed) {
        std::printf("  a run failed: the figures are not to be trusted\n");
    }
    return failed ? 1 : 0;
}
