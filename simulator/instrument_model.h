#pragma once

// One simulated instrument: its state and its SCPI command set. It knows nothing of sockets:
// the fleet hands it one message of one client at a time and sends back what it replies; what
// needs the network (dropping clients, a reboot, a stall) it asks of its host.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "simulator/actions.h"
#include "simulator/measurements.h"
#include "simulator/sim_clock.h"

namespace sim {

struct UserSpec {
    QString name;
    QString pc;
    bool control = false;
    bool lock = false;
};

// What a scenario says about one instrument before anything happens.
struct InstrumentConfig {
    int index = 1;  // k, from 1
    QString name;
    QString location;
    QString maker = QStringLiteral("Halvorn Technologies");
    QString model = QStringLiteral("M318V");
    QString serial;
    QString version = QStringLiteral("A.05.02");
    QString options = QStringLiteral("STM-16,OC-48,2M,PDH-MUX");
    QString standard = QStringLiteral("SDH");
    bool oldFirmware = false;
    double rebootSeconds = 30;
    double retentionHours = 6;
    bool autoLogging = true;
    bool testRunning = false;
    double testStartedMinutesAgo = 0;
    int pastTests = 0;
    double background = 0.0002;  // chance per second and count item of a stray error
    int guiClients = 0;
    bool catalogueLatest = false;  // the catalogue lists the running session as "LATEST" too
    int settingsBytes = 256;
    QString fatalLog;  // not empty: the instrument starts with its fatal-error flag set
    QList<UserSpec> users;
    QStringList labels;  // the four slot labels; empty: "User 1" to "User 4"
    ItemList items;      // null: the standard's items
    // Answers as general-purpose SCPI servers do: replies end with CR LF, and the empty error
    // queue says 0,"No error" (the sign of an NR1 number is optional).
    bool genericReplies = false;
};

// What the model needs from the network side.
class InstrumentHost {
public:
    virtual ~InstrumentHost() = default;
    virtual void Log(const QString& text) = 0;
    // Every client closed (reset: with a TCP reset); connections refused for a time.
    virtual void DropClients(double forSeconds, bool reset) = 0;
    // Every client closed, connections refused for the time, then the model's OnRebooted().
    virtual void Reboot(double forSeconds, bool factory) = 0;
    virtual void StallFor(double seconds) = 0;
    virtual void FirmwareChanged() = 0;
    virtual void ApplyToFleet(const Action& action) = 0;
};

// How the next replies are spoilt or slowed (set by actions, read by the connection).
struct ReplyShaping {
    int delayMs = 0;
    double perByteUs = 0;
    int garble = 0;
    int oversize = 0;
    int oversizeBytes = 100000;
};

struct ActionResult {
    int code = 0;  // 0: done; otherwise the SCPI error to report
    QString text;
};

class InstrumentModel {
public:
    InstrumentModel(const InstrumentConfig& config, quint64 seed, const SimClock& clock,
                    InstrumentHost& host);

    const InstrumentConfig& Config() const { return config_; }
    int Index() const { return config_.index; }
    bool OldFirmware() const { return oldFirmware_; }
    double RebootSeconds() const { return rebootSeconds_; }
    bool TestRunning() const { return sessionOpen_; }
    ReplyShaping& Shaping() { return shaping_; }

    void AddClient(quint64 id);
    // A connection that sent SIM: commands: outside the instrument's world, so not listed as a
    // user and spared the faults (stalls, slow or spoilt replies) it scripts for the others.
    bool IsControl(quint64 id) const;
    void RemoveClient(quint64 id);

    // Executes one message (one or more program units); the reply without terminator, when the
    // message holds queries that reply.
    std::optional<QByteArray> ExecuteMessage(quint64 client, QByteArrayView message);
    void PushError(quint64 client, int code, const QString& text);

    ActionResult Apply(const Action& action);
    // The state after a reboot; factory also restores the factory settings.
    void OnRebooted(bool factory);

private:
    struct Client {
        quint64 id = 0;
        QString user;
        QString pc;
        bool hidden = false;   // a SIM: control connection: not listed as a user
        bool phantom = false;  // a scripted user without a socket
        std::deque<QByteArray> errors;
    };
    struct Session {
        QString name;
        qint64 start = 0;
        qint64 end = kOpenEnd;  // the last record, inclusive, once the test stopped
    };
    struct LogLine {
        qint64 time;
        QString text;
    };
    struct LoggingFile {
        QString name;
        qint64 start = 0;
        qint64 end = kOpenEnd;
        std::deque<LogLine> lines;
        int totalLines = 0;
    };
    struct Slot {
        QString label;
        QByteArray settings;
    };
    using Handler = std::optional<QByteArray> (InstrumentModel::*)(Client&,
                                                                   const QList<QByteArray>&);
    struct Command {
        const char* pattern;
        bool query;
        Handler handler;
    };
    static const std::vector<Command>& Commands();

