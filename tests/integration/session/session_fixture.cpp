/*
 * Runs the simulator as a child process and talks to it over blocking sockets, so no event loop
 * has to turn. A fleet picks its addresses when constructed, Start launches the process and waits
 * for its ready line, and only then can connections succeed. The screen recorder works apart from
 * this, through the process-wide UI services pointer.
 */
#include "tests/integration/session/session_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <atomic>

#include <unistd.h>

#include "tests/support/sim_reply_style.h"

namespace session_test {

namespace {

// Addresses of 127.0.0.0/8 that no other test process uses: two octets from the process id,
// 64 addresses per fleet of this process.
quint32 UniqueBase() {
    static std::atomic<quint32> next{0};
    const auto pid = static_cast<quint32>(::getpid()) % (200U * 256U);
    // Process id 70000 leaves 18800, giving octets 60 + 73 and 112, so slot 1 starts at
    // 127.133.112.65. A fourth fleet gets the first slot again, so at most three may be alive
    // together.
    const quint32 slot = next.fetch_add(1) % 3U;
    return (127U << 24) | ((60U + pid / 256U) << 16) | ((pid % 256U) << 8) | (1U + 64U * slot);
}

}  // namespace

SimFleet::SimFleet(int instruments, const QByteArray& scenarioJson, QStringList extraArguments)
    : instruments_(instruments), base_(UniqueBase()), extraArguments_(std::move(extraArguments)) {
    if (!scenarioJson.isEmpty()) {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/session_scenario_XXXXXX.json"));
        // The file must outlive this block because the simulator gets its path only in Start; the
        // destructor removes it.
        file.setAutoRemove(false);
        if (file.open()) {
            file.write(scenarioJson);
            scenarioPath_ = file.fileName();
        }
    }
}

SimFleet::~SimFleet() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    if (!scenarioPath_.isEmpty()) {
        QFile::remove(scenarioPath_);
    }
}

QString SimFleet::Address(int k) const {
    return QHostAddress(base_ + static_cast<quint32>(k - 1)).toString();
}

bool SimFleet::Start(QString* error) {
    QStringList args = {QStringLiteral("--instruments"), QString::number(instruments_),
                        QStringLiteral("--address-base"), Address(1)};
    // Quiet is the default; a caller who wants the message log from StopAndTakeLog passes
    // --verbose.
    if (!extraArguments_.contains(QStringLiteral("--verbose"))) {
        args << QStringLiteral("--quiet");
    }
    if (!scenarioPath_.isEmpty()) {
        args << QStringLiteral("--scenario") << scenarioPath_;
    }
    args += extraArguments_;
    args += testing_support::ReplyStyleArguments();
    process_.start(QStringLiteral(M318V_SIM_PATH), args);
    if (!process_.waitForStarted(10000)) {
        *error = process_.errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n')) {
        // An early exit ends the wait at once, with the simulator's stderr as the reason. The
        // short read wait below lets both conditions be checked again about every 100 ms.
        if (timer.elapsed() > 30000 || process_.state() == QProcess::NotRunning) {
            *error = QStringLiteral("no ready line: ") +
                     QString::fromLocal8Bit(process_.readAllStandardError());
            return false;
        }
        process_.waitForReadyRead(100);
        out += process_.readAllStandardOutput();
    }
    return out.startsWith("ready ");
}

QByteArray SimFleet::Query(int k, const QByteArray& query, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(Address(k), port);
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(query + '\n');
    QByteArray reply;
    // The 2 s limit applies to each wait for more data, not to the whole reply; a reply cut short
    // is returned as far as it came.
    while (!reply.endsWith('\n') && socket.waitForReadyRead(2000)) {
        reply += socket.readAll();
    }
    return reply.trimmed();
}

SimControl::SimControl(const SimFleet& fleet, int k, quint16 port)
    : socket_(std::make_unique<QTcpSocket>()) {
    socket_->connectToHost(fleet.Address(k), port);
    // A failed connection is not reported here; it shows when Send gets no reply and returns
    // false.
    socket_->waitForConnected(2000);
}

// Defined here because the header only forward-declares QTcpSocket, and unique_ptr needs the
// complete type to delete it.
SimControl::~SimControl() = default;

bool SimControl::Send(const QByteArray& command) {
    // The error query travels on the same line, so one reply covers both: a leading +0 or 0 means
    // success, while -256 or silence means failure.
    socket_->write(command + ";:syst:err?\n");
    QByteArray reply;
    while (!reply.endsWith('\n') && socket_->waitForReadyRead(2000)) {
        reply += socket_->readAll();
    }
    const QByteArray error = reply.trimmed();
    return error.startsWith("+0") || error.startsWith("0");
}

bool SimFleet::Control(int k, const QByteArray& command, quint16 port) {
    const QByteArray error = Query(k, command + ";:syst:err?", port);
    return error.startsWith("+0") || error.startsWith("0");
}

QByteArray SimFleet::StopAndTakeLog() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(testing_support::Deadline(10000))) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    // Reading empties the buffer, so a second call returns only what arrived since.
    return process_.readAllStandardError();
}

bool SimFleet::Accepts(int k, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(Address(k), port);
    return socket.waitForConnected(500);
}

RecordingUi::RecordingUi() {
    platform::SetUiServices(this);
}

RecordingUi::~RecordingUi() {
    // Clears the pointer instead of restoring an earlier one, so two recorders must not overlap.
    platform::SetUiServices(nullptr);
}

platform::MessageAnswer RecordingUi::MessageBox(const QString& text, const QString& caption,
                                                platform::MessageIcon,
                                                platform::MessageButtons buttons) {
    messages.append(Message{caption, text});
    // Plain Ok boxes use up no queued answer: with one queued, the first real question takes it
    // and the next gets No.
    if (buttons == platform::MessageButtons::Ok) {
        return platform::MessageAnswer::Ok;
    }
    if (answers.empty()) {
        return platform::MessageAnswer::No;
    }
    const platform::MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

bool RecordingUi::HasCaption(const QString& caption) const {
    for (const Message& message : messages) {
        if (message.caption == caption) {
            return true;
        }
    }
    return false;
}

void RecordingUi::Clear() {
    // Queued answers and the wait cursor balance are kept, since a cursor begun earlier may still
    // have to end.
    messages.clear();
    statuses.clear();
    repaints = 0;
    alerts = 0;
}

}  // namespace session_test
