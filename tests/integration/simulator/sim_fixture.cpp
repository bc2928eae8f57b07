/*
 * Runs the simulator as a child process for a test and talks to it over blocking sockets.
 * SimProcess chooses loopback addresses, starts the program and returns from Start once the ready
 * line has come, so tests connect after that. Its standard error is gathered over the whole run
 * and searched for sanitizer reports at destruction. ScpiClient reads through one buffer: Fill
 * appends what the socket delivers, while Line and Block cut replies off its front and leave later
 * bytes for the next call. Fill also records how a connection ended, which WaitClosed and Silent
 * rely on and Close resets.
 */
#include "tests/integration/simulator/sim_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <functional>
#include "tests/support/sim_reply_style.h"

namespace simtest {
namespace {

// Each test process gets its own /24 of 127/8, away from the demo's 127.0.x.x: the second and
// third octets come from the process id; each simulator of the process takes the next 64
// addresses of the fourth octet, so parallel tests never share an address.
quint32 UniqueBase(int instruments) {
    static std::atomic<quint32> next{0};
    // There are 200 * 256 = 51200 different networks. Process id 70000 leaves 18800, which is 73 *
    // 256 + 112, so its addresses lie in 127.93.112.x.
    const auto pid = static_cast<quint32>(::getpid()) % (200U * 256U);
    // Rounds up to whole blocks of 64: 64 instruments take one block, 65 take two, and a count of
    // zero still takes one.
    const quint32 blocks = static_cast<quint32>(std::max(1, (instruments + 63) / 64));
    // The slots 0, 1 and 2 start the last octet at 1, 65 and 129. After three blocks the numbering
    // wraps and addresses are used again.
    const quint32 slot = next.fetch_add(blocks) % 3U;
    return (127U << 24) | ((20U + pid / 256U) << 16) | ((pid % 256U) << 8) | (1U + 64U * slot);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QString SimProcess::Executable() {
    return QStringLiteral(M318V_SIM_PATH);
}
QString SimProcess::ScenarioDir() {
    return QStringLiteral(M318V_SIM_SCENARIOS);
}

SimProcess::SimProcess(int instruments, QStringList extraArguments)
    : instruments_(instruments),
      arguments_(std::move(extraArguments)),
      base_(UniqueBase(instruments)) {}

SimProcess::~SimProcess() {
    // The process must have ended before its standard error is read, or a report written at exit
    // would be missed.
    Stop();
    // the simulator built with sanitizers reports there, not in the test's own output
    const QByteArray log = Stderr();
    if (log.contains("Sanitizer") || log.contains("runtime error:")) {
        // A non-fatal failure, because the fatal assertions return from the function and cannot be
        // used in a destructor.
        ADD_FAILURE() << "m318v-sim reported:\n" << log.toStdString();
    }
}

QString SimProcess::Address(int k) const {
    // Instruments count from 1, so instrument 1 has the base address itself.
    const quint32 a = base_ + static_cast<quint32>(k - 1);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xFF)
        .arg((a >> 8) & 0xFF)
        .arg(a & 0xFF);
}

bool SimProcess::Start(QString* error) {
    QStringList args = {QStringLiteral("--instruments"), QString::number(instruments_),
                        QStringLiteral("--address-base"), Base()};
    args += arguments_;
    args += testing_support::ReplyStyleArguments();
    // The ready line is looked for on standard output, so diagnostics on standard error must not
    // mix into it.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(Executable(), args);
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(Executable(), process_.errorString());
        return false;
    }
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n')) {
        // Also gives up as soon as the process has ended, so a rejected argument fails at once
        // instead of after 30 seconds.
        if (t.elapsed() > 30000 || process_.state() == QProcess::NotRunning) {
            process_.waitForFinished(1000);
            *error =
                QStringLiteral("no ready line; stderr: %1").arg(QString::fromLocal8Bit(Stderr()));
            return false;
        }
        process_.waitForReadyRead(100);
        // Output can arrive in pieces, so it is collected until a whole line is there.
        out += process_.readAllStandardOutput();
    }
    if (!out.startsWith("ready ")) {
        *error = QStringLiteral("unexpected output: %1").arg(QString::fromLatin1(out));
        return false;
    }
    return true;
}

// Returns the exit code after a normal end, and -1 after a crash or when the process had to be
// killed. A repeated call just reports the same end again.
int SimProcess::Stop() {
    if (process_.state() == QProcess::NotRunning) {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    Stderr();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

int SimProcess::WaitExit(int timeoutMs) {
    // The state is tested first because waitForFinished also returns false for a process that has
    // already ended. On a timeout the process is left running.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) {
        return -1;
    }
    Stderr();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray SimProcess::Stderr() {
    // Reading takes the bytes out of QProcess, so they are kept here and each call returns
    // everything written so far.
    stderr_ += process_.readAllStandardError();
    return stderr_;
}

// ---------------------------------------------------------------------------------------------

ScenarioFile::ScenarioFile(const QByteArray& json) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/sim_scenario_XXXXXX.json"));
    // The file must outlive this local object, as the simulator opens it by name later. The
    // destructor removes it instead.
    file.setAutoRemove(false);
    if (file.open()) {
        file.write(json);
        path_ = file.fileName();
    }
}

ScenarioFile::~ScenarioFile() {
    if (!path_.isEmpty()) {
        QFile::remove(path_);
    }
}

// ---------------------------------------------------------------------------------------------

ScpiClient::~ScpiClient() {
    Close();
}

void ScpiClient::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    eof_ = false;
    reset_ = false;
}

