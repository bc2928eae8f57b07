// "linescope-cli supervise" as a service manager runs it: the instrument list read again on
// SIGHUP, the notifications of readiness, status, watchdog and stop on a real notification
// socket, the log on standard error, and the exit statuses of a start that cannot go on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

namespace {

// Runs the linescope-cli binary as a child process against simulated instruments and judges it by
// what a service manager would see. Supervisor gathers the child's JSON lines and log text, while
// NotifySocket gathers the datagrams sent to the manager's socket. A test writes the instrument
// list before it starts the child, waits for an event before it sends the next signal, and calls
// Finish before it judges the exit status or the complete output. Counts and text searches cover
// only what the waiting calls have read so far, so their place in a test matters.
QString ListPath(const testing_support::TempSettings& settings) {
    return settings.Dir() + QStringLiteral("/M318V_QVM_history.txt");
}

// Writes one record per number in `which`, so {1, 3} gives Sim 1 and Sim 3. Opening with WriteOnly
// empties the file first, which lets a second call replace the list for a reload. The file is
// closed on return, so the text is on disk before the caller starts or signals the child.
bool WriteList(const testing_support::TempSettings& settings, const session_test::SimFleet& sim,
               const QList<int>& which) {
    QByteArray text;
    for (int k : which) {
        text += QStringLiteral("IP=%1,Addr=1,Name=Sim %2,Last=Never\n")
                    .arg(sim.Address(k))
                    .arg(k)
                    .toLatin1();
    }
    QFile list(ListPath(settings));
    return list.open(QIODevice::WriteOnly) && list.write(text) == text.size();
}

// The supervisor as a child, its JSON lines on standard output and its log on standard error.
class Supervisor {
public:
    // Keeps a reference to the settings, so they must outlive the supervisor; the tests declare
    // them first. The time-out is stored here, before Start can run the child.
    explicit Supervisor(testing_support::TempSettings& settings) : settings_(settings) {
        settings_.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings_.Path());
        // The test run may itself be under a service manager. Its variables are taken out so that
        // the child does not notify that manager or take its log for the journal; a test that
        // wants one puts it back through Environment().
        for (const char* name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"}) {
            environment_.remove(QString::fromLatin1(name));
        }
    }
    // A failed ASSERT leaves the test early with the child still running. It is killed and waited
    // for here, so that it does not run on into the next test.
    ~Supervisor() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Changes count only before Start, which hands a copy of the environment to the process.
    QProcessEnvironment& Environment() { return environment_; }

    // Returns once the process runs, which is earlier than its readiness; tests wait for an event
    // after it. The extra arguments go last, so they can override the fixed --install-dir before
    // them.
    bool Start(const QStringList& extra) {
        process_.setProcessEnvironment(environment_);
        process_.start(QStringLiteral(LINESCOPE_CLI),
                       QStringList{QStringLiteral("supervise"), QStringLiteral("--install-dir"),
                                   settings_.Dir()} +
                           extra);
        return process_.waitForStarted(5000);
    }

