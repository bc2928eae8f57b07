#pragma once

// What the simulator's integration tests share: the real m318v-sim process on loopback
// addresses of the test's own, and a minimal SCPI client over POSIX sockets, written here so
// that the simulator is checked by code that shares nothing with it or with the program.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include "tests/support/wait_until.h"

namespace simtest {

// A started m318v-sim, stopped (SIGTERM) when the object goes.
class SimProcess {
public:
    // instruments on a base address that no other test process uses
    explicit SimProcess(int instruments, QStringList extraArguments = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the process and waits for its "ready" line; false (with the reason) otherwise.
    bool Start(QString* error);
    // Sends SIGTERM and waits; the exit code, or -1 when it had to be killed.
    int Stop();
    // Waits for the process to end by itself; its exit code, or -1 (crash or time-out).
    int WaitExit(int timeoutMs);

    QString Address(int k) const;  // instrument k, from 1
    QString Base() const { return Address(1); }
    quint16 Port() const { return 24789; }
    qint64 Pid() const { return process_.processId(); }
    QByteArray Stderr();  // everything logged so far
    // One SIM: command to instrument k on a control connection of its own; true when its error
    // queue stays empty.
    bool Control(int k, const QByteArray& command);

    static QString Executable();
    static QString ScenarioDir();

private:
    int instruments_;
    QStringList arguments_;
    quint32 base_;
    QProcess process_;
    QByteArray stderr_;
};

// Writes a scenario into a temporary file that lives as long as the object.
class ScenarioFile {
public:
    explicit ScenarioFile(const QByteArray& json);
    ~ScenarioFile();
    QString Path() const { return path_; }

private:
    QString path_;
};

// A blocking SCPI client over one TCP connection, with time-outs on every wait.
class ScpiClient {
public:
    ScpiClient() = default;
    ~ScpiClient();
    ScpiClient(const ScpiClient&) = delete;
    ScpiClient& operator=(const ScpiClient&) = delete;

    // Connects; false when refused or timed out (errno-style reason in *error).
    bool Connect(const QString& address, quint16 port, QString* error = nullptr);
    // Connects, retrying until timeoutMs has passed (for a simulator that is coming back).
    bool ConnectWithin(const QString& address, quint16 port, int timeoutMs);
    void Close();

    bool Send(const QByteArray& bytes);  // exactly these bytes
    // One reply line without its LF (the simulator's replies end in LF, not CR LF).
    std::optional<QByteArray> Line(int timeoutMs = 3000);
    // A definite-length block's payload; the LF after it is consumed too.
    std::optional<QByteArray> Block(int timeoutMs = 3000);
    // Sends text + LF and reads one reply line.
    std::optional<QByteArray> Query(const QByteArray& text, int timeoutMs = 3000);
    QByteArray QueryOr(const QByteArray& text, int timeoutMs = 3000);  // "<no reply>" if none
    bool Command(const QByteArray& text) { return Send(text + '\n'); }
    // Pops the error queue once.
    QByteArray Error() { return QueryOr(":syst:err?"); }
    // True when nothing at all arrives within ms.
    bool Silent(int ms);
    // True when the peer closed (EOF) or reset the connection within timeoutMs; reset tells which.
    bool WaitClosed(int timeoutMs, bool* reset = nullptr);
    // Bytes that arrived with the last Line(), in how many receive calls.
    int LastReceives() const { return receives_; }
    // True once the peer program has read every byte sent so far: none is waiting for its
    // acknowledgement here nor in the peer's receive queue (the kernel's table of TCP sockets).
    bool SentAllRead() const;

private:
    bool Fill(int timeoutMs);  // one receive into buffer_; false on time-out, EOF or error

    int fd_ = -1;
    QByteArray buffer_;
    bool eof_ = false;
    bool reset_ = false;
    int receives_ = 0;
};

using testing_support::WaitUntil;

}  // namespace simtest
