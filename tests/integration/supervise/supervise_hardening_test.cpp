// "linescope-cli supervise" against what a busy service meets: instrument lists read on SIGHUP
// while they are not whole, a stop while every instrument is stalled, and a low open-file limit.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <algorithm>

#include <unistd.h>
#include <csignal>

#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

namespace {

QString ListPath(const testing_support::TempSettings& settings) {
    return settings.Dir() + QStringLiteral("/M318V_QVM_history.txt");
}

QByteArray ListText(const session_test::SimFleet& sim, const QList<int>& which) {
    QByteArray text;
    for (int k : which) {
        text += QStringLiteral("IP=%1,Addr=1,Name=Sim %2,Last=Never\n")
                    .arg(sim.Address(k))
                    .arg(k)
                    .toLatin1();
    }
    return text;
}

// Written in place, as a careless editor or script would, so the reader sees these bytes.
bool WriteInPlace(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The supervisor as a child, its JSON lines on standard output.
class Child {
public:
    explicit Child(testing_support::TempSettings& settings, int socketTimeout = 2)
        : settings_(settings) {
        settings_.Store().WriteNumber(QStringLiteral("SocketTimeout"), socketTimeout);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings_.Path());
        for (const char* name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        process_.setProcessEnvironment(environment);
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // shell: a command line that runs the supervisor as "$0" "$@" (after lowering a limit); empty:
    // it runs directly.
    bool Start(const QStringList& extra = {}, const QString& shell = QString()) {
        const QStringList arguments =
            QStringList{QStringLiteral("supervise"), QStringLiteral("--install-dir"),
                        settings_.Dir(), QStringLiteral("--log-level"), QStringLiteral("info")} +
            extra;
        if (shell.isEmpty()) {
            process_.start(QStringLiteral(LINESCOPE_CLI), arguments);
        } else {
            process_.start(QStringLiteral("/bin/sh"),
                           QStringList{QStringLiteral("-c"), shell, QStringLiteral(LINESCOPE_CLI)} +
                               arguments);
        }
        return process_.waitForStarted(5000);
    }

    bool WaitForLine(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs = 20000) {
        return session_test::WaitUntil(
            [&] {
                process_.waitForReadyRead(20);
                log_ += process_.readAllStandardError();
                while (process_.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
                    lines_.append(line);
                    if (pred(line)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    bool WaitForLog(const QByteArray& text) {
        return session_test::WaitUntil(
            [&] {
                WaitForLine([](const QJsonObject&) { return false; }, 0);
                return log_.contains(text);
            },
            20000);
    }
    // The instruments connect side by side, in any order: a line read while waiting for another
    // counts too.
    bool WaitForStatus(const QString& text) {
        return CountStatus(text) > 0 || WaitForLine([&](const QJsonObject& l) {
                   return l.value(QStringLiteral("event")) == QStringLiteral("status") &&
                          l.value(QStringLiteral("text")).toString() == text;
               });
    }
    // The next reload line.
    QJsonObject NextReload() {
        QJsonObject reload;
        WaitForLine([&](const QJsonObject& l) {
            reload = l;
            return l.value(QStringLiteral("event")) == QStringLiteral("reload");
        });
        return reload;
    }
    int CountStatus(const QString& text) const {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("status") &&
                   l.value(QStringLiteral("text")).toString() == text;
        }));
    }

    bool Signal(int signal) const {
        return ::kill(static_cast<pid_t>(process_.processId()), signal) == 0;
    }
    qint64 Pid() const { return process_.processId(); }
    bool Finish(int timeoutMs) {
        if (!session_test::WaitUntil(
                [&] {
                    process_.waitForReadyRead(20);
                    return process_.state() == QProcess::NotRunning;
                },
                timeoutMs)) {
            return false;
        }
        WaitForLine([](const QJsonObject&) { return false; }, 0);
        log_ += process_.readAllStandardError();
        return true;
    }
    int ExitCode() const { return process_.exitCode(); }
    const QByteArray& LogText() const { return log_; }

private:
    testing_support::TempSettings& settings_;
    QProcess process_;
    QList<QJsonObject> lines_;
    QByteArray log_;
};

// A list that is empty, cut inside its last line or holding a crash's NUL bytes is refused with
// the reason and the fleet stays connected; the next whole list is taken, and the list written
// at exit is that one.
TEST(SuperviseReload, AListThatIsNotWholeIsRefusedAndTheFleetStays) {
    session_test::SimFleet sim(3);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    const QByteArray whole = ListText(sim, {1, 2});
    ASSERT_TRUE(WriteInPlace(ListPath(settings), whole));
    Child supervisor(settings);
    ASSERT_TRUE(supervisor.Start());
    ASSERT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 1")));
    ASSERT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 2")));

    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"empty", QByteArray(), "it is empty"},
        {"blank lines only", "\n\r\n  \n", "it is empty"},
        {"cut inside its last line", whole.left(whole.size() - 12), "no line end"},
        {"cut just after a name", whole.left(whole.indexOf("Name=Sim 1") + 9), "no line end"},
        {"NUL bytes after a crash", whole + QByteArray(64, '\0') + "\n", "NUL bytes"},
        {"no line makes an instrument", "Name=,Addr=1\nLocation=lab\n",
         "none of its 2 lines makes an instrument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteInPlace(ListPath(settings), c.bytes));
        ASSERT_TRUE(supervisor.Signal(SIGHUP));
        const QJsonObject reload = supervisor.NextReload();
        EXPECT_TRUE(reload.value(QStringLiteral("refused")).toString().contains(c.reason))
            << QJsonDocument(reload).toJson().constData();
        EXPECT_EQ(reload.value(QStringLiteral("kept")).toInt(), 2);
        EXPECT_FALSE(reload.contains(QStringLiteral("removed")));
    }
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Disconnected from Sim 1")), 0);
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Disconnected from Sim 2")), 0);
    EXPECT_TRUE(supervisor.LogText().contains("warning: the instrument list "))
        << supervisor.LogText().constData();

    ASSERT_TRUE(WriteInPlace(ListPath(settings), ListText(sim, {1, 3})));
    ASSERT_TRUE(supervisor.Signal(SIGHUP));
    const QJsonObject reload = supervisor.NextReload();
    EXPECT_EQ(reload.value(QStringLiteral("added")).toString(), QStringLiteral("Sim 3"));
    EXPECT_EQ(reload.value(QStringLiteral("removed")).toString(), QStringLiteral("Sim 2"));
    EXPECT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 3")));

    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    ASSERT_TRUE(supervisor.Finish(20000));
    EXPECT_EQ(supervisor.ExitCode(), 0);
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Disconnected from Sim 1")), 1)
        << "once, at exit";
    QFile list(ListPath(settings));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray written = list.readAll();
    EXPECT_TRUE(written.contains("Name=Sim 1,")) << written.constData();
    EXPECT_TRUE(written.contains("Name=Sim 3,")) << written.constData();
    EXPECT_FALSE(written.contains("Name=Sim 2,")) << written.constData();
}

// Every instrument stops answering and each status tick waits on it; a stop then ends without
// waiting out any instrument's time-out, let alone each one's in turn.
TEST(SuperviseStop, StalledInstrumentsAreNotWaitedForOneAfterAnother) {
    constexpr int kInstruments = 6;
    constexpr int kTimeoutSeconds = 10;
    session_test::SimFleet sim(kInstruments);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    QList<int> all;
    for (int k = 1; k <= kInstruments; ++k) {
        all << k;
    }
    ASSERT_TRUE(WriteInPlace(ListPath(settings), ListText(sim, all)));
    Child supervisor(settings, kTimeoutSeconds);
    ASSERT_TRUE(supervisor.Start());
    for (int k = 1; k <= kInstruments; ++k) {
        ASSERT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim %1").arg(k)));
    }
    ASSERT_TRUE(sim.Control(1, "SIM:ALL:STALL 600"));
    // The status reply is late: the tick waits on the silent instrument.
    QSet<QString> waiting;
    ASSERT_TRUE(supervisor.WaitForLine(
        [&](const QJsonObject& l) {
            if (l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                l.value(QStringLiteral("state")).toString() == QStringLiteral("not answering")) {
                waiting.insert(l.value(QStringLiteral("name")).toString());
            }
            return waiting.size() == kInstruments;
        },
        60000));

    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    // Each instrument's disconnect waiting out its time-out in turn would take six of them.
    EXPECT_TRUE(supervisor.Finish(testing_support::Deadline(kTimeoutSeconds * 1000)))
        << "the stop waited on the stalled instruments";
    EXPECT_EQ(supervisor.ExitCode(), 0);
}

int SoftOpenFileLimit(qint64 pid, qint64* hard) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            const QList<QByteArray> words = line.simplified().split(' ');
            // "Max open files SOFT HARD files"
            *hard = words.value(4).toLongLong();
            return words.value(3).toInt();
        }
    }
    return -1;
}

// Started with the usual soft limit far below the hard one, it raises its own to the hard one.
TEST(SuperviseLimits, TheSoftOpenFileLimitIsRaisedToTheHardOne) {
    testing_support::TempSettings settings;
    Child supervisor(settings);
    ASSERT_TRUE(supervisor.Start({QStringLiteral("--duration"), QStringLiteral("60")},
                                 QStringLiteral("ulimit -S -n 256 && exec \"$0\" \"$@\"")));
    // Said once the list is read, after the limit was raised; the shell has become the supervisor.
    ASSERT_TRUE(supervisor.WaitForLog("supervising 0 instruments"));
    qint64 hard = 0;
    const int soft = SoftOpenFileLimit(supervisor.Pid(), &hard);
    if (hard <= 256) {
        GTEST_SKIP() << "the hard limit here is no more than 256";
    }
    EXPECT_EQ(soft, hard);
    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    ASSERT_TRUE(supervisor.Finish(20000));
}

}  // namespace