bool ScpiClient::Connect(const QString& address, quint16 port, QString* error) {
    // Drops an earlier connection along with its unread bytes and end flags, so one client can
    // reconnect after a link drop.
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        // The error text is taken before Close(), which could overwrite errno.
        if (error != nullptr) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        Close();
        return false;
    }
    // Without this the kernel may hold back a small command until earlier data is acknowledged,
    // which would disturb the timing tests.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool ScpiClient::ConnectWithin(const QString& address, quint16 port, int timeoutMs) {
    return WaitUntil([&] { return Connect(address, port); }, timeoutMs);
}

bool ScpiClient::Send(const QByteArray& bytes) {
    if (fd_ < 0) {
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a signal that would end the test process.
        const ssize_t n = ::send(fd_, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// True once the simulator has read everything sent. First no byte may be unacknowledged on our
// side, then the receive queue of the peer's socket must be empty; loopback puts both ends in the
// same kernel table. Checking the queue alone would miss bytes still under way.
bool ScpiClient::SentAllRead() const {
    int unacknowledged = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0) {
        return false;
    }
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t length = sizeof own;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        return false;
    }
    length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    // The table writes an address as its four bytes in memory order read as one number, and a
    // port as a number: both in upper-case hexadecimal.
    const auto entry = [](const sockaddr_in& a) {
        return QString::asprintf("%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port)).toLatin1();
    };
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The peer's socket: its local address is our peer, its remote one is us.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == entry(peer) && fields[2] == entry(own)) {
            const QList<QByteArray> queues = fields[4].split(':');
            // The field holds the send and receive queues in hexadecimal, and the second one
            // counts bytes that have arrived but are not yet read.
            return queues.size() == 2 && queues[1].toLongLong(nullptr, 16) == 0;
        }
    }
    return false;
}

// Makes one wait and one receive. False means either a timeout or the end of the connection, and
// eof_ tells them apart.
bool ScpiClient::Fill(int timeoutMs) {
    if (fd_ < 0 || eof_) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        eof_ = true;
        // A receive of 0 bytes is an orderly close; only an error of ECONNRESET counts as a reset.
        reset_ = n < 0 && errno == ECONNRESET;
        return false;
    }
    ++receives_;
    buffer_.append(chunk, n);
    return true;
}

std::optional<QByteArray> ScpiClient::Line(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    receives_ = 0;
    while (!buffer_.contains('\n')) {
        // Each wait gets only what is left of the total, so a reply that trickles in cannot extend
        // the timeout.
        const int left = timeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0 || !Fill(left)) {
            return std::nullopt;
        }
    }
    const qsizetype end = buffer_.indexOf('\n');
    QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    return line;
}

// Reads a definite-length block, whose payload may itself contain newlines. For "#15hello" and a
// newline, one digit gives the length 5, total is 8 and the terminator is the ninth byte. The
// indefinite form "#0" is refused.
std::optional<QByteArray> ScpiClient::Block(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    auto need = [&](qsizetype n) {
        while (buffer_.size() < n) {
            const int left = timeoutMs - static_cast<int>(t.elapsed());
            if (left <= 0 || !Fill(left)) {
                return false;
            }
        }
        return true;
    };
    if (!need(2) || buffer_[0] != '#') {
        return std::nullopt;
    }
    const int digits = buffer_[1] - '0';
    if (digits < 1 || digits > 9 || !need(2 + digits)) {
        return std::nullopt;
    }
    const qsizetype length = buffer_.mid(2, digits).toLongLong();
    const qsizetype total = 2 + digits + length;
    if (!need(total + 1)) {
        return std::nullopt;
    }
    QByteArray payload = buffer_.mid(2 + digits, length);
    const bool lf = buffer_[total] == '\n';
    // The block is removed even when its terminator is wrong, whereas the earlier failures leave
    // the buffer as it is.
    buffer_.remove(0, total + 1);
    if (!lf) {
        return std::nullopt;
    }
    return payload;
}

std::optional<QByteArray> ScpiClient::Query(const QByteArray& text, int timeoutMs) {
    if (!Send(text + '\n')) {
        return std::nullopt;
    }
    return Line(timeoutMs);
}

QByteArray ScpiClient::QueryOr(const QByteArray& text, int timeoutMs) {
    return Query(text, timeoutMs).value_or(QByteArray("<no reply>"));
}

bool ScpiClient::Silent(int ms) {
    if (!buffer_.isEmpty()) {
        return false;
    }
    // Fill also returns false when the connection ends, and a closed link does not count as
    // silent. Fill has to run first, as it sets eof_.
    return !Fill(ms) && !eof_;
}

bool ScpiClient::WaitClosed(int timeoutMs, bool* reset) {
    QElapsedTimer t;
    t.start();
    while (!eof_) {
        const int left = timeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0) {
            return false;
        }
        // The result is ignored because data may still arrive before the close; only eof_ ends the
        // loop, and the data stays buffered.
        Fill(left);
    }
    if (reset != nullptr) {
        *reset = reset_;
    }
    return true;
}

bool SimProcess::Control(int k, const QByteArray& command) {
    ScpiClient client;
    if (!client.Connect(Address(k), Port())) {
        return false;
    }
    client.Command(command);
    // The error queue decides the outcome, read on the same short-lived connection. Both spellings
    // of the zero code are accepted.
    return client.Error().startsWith("0") || client.Error().startsWith("+0");
}

}  // namespace simtest
