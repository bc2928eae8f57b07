#pragma once

// The network side of the simulator: one listening socket per instrument and port, one
// connection object per client, all on one thread's event loop (through the Reactor).

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

#include "simulator/instrument_model.h"
#include "simulator/reactor.h"
#include "simulator/scenario.h"
#include "simulator/sim_clock.h"

namespace sim {

class Logger {
public:
    Logger(bool quiet, bool verbose) : quiet_(quiet), verbose_(verbose) {}
    bool Verbose() const { return verbose_ && !quiet_; }
    void Line(const QString& text) const;

private:
    bool quiet_;
    bool verbose_;
};

struct FleetOptions {
    int instruments = 1;
    quint32 addressBase = 0x7F000101;  // 127.0.1.1
    quint16 port = 24789;
    quint16 legacyPort = 5001;
    quint64 seed = 1;
};

class Fleet;
class InstrumentNode;

class Connection : public QObject, public Reactor::Handler {
    Q_OBJECT
public:
    Connection(InstrumentNode& node, Reactor& reactor, int fd, const QString& peer, quint64 id);
    ~Connection() override;

    quint64 Id() const { return id_; }
    // Closes the connection (reset: with a TCP reset instead of an orderly close).
    void Close(bool reset);
    // Works through the received messages unless a reply is being held back.
    void Process();
    void OnEvents(std::uint32_t events) override;

private:
    void OnGone(const char* why);
    void Send(QByteArray reply);
    void Write(const QByteArray& bytes);
    void Flush();
    void StartTrickle();
    void Trickle();

    InstrumentNode& node_;
    Reactor& reactor_;
    int fd_;
    quint64 id_;
    QString peer_;
    QByteArray in_;
    QByteArray pending_;  // written but not yet accepted by the kernel
    bool watchingOut_ = false;
    bool closed_ = false;
    bool busy_ = false;  // a delayed or trickled reply is on its way: later messages wait
    QByteArray out_;
    qsizetype sent_ = 0;
    double perByteUs_ = 0;
    QElapsedTimer trickleClock_;
    QTimer* timer_ = nullptr;
    quint64 garbleSeed_;
};

// One listening socket of an instrument.
class Listener : public Reactor::Handler {
public:
    Listener(InstrumentNode& node, Reactor& reactor, int fd)
        : node_(node), reactor_(reactor), fd_(fd) {}
    ~Listener() override;
    void OnEvents(std::uint32_t events) override;

private:
    InstrumentNode& node_;
    Reactor& reactor_;
    int fd_;
};

class InstrumentNode : public QObject, public InstrumentHost {
    Q_OBJECT
public:
    InstrumentNode(Fleet& fleet, Reactor& reactor, const InstrumentConfig& config,
                   const FleetOptions& options, const SimClock& clock, Scheduler& scheduler,
                   const Logger& logger);
    ~InstrumentNode() override;

    InstrumentModel& Model() { return model_; }
    const QHostAddress& Address() const { return address_; }
    bool Listen(QString* error);
    bool Stalled() const { return stalled_; }
    bool GoingDown() const { return goingDown_; }
    const Logger& Logs() const { return logger_; }
    quint64 Seed() const { return seed_; }
    void Forget(Connection* connection);
    void Accept(int fd, const QString& peer);

    // InstrumentHost
    void Log(const QString& text) override;
    void DropClients(double forSeconds, bool reset) override;
    void Reboot(double forSeconds, bool factory) override;
    void StallFor(double seconds) override;
    void FirmwareChanged() override;
    void ApplyToFleet(const Action& action) override;

private:
    void UpdateListeners();
    bool Open(std::unique_ptr<Listener>& listener, quint16 port, QString* error);
    void CloseAll(bool reset);
    void RefuseFor(double seconds, const QString& why);
    void Resume();

    Fleet& fleet_;
    Reactor& reactor_;
    FleetOptions options_;
    const SimClock& clock_;
    Scheduler& scheduler_;
    const Logger& logger_;
    QHostAddress address_;
    QString tag_;
    quint64 seed_;
    std::unique_ptr<Listener> standard_;
    std::unique_ptr<Listener> legacy_;
    std::vector<QPointer<Connection>> connections_;
    bool refusing_ = false;
    int refuseGeneration_ = 0;
    bool stalled_ = false;
    int stallGeneration_ = 0;
    bool goingDown_ = false;
    InstrumentModel model_;  // last: it may call the host while it is built
};

class Fleet : public QObject {
    Q_OBJECT
public:
    Fleet(const FleetOptions& options, const Scenario& scenario, const SimClock& clock,
          const Logger& logger);
    ~Fleet() override;

    // Builds the instruments, opens their sockets and schedules the scenario's events.
    bool Start(QString* error);
    void ApplyToAll(const Action& action);
    bool WriteListFile(const QString& path, QString* error) const;
    quint64 NextConnectionId() { return ++connectionCounter_; }

private:
    void ScheduleOccurrence(const ScenarioEvent& event, int k, int occurrence);

    FleetOptions options_;
    const Scenario& scenario_;
    const SimClock& clock_;
    const Logger& logger_;
    Scheduler scheduler_;
    Reactor reactor_;
    std::vector<std::unique_ptr<InstrumentNode>> nodes_;
    quint64 connectionCounter_ = 0;
};

}  // namespace sim