    // Reads the output until pred accepts a JSON line or the time is up.
    bool WaitForLine(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs) {
        // Stops at the first accepted line and leaves those behind it for the next call. A line
        // passed over is not offered again to a later wait, though it stays in lines_ for
        // CountStatus. Waits must therefore follow the order in which the events come.
        return session_test::WaitUntil(
            [&] {
                // Waits at most 20 ms for output, so the time limit is looked at often. Standard
                // error is taken in the same round, which keeps log_ in step with the lines.
                process_.waitForReadyRead(20);
                log_ += process_.readAllStandardError();
                // Only whole lines are parsed; a part of one stays buffered until its newline
                // comes. Text that is no JSON object becomes an empty object and is still stored
                // and offered.
                while (process_.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
                    // Stored before pred is asked, so the accepted line is counted by CountStatus
                    // as well.
                    lines_.append(line);
                    if (pred(line)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // The whole text must be equal, so waiting for "Connected to Sim 1" is not satisfied by
    // "Disconnected from Sim 1".
    bool WaitForStatus(const QString& text, int timeoutMs) {
        return WaitForLine(
            [&](const QJsonObject& l) {
                return l.value(QStringLiteral("event")) == QStringLiteral("status") &&
                       l.value(QStringLiteral("text")).toString() == text;
            },
            timeoutMs);
    }
    // Counts in the lines read so far. After a wait that is the output up to the accepted line;
    // after Finish it is the whole run.
    int CountStatus(const QString& text) const {
        int count = 0;
        for (const QJsonObject& line : lines_) {
            if (line.value(QStringLiteral("event")) == QStringLiteral("status") &&
                line.value(QStringLiteral("text")).toString() == text) {
                ++count;
            }
        }
        return count;
    }

    // Sends the signal by process id because QProcess has no call for SIGHUP. True means that it
    // was sent, not that the child has acted on it. Call this only while the child runs:
    // processId() is 0 otherwise, and kill with 0 addresses the caller's own process group.
    bool Signal(int signal) const {
        return ::kill(static_cast<pid_t>(process_.processId()), signal) == 0;
    }

    // Waits for the end and takes the rest of both streams.
    bool Finish(int timeoutMs) {
        if (!process_.waitForFinished(timeoutMs)) {
            return false;
        }
        // A predicate that accepts nothing turns the wait into a drain: the buffered lines all go
        // to lines_. This depends on WaitUntil trying its condition once even when the limit is 0.
        WaitForLine([](const QJsonObject&) { return false; }, 0);
        log_ += process_.readAllStandardError();
        return true;
    }
    int ExitCode() const { return process_.exitCode(); }
    const QByteArray& LogText() const { return log_; }

private:
    testing_support::TempSettings& settings_;
    QProcessEnvironment environment_;
    QProcess process_;
    QList<QJsonObject> lines_;
    QByteArray log_;
};

// The instrument that stays is never connected again; the new one connects, the one gone
// disconnects, and the list written at exit is the new one.
TEST(SuperviseService, HangUpReadsTheListAgainKeepingTheInstrumentsThatStay) {
    session_test::SimFleet sim(3);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    ASSERT_TRUE(WriteList(settings, sim, {1, 2}));
    Supervisor supervisor(settings);
    // Level info is needed for the "info: Connected to Sim 3" line looked for at the end.
    ASSERT_TRUE(supervisor.Start({QStringLiteral("--log-level"), QStringLiteral("info")}));
    // Both must be connected before the list changes, so that Sim 2 has a connection to lose and
    // Sim 1 has one to keep.
    ASSERT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 1"), 15000));
    ASSERT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 2"), 15000));

    // The new list must be in place before the signal, since the signal makes the child read it.
    // From {1, 2} to {1, 3}, Sim 3 is added, Sim 2 is removed and one instrument is kept.
    ASSERT_TRUE(WriteList(settings, sim, {1, 3}));
    ASSERT_TRUE(supervisor.Signal(SIGHUP));
    QJsonObject reload;
    ASSERT_TRUE(supervisor.WaitForLine(
        [&](const QJsonObject& l) {
            // Overwritten by each line offered; when the wait succeeds, the last one offered is
            // the reload line itself.
            reload = l;
            return l.value(QStringLiteral("event")) == QStringLiteral("reload");
        },
        20000));
    EXPECT_EQ(reload.value(QStringLiteral("added")).toString(), QStringLiteral("Sim 3"));
    EXPECT_EQ(reload.value(QStringLiteral("removed")).toString(), QStringLiteral("Sim 2"));
    EXPECT_EQ(reload.value(QStringLiteral("kept")).toInt(), 1);
    // Only lines up to the reload line have been read, so a count of 1 also shows that Sim 2 was
    // disconnected before the reload was reported.
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Disconnected from Sim 2")), 1);
    // This wait starts behind the reload line, so it expects the new connection to be reported
    // after the reload.
    EXPECT_TRUE(supervisor.WaitForStatus(QStringLiteral("Connected to Sim 3"), 15000));

    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    ASSERT_TRUE(supervisor.Finish(20000));
    EXPECT_EQ(supervisor.ExitCode(), 0);
    // Finish has read the rest of the output, so this count covers the whole run, and a second
    // connection at any moment would make it 2.
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Connected to Sim 1")), 1)
        << "the instrument that stayed was connected again";
    EXPECT_EQ(supervisor.CountStatus(QStringLiteral("Disconnected from Sim 1")), 1)
        << "once, at exit";
    EXPECT_TRUE(supervisor.LogText().contains(
        "notice: instrument list read again: added Sim 3; removed Sim 2; 1 kept\n"))
        << supervisor.LogText().constData();
    EXPECT_TRUE(supervisor.LogText().contains("info: Connected to Sim 3\n"));
    EXPECT_TRUE(supervisor.LogText().contains("notice: stopping: asked to stop\n"));

    // Read only after the child has ended, because it writes the list at exit. A record of Sim 2
    // here would mean that the first list had been saved.
    QFile list(ListPath(settings));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray written = list.readAll();
    EXPECT_TRUE(written.contains("Name=Sim 1,")) << written.constData();
    EXPECT_TRUE(written.contains("Name=Sim 3,")) << written.constData();
    EXPECT_FALSE(written.contains("Name=Sim 2,")) << written.constData();
}

// The manager's end of the notification protocol: a datagram socket that the child is told of.
class NotifySocket {
public:
    // On any failure bound_ stays false, and the tests check Bound() before they go on. The socket
    // does not block, so Drain can stop at an empty queue, and it is closed on exec, so the child
    // does not inherit it.
    NotifySocket() {
        path_ = dir_.filePath(QStringLiteral("notify"));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path_);
        // The address was zeroed, and a name as long as sun_path is refused, so a zero byte always
        // follows the copied name. With the 108 bytes that Linux gives sun_path, a name of 107
        // still fits.
        if (fd_ < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
            return;
        }
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // The body closes the socket first; the temporary folder, a member, goes afterwards and takes
    // the socket file with it.
    ~NotifySocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool Bound() const { return bound_; }
    const QString& Path() const { return path_; }

    // Takes what came; every datagram is one message of "NAME=value" lines.
    void Drain() {
        char buffer[4096];
        ssize_t n = 0;
        // With nothing queued, recv returns -1 at once and the loop ends; an empty datagram would
        // end it too. One call takes one datagram, and what exceeds the buffer is cut off.
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
            messages_.append(QByteArray(buffer, static_cast<qsizetype>(n)));
        }
    }
    // The index of the first message from `from` on that has the line; -1 when none.
    qsizetype Find(const QByteArray& line, qsizetype from = 0) const {
        // Compares whole lines, not parts: in "READY=1\nSTATUS=0 of 1 instruments connected" the
        // line "READY=1" is found but "STATUS=0" is not. Messages are only ever appended, so an
        // index returned stays valid.
        for (qsizetype i = from; i < messages_.size(); ++i) {
            if (messages_[i].split('\n').contains(line)) {
                return i;
            }
        }
        return -1;
    }
    // Looks at all messages from `from` on, old ones included, so a message that came during an
    // earlier wait is still found. To ask for a new one, pass the index behind the last one known.
    bool WaitFor(const QByteArray& line, qsizetype from, int timeoutMs) {
        return session_test::WaitUntil(
            [&] {
                Drain();
                return Find(line, from) >= 0;
            },
            timeoutMs);
    }
    // Counts messages that have the line, so a line repeated within one message counts once.
    int Count(const QByteArray& line) const {
        int count = 0;
        for (const QByteArray& message : messages_) {
            count += message.split('\n').contains(line) ? 1 : 0;
        }
        return count;
    }
    const QList<QByteArray>& Messages() const { return messages_; }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QList<QByteArray> messages_;
};

TEST(SuperviseService, ReadinessStatusWatchdogAndStopAreToldToTheManager) {
    // Bound before the child starts, so that its first notification finds a receiver.
    NotifySocket manager;
    ASSERT_TRUE(manager.Bound());
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    ASSERT_TRUE(WriteList(settings, sim, {1}));
    Supervisor supervisor(settings);
    // Has to follow the construction of the supervisor, which removes this variable.
    supervisor.Environment().insert(QStringLiteral("NOTIFY_SOCKET"), manager.Path());
    // A watchdog of 0.4 s: the supervisor says it is alive every 0.2 s.
    supervisor.Environment().insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    ASSERT_TRUE(supervisor.Start({}));

    ASSERT_TRUE(manager.WaitFor("READY=1", 0, 15000));
    const qsizetype ready = manager.Find("READY=1");
    // The leading newline asks for the status in the same datagram as READY=1, on a later line.
    // Readiness is told with 0 of 1 connected: it does not wait for the instruments.
    EXPECT_TRUE(manager.Messages()[ready].contains("\nSTATUS=0 of 1 instruments connected"))
        << manager.Messages()[ready].constData();
    EXPECT_TRUE(manager.WaitFor("STATUS=1 of 1 instruments connected", ready, 15000));
    // Three signs of life at 0.2 s apart need about 0.6 s; the limit of 10 s leaves room for a
    // slow machine.
    EXPECT_TRUE(session_test::WaitUntil(
        [&] {
            manager.Drain();
            return manager.Count("WATCHDOG=1") >= 3;
        },
        10000));

    ASSERT_TRUE(supervisor.Signal(SIGHUP));
    ASSERT_TRUE(manager.WaitFor("RELOADING=1", ready + 1, 15000));
    const qsizetype reloading = manager.Find("RELOADING=1");
    // Only the name is checked, since the clock value differs from run to run.
    EXPECT_TRUE(manager.Messages()[reloading].contains("\nMONOTONIC_USEC="));
    // The search starts behind the reload message; from 0 the READY=1 of the start would satisfy
    // it.
    EXPECT_TRUE(manager.WaitFor("READY=1", reloading + 1, 15000)) << "ready again after it";

    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    // The datagram stays queued in the manager's socket, so it can be read even if the child has
    // already ended.
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", reloading + 1, 15000));
    ASSERT_TRUE(supervisor.Finish(20000));
    EXPECT_EQ(supervisor.ExitCode(), 0);
}

// The status line counts the chosen instruments that are connected, also when a reload takes a
// connected one away and brings a new one.
TEST(SuperviseService, StatusCountsTheConnectedThroughAReload) {
    NotifySocket manager;
    ASSERT_TRUE(manager.Bound());
    session_test::SimFleet sim(3);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    ASSERT_TRUE(WriteList(settings, sim, {1, 2}));
    Supervisor supervisor(settings);
    supervisor.Environment().insert(QStringLiteral("NOTIFY_SOCKET"), manager.Path());
    ASSERT_TRUE(supervisor.Start({}));
    // Both connections must stand before the reload, or the taking away of a connected instrument
    // would not be tested.
    ASSERT_TRUE(manager.WaitFor("STATUS=2 of 2 instruments connected", 0, 15000));

    ASSERT_TRUE(WriteList(settings, sim, {1, 3}));
    ASSERT_TRUE(supervisor.Signal(SIGHUP));
    ASSERT_TRUE(manager.WaitFor("RELOADING=1", 0, 15000));
    const qsizetype reloading = manager.Find("RELOADING=1");
    ASSERT_TRUE(manager.WaitFor("READY=1", reloading + 1, 20000));
    // Starts at the same index as the wait above, so it finds the message that ended that wait and
    // not the first readiness.
    const qsizetype ready = manager.Find("READY=1", reloading + 1);
    // Unlike the first readiness, this one must already count Sim 3: Sim 1 and Sim 3 make 2 of 2.
    EXPECT_TRUE(manager.Messages()[ready].contains("\nSTATUS=2 of 2 instruments connected"))
        << manager.Messages()[ready].constData();
    // A count of 3 would mean that Sim 2 was still counted beside Sim 1 and Sim 3. The loop covers
    // the messages drained up to here.
    for (const QByteArray& message : manager.Messages()) {
        EXPECT_FALSE(message.contains("STATUS=3 of")) << message.constData();
    }
    ASSERT_TRUE(supervisor.Signal(SIGTERM));
    ASSERT_TRUE(supervisor.Finish(20000));
    EXPECT_EQ(supervisor.ExitCode(), 0);
}

// A start that cannot go on stops at once with the status that says why, before anything is
// written over the settings or the list; the log says it as an error.
TEST(SuperviseService, StartThatCannotGoOnSaysWhyInItsExitStatus) {
    struct Case {
        const char* name;
        // A function, because each case gets its own folder when it runs. It may also put the
        // obstacle on disk, as it is called before the child starts.
        std::function<QStringList(const QString& dir)> arguments;
        int exitCode;
        // A part of the expected message, short enough to leave out paths that change from run to
        // run.
        const char* logged;
    };
    const Case cases[] = {
        {"bad log level",
         [](const QString&) {
             return QStringList{QStringLiteral("--log-level"), QStringLiteral("loud")};
         },
         2, "--log-level is error, warning"},
        {"settings folder missing",
         [](const QString& dir) {
             // The folder "no" is never made, so a settings file could not be created in it.
             return QStringList{QStringLiteral("--settings"), dir + QStringLiteral("/no/s.ini")};
         },
         4, "error: the folder of the settings file"},
        {"settings file a folder",
         [](const QString& dir) {
             // The path exists but is a folder, which tells this case from the missing one above;
             // both end with 4.
             QDir(dir).mkdir(QStringLiteral("folder.ini"));
             return QStringList{QStringLiteral("--settings"), dir + QStringLiteral("/folder.ini")};
         },
         4, "error: the settings file"},
        {"instrument list a folder",
         [](const QString& dir) {
             // The same name as ListPath gives. No further argument is needed, since Start already
             // passes this folder as the installation folder.
             QDir(dir).mkdir(QStringLiteral("M318V_QVM_history.txt"));
             return QStringList{};
         },
         5, "error: the instrument list"},
        {"installation folder a file",
         [](const QString& dir) {
             // Opening for writing creates an empty file, closed again when the lambda returns.
             QFile file(dir + QStringLiteral("/plain"));
             (void)file.open(QIODevice::WriteOnly);
             return QStringList{QStringLiteral("--install-dir"), dir + QStringLiteral("/plain")};
         },
         6, "error: the installation folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings for each case, so that an obstacle made by one does not reach the next.
        testing_support::TempSettings settings;
        Supervisor supervisor(settings);
        // Read after the supervisor is made, because its constructor stores the SocketTimeout;
        // read earlier, the comparison at the end could differ through the test's own write.
        QByteArray before;
        {
            QFile file(settings.Path());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            before = file.readAll();
        }
        // The last --install-dir given wins, so a case may name another.
        ASSERT_TRUE(
            supervisor.Start(c.arguments(settings.Dir()) +
                             QStringList{QStringLiteral("--duration"), QStringLiteral("1")}));
        // With --duration 1 a child that wrongly went on would end by itself and fail on its exit
        // status, instead of running until the time limit.
        ASSERT_TRUE(supervisor.Finish(20000));
        EXPECT_EQ(supervisor.ExitCode(), c.exitCode);
        EXPECT_TRUE(supervisor.LogText().contains(c.logged)) << supervisor.LogText().constData();
        QFile file(settings.Path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << "the settings were written over";
    }
}

// --settings takes the place of LINESCOPE_SETTINGS: its values count, and a missing file is made
// at exit.
TEST(SuperviseService, SettingsFileFromTheCommandLineIsTheOneUsed) {
    testing_support::TempSettings settings;
    const QString own = settings.Dir() + QStringLiteral("/service.ini");
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The value 0 lies outside 1..3600, so its warning proves that this file was read. The
        // file named by LINESCOPE_SETTINGS holds 2, which is in range.
        file.write("[General]\nSocketTimeout=0\n");
    }
    Supervisor supervisor(settings);
    ASSERT_TRUE(supervisor.Start({QStringLiteral("--settings"), own, QStringLiteral("--duration"),
                                  QStringLiteral("1"), QStringLiteral("--log-level"),
                                  QStringLiteral("warning")}));
    ASSERT_TRUE(supervisor.Finish(20000));
    EXPECT_EQ(supervisor.ExitCode(), 0);
    EXPECT_TRUE(supervisor.LogText().contains(
        "warning: SocketTimeout=0 is out of range 1..3600; using 20\n"))
        << supervisor.LogText().constData();
    EXPECT_FALSE(supervisor.LogText().contains("info:")) << "below the level asked for";

    // Not made here, but its folder exists; that is what sets it apart from the start that ends
    // with 4.
    const QString fresh = settings.Dir() + QStringLiteral("/fresh.ini");
    Supervisor second(settings);
    ASSERT_TRUE(second.Start(
        {QStringLiteral("--settings"), fresh, QStringLiteral("--duration"), QStringLiteral("1")}));
    ASSERT_TRUE(second.Finish(20000));
    EXPECT_EQ(second.ExitCode(), 0) << second.LogText().constData();
    EXPECT_TRUE(QFile::exists(fresh));
}

// The journal is recognised by the device and inode it names for standard error; a stream that
// is another file gets the level as a word.
TEST(SuperviseService, LogLinesCarryTheJournalsPrefixOnlyWhenStandardErrorIsTheJournal) {
    // Works without Supervisor, which removes JOURNAL_STREAM and reads standard error through a
    // pipe; here it must go to a file with a known inode.
    testing_support::TempSettings settings;
    settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
    const QString log = settings.Dir() + QStringLiteral("/stderr.log");
    const QString other = settings.Dir() + QStringLiteral("/other.log");
    // Both files must exist before their inodes are asked for, and they exist together, so the two
    // inodes differ.
    for (const QString& path : {log, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Gives "device:inode" in decimal, the form JOURNAL_STREAM has. A failed stat gives an empty
    // string, which the loop below refuses before it starts a child.
    const auto streamOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0
                   ? QStringLiteral("%1:%2")
                         .arg(static_cast<qulonglong>(info.st_dev))
                         .arg(static_cast<qulonglong>(info.st_ino))
                   : QString();
    };
    struct Case {
        const char* name;
        QString journalStream;
        QByteArray readyLine;
    };
    // The same message at the same level in both cases: "<5>" is the syslog number of notice, and
    // "notice: " is the word for it. No list is written, hence 0 instruments.
    const Case cases[] = {
        {"standard error is the journal", streamOf(log), "<5>supervising 0 instruments\n"},
        {"the journal is another file", streamOf(other), "notice: supervising 0 instruments\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.journalStream.isEmpty());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
        environment.insert(QStringLiteral("JOURNAL_STREAM"), c.journalStream);
        process.setProcessEnvironment(environment);
        // Truncated in place: the inode stays the one named.
        process.setStandardErrorFile(log);
        // Level notice is just enough to let the line about 0 instruments through.
        process.start(QStringLiteral(LINESCOPE_CLI),
                      {QStringLiteral("supervise"), QStringLiteral("--install-dir"), settings.Dir(),
                       QStringLiteral("--duration"), QStringLiteral("1"),
                       QStringLiteral("--log-level"), QStringLiteral("notice")});
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains(c.readyLine)) << text.constData();
    }
}

}  // namespace