    std::optional<QByteArray> ExecuteUnit(Client& client, QByteArrayView unitText);
    std::optional<QByteArray> ExecuteSim(Client& client, const QByteArray& header, bool query,
                                         const QByteArray& arguments);
    Client* FindClient(quint64 id);
    Client* FindPhantom(const QString& name);
    QString Who(quint64 id) const;
    bool LockedByOther(const Client& client) const;
    bool Refuse(Client& client, bool needControl);
    qint64 Now() const { return clock_.NowSeconds(); }
    qint64 Retention() const;
    void Prune();

    // measurement sessions and logging files
    void SetGate(bool open, const QString& why);
    // The first record an error burst or alarm that begins now changes: a test stopped within
    // this second keeps the records it made.
    qint64 EventStart(qint64 now) const;
    // A new open measurement session that started at the given time.
    const Session& StartSession(qint64 start);
    const Session* FindSession(const QString& name) const;
    bool SessionRange(const Session& s, qint64* first, qint64* last) const;
    void OpenLoggingFile(const QString& name, qint64 at);
    void CloseLoggingFile(qint64 at);
    LoggingFile* OpenFile();
    void Note(const QString& text);
    void NoteAt(qint64 time, const QString& text);
    int Mark(const LoggingFile& f) const;
    qint64 Stamp(const LoggingFile& f) const;
    QByteArray FileContent(const LoggingFile& f) const;
    QByteArray MinuteSummary(qint64 from, qint64 to) const;

    // control arbitration
    // Takes control (and the lock) for the client, or logs the refusal and queues its error.
    void TakeOrRefuse(Client& c, bool withLock);
    bool TakeControl(quint64 id, bool lock, QString* refusal);
    void ReleaseAll(quint64 id);

    // commands
    std::optional<QByteArray> Idn(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Opt(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Rst(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Cls(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> OpcQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Nothing(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Zero(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Stb(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Save(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Recall(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> ErrorNext(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> ErrorCount(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> FactoryStart(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Gate(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> GateQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Config(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> ConfigQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> AutoLogging(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> AutoLoggingQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> LoggingDelete(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> LoggingCatalogue(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> LoggingSend(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> LoggingName(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Label(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> LabelQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> FatalReboot(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> FatalQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> FatalLogQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> UserName(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> KeyLock(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> KeyLockQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Reason(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> ReasonQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Remote(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> RemoteQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Local(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> StatusSummary(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> GuiClients(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Connections(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> Standard(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> StandardQuery(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> MrsCatalogue(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> MrsDefinitions(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> MrsRange(Client&, const QList<QByteArray>&);
    std::optional<QByteArray> MrsData(Client&, const QList<QByteArray>&);

    InstrumentConfig config_;
    quint64 seed_;
    const SimClock& clock_;
    InstrumentHost& host_;

    // identification and fixed state
    QString maker_, model_, serial_, version_, options_, standard_;
    bool oldFirmware_;
    double rebootSeconds_;
    int guiClients_;

    std::list<Client> clients_;  // in connection order, phantoms among them; stable references
    quint64 nextPhantom_ = 1ULL << 62;
    quint64 controlHolder_ = 0;
    quint64 lockHolder_ = 0;
    QString reason_;

    quint32 extraBits_ = 0;
    qint64 extraUntil_ = kOpenEnd;
    bool fatal_ = false;
    QString fatalLog_;

    QByteArray factory_;
    QByteArray current_;
    Slot slots_[4];

    MeasurementValues values_;
    std::vector<Session> sessions_;  // oldest first
    bool sessionOpen_ = false;
    int sessionCounter_ = 0;

    bool autoLogging_;
    std::vector<LoggingFile> logFiles_;  // oldest first; at most one open
    int logCounter_ = 0;

    ReplyShaping shaping_;
};

}  // namespace sim
