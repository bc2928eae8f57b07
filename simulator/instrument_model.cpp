/*
 * Answers SCPI text messages as one simulated test instrument would. ExecuteMessage splits a
 * message into units, ExecuteUnit finds the handler for each in the Commands table, and the
 * replies are joined into one line; units with a SIM header become actions instead. Apply carries
 * out such actions, and the constructor and a few handlers use it too, so a change takes the same
 * path wherever it comes from. Clients are known by id and share one control holder and one lock
 * holder, while test sessions and logging files share the clock and the generated values. What
 * reaches beyond the model, such as a reboot or dropped connections, is asked of the host, and a
 * reboot may remove the client whose message is still being worked on.
 */
#include "simulator/instrument_model.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "simulator/scpi_syntax.h"

namespace sim {
namespace {

// PushError keeps at most this many entries per client.
constexpr std::size_t kErrorQueueSize = 30;
constexpr std::size_t kMaxLogLines = 500;
constexpr std::size_t kMaxLogFiles = 20;
constexpr std::size_t kMaxSessions = 40;
// Largest number of records in one MrsData reply; a longer range is refused, not shortened.
constexpr qint64 kMaxDataRecords = 100000;
// 1440 minutes are 24 hours; FileContent leaves out the summaries of earlier minutes, but not
// their notes.
constexpr qint64 kMaxSummaryMinutes = 1440;
// 1 << 20 is 1048576 bytes. Config receives two hexadecimal digits per byte and so compares its
// payload with twice this number.
constexpr int kMaxSettingsBytes = 1 << 20;

// Uses the local time zone of the machine, so session names and file texts differ between machines
// in different zones although the seconds behind them are equal.
QString LocalText(qint64 t, const char* format) {
    return QDateTime::fromSecsSinceEpoch(t).toString(QLatin1String(format));
}

QByteArray Latin1(const QString& s) {
    return s.toLatin1();
}

// Texts that go bare into comma-separated replies lose their separators.
QByteArray ListField(const QString& s) {
    // Each separator becomes one space, so "1,2" turns into "1 2" and a reader that splits the
    // reply at commas still counts the right number of fields.
    QByteArray b = s.toLatin1();
    b.replace(',', ' ').replace(';', ' ').replace('\n', ' ');
    return b;
}

bool IsType(const MeasurementItem& item, const char* type) {
    return item.type.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Mixing the index into the seed gives each instrument its own values, which repeat from run to
// run with the same seed. The body builds state in order of time: finished sessions, then the
// running one, then the preset users. The host is called from here when users are preset, so it
// must already be able to log.
InstrumentModel::InstrumentModel(const InstrumentConfig& config, quint64 seed,
                                 const SimClock& clock, InstrumentHost& host)
    : config_(config),
      seed_(Mix(seed, static_cast<quint64>(config.index))),
      clock_(clock),
      host_(host),
      maker_(config.maker),
      model_(config.model),
      serial_(config.serial),
      version_(config.version),
      options_(config.options),
      standard_(config.standard),
      oldFirmware_(config.oldFirmware),
      rebootSeconds_(config.rebootSeconds),
      guiClients_(config.guiClients),
      values_(seed_, config.background),
      autoLogging_(config.autoLogging) {
    values_.SetItems(config.items ? config.items : DefaultItems(standard_));

    // factory settings: a recognisable header, then seeded bytes
    const int size = std::clamp(config.settingsBytes, 16, kMaxSettingsBytes);
    // Nine characters and one index byte make ten, and the size is at least 16, so the header
    // always fits. Instruments whose index has the same low byte still differ in the bytes that
    // follow.
    factory_ = QByteArray("M318V-SET", 9);
    factory_.append(static_cast<char>(config.index & 0xFF));
    quint64 h = seed_;
    while (factory_.size() < size) {
        // Each round feeds the last hash into the next, so the bytes depend only on the seed and
        // not on any shared random state.
        h = Mix(h, 0x5e77);
        factory_.append(static_cast<char>(h & 0xFF));
    }
    factory_.truncate(size);
    current_ = factory_;
    for (int i = 0; i < 4; ++i) {
        // Slots without a configured label are called "User 1" to "User 4" by their position.
        slots_[i].label =
            i < config.labels.size() ? config.labels[i] : QStringLiteral("User %1").arg(i + 1);
        slots_[i].settings = factory_;
    }

    // history: finished tests an hour each, ninety minutes apart, before the start or before the
    // running test began
    const qint64 now = Now();
    const qint64 runningStart = now - static_cast<qint64>(config.testStartedMinutesAgo * 60);
    // With a running test the history must end before that test starts, otherwise the finished
    // sessions would overlap it. The minimum covers a start that lies ahead of now.
    const qint64 historyEnd = config.testRunning ? std::min(now, runningStart) : now;
    for (int i = config.pastTests; i >= 1; --i) {
        // For i = 1 the test ends 5400 - 1800 = 3600 seconds before historyEnd and starts at 7200
        // before it. For i = 2 it ends at 9000 before, which leaves a gap of 1800 seconds.
        // Counting i down adds the oldest first, and the sessions must stay in that order.
        const qint64 end = historyEnd - static_cast<qint64>(i) * 5400 + 1800;
        const qint64 start = end - 3600;
        ++sessionCounter_;
        sessions_.push_back(Session{QStringLiteral("TEST%1_%2")
                                        .arg(sessionCounter_, 4, 10, QLatin1Char('0'))
                                        .arg(LocalText(start, "yyyyMMdd_hhmmss")),
                                    start, end});
        if (autoLogging_) {
            // The file has to be open before the notes and closed after them, because NoteAt drops
            // a text when no file is open.
            OpenLoggingFile(QString(), start);
            NoteAt(start, QStringLiteral("Test started, session %1").arg(sessions_.back().name));
            NoteAt(end, QStringLiteral("Test stopped"));
            CloseLoggingFile(end);
        }
    }
    // A long history may reach back beyond the retention time or exceed the session limit, so it
    // is cut before the running session is added.
    Prune();
    if (config.testRunning) {
        const qint64 start = runningStart;
        // The name is copied because StartSession returns a reference into a vector, which a later
        // change to the sessions may invalidate.
        const QString name = StartSession(start).name;
        if (autoLogging_) {
            OpenLoggingFile(QString(), start);
            NoteAt(start, QStringLiteral("Test started, session %1").arg(name));
        }
    }
    if (!config.fatalLog.isEmpty()) {
        fatal_ = true;
        fatalLog_ = config.fatalLog;
    }
    // Preset users are added in the listed order with the same rules as at run time: a later one
    // takes control from an earlier one unless that one has the lock. A refused user stays in the
    // list, and the refusal only shows in the host's log, as the result is not looked at here.
    for (const UserSpec& u : config.users) {
        Action a;
        a.name = QStringLiteral("user");
        a.values = {
            {QStringLiteral("name"), u.name},
            {QStringLiteral("pc"), u.pc},
            {QStringLiteral("control"), u.control ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("lock"), u.lock ? QStringLiteral("1") : QStringLiteral("0")}};
        Apply(a);
    }
}

// ---------------------------------------------------------------------------------------------
// clients and errors

void InstrumentModel::AddClient(quint64 id) {
    // Ids are not checked for duplicates, so the caller must pass a new one. It may not be 0
    // either, which stands for "nobody" in the holder fields.
    Client c;
    c.id = id;
    clients_.push_back(std::move(c));
}

void InstrumentModel::RemoveClient(quint64 id) {
    // Releasing comes first: Who still finds the name for the log, and no lock is left with an id
    // that is gone, which would make Refuse turn down every other client.
    ReleaseAll(id);
    clients_.remove_if([id](const Client& c) { return c.id == id; });
}

// True once the client has sent its first SIM unit, since that is where hidden is set; before that
// a control connection looks like an ordinary one.
bool InstrumentModel::IsControl(quint64 id) const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [id](const Client& c) { return c.id == id && c.hidden; });
}

InstrumentModel::Client* InstrumentModel::FindClient(quint64 id) {
    for (Client& c : clients_) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Finds simulated users only, with an exact, case-sensitive name. A real client that gave the same
// name through SYSTem:UNAME is not returned, so the user and leave actions cannot touch it.
InstrumentModel::Client* InstrumentModel::FindPhantom(const QString& name) {
    for (Client& c : clients_) {
        if (c.phantom && c.user == name) {
            return &c;
        }
    }
    return nullptr;
}

// Gives "client 7" while no name is set, "op" with a name only, "op on pc1" with both, and
// "nobody" for an id that is not in the list, including 0.
QString InstrumentModel::Who(quint64 id) const {
    for (const Client& c : clients_) {
        if (c.id == id) {
            if (c.user.isEmpty()) {
                return QStringLiteral("client %1").arg(id);
            }
            return c.pc.isEmpty() ? c.user : QStringLiteral("%1 on %2").arg(c.user, c.pc);
        }
    }
    return QStringLiteral("nobody");
}

// Takes the id and not a reference because the client may be gone after an action such as a
// reboot; the error is then dropped. An entry has the form in which it is later sent, such as
// -113,"Undefined header".
void InstrumentModel::PushError(quint64 client, int code, const QString& text) {
    Client* c = FindClient(client);
    if (c == nullptr) {
        return;
    }
    QByteArray entry = QByteArray::number(code) + ',' + scpi::Quote(text);
    // With 30 entries queued, the next error overwrites the thirtieth with the overflow entry, and
    // further errors overwrite that same place. The 29 oldest errors stay readable.
    if (c->errors.size() >= kErrorQueueSize) {
        c->errors.back() = "-350,\"Queue overflow\"";  // SCPI: the newest error is replaced
        return;
    }
    c->errors.push_back(std::move(entry));
}

bool InstrumentModel::LockedByOther(const Client& client) const {
    return lockHolder_ != 0 && lockHolder_ != client.id;
}

// Changes are refused while another client holds the lock; those that need control also when
// this client does not hold it.
bool InstrumentModel::Refuse(Client& client, bool needControl) {
    // The lock is tested first so that the client learns who blocks it, rather than being told to
    // take control it could not get. When the result is true the error is already queued, and the
    // caller only has to return without changing anything.
    if (LockedByOther(client)) {
        PushError(client.id, -200,
                  QStringLiteral("Execution error; instrument locked by %1").arg(Who(lockHolder_)));
        return true;
    }
    if (needControl && controlHolder_ != client.id) {
        PushError(client.id, -200, QStringLiteral("Execution error; remote control required"));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// message execution

const std::vector<InstrumentModel::Command>& InstrumentModel::Commands() {
    using M = InstrumentModel;
    // ExecuteUnit takes the first row whose query flag and pattern both fit, so a header that can
    // be both set and queried needs two rows. The patterns are in SCPI notation, where capitals
    // mark the short form. Handlers in rows with false give no reply and report failures through
    // the error queue only.
    static const std::vector<Command> commands = {
        {"*IDN", true, &M::Idn},
        {"*OPT", true, &M::Opt},
        {"*RST", false, &M::Rst},
        {"*CLS", false, &M::Cls},
        {"*OPC", true, &M::OpcQuery},
        {"*OPC", false, &M::Nothing},
        {"*WAI", false, &M::Nothing},
        {"*ESR", true, &M::Zero},
        {"*TST", true, &M::Zero},
        {"*STB", true, &M::Stb},
        {"*SAV", false, &M::Save},
        {"*RCL", false, &M::Recall},
        {"SYSTem:ERRor", true, &M::ErrorNext},
        {"SYSTem:ERRor:NEXT", true, &M::ErrorNext},
        {"SYSTem:ERRor:COUNt", true, &M::ErrorCount},
        {"STATus:ISUMmary:CONDition", true, &M::StatusSummary},
        {"STATus:SSUMmary:CONDition", true, &M::StatusSummary},
        {"SENSe:DATA:TELecom:TEST:GATE", false, &M::Gate},
        {"SENSe:DATA:TELecom:TEST:GATE", true, &M::GateQuery},
        {"SENSe:DATA:TELecom:MRS:CATalog", true, &M::MrsCatalogue},
        {"SENSe:DATA:TELecom:MRS:DEFinition", true, &M::MrsDefinitions},
        {"SENSe:DATA:TELecom:MRS:RANGe", true, &M::MrsRange},
        {"SENSe:DATA:TELecom:MRS:DATA", true, &M::MrsData},
        {"SYSTem:CONFiguration", false, &M::Config},
        {"SYSTem:CONFiguration", true, &M::ConfigQuery},
        {"SYSTem:SSET:LABel", false, &M::Label},
        {"SYSTem:SSET:LABel", true, &M::LabelQuery},
        {"SYSTem:LOGGing:AUTO", false, &M::AutoLogging},
        {"SYSTem:LOGGing:AUTO", true, &M::AutoLoggingQuery},
        {"SYSTem:LOGGing:DELete", false, &M::LoggingDelete},
        {"SYSTem:LOGGing:CATalog", true, &M::LoggingCatalogue},
        {"SYSTem:LOGGing:SEND", true, &M::LoggingSend},
        {"SYSTem:LOGGing:NAME", true, &M::LoggingName},
        {"SYSTem:UNAME", false, &M::UserName},
        {"SYSTem:REMote", false, &M::Remote},
        {"SYSTem:REMote", true, &M::RemoteQuery},
        {"SYSTem:LOCal", false, &M::Local},
        {"SYSTem:KLOCk", false, &M::KeyLock},
        {"SYSTem:KLOCk", true, &M::KeyLockQuery},
        {"SYSTem:REASon", false, &M::Reason},
        {"SYSTem:REASon", true, &M::ReasonQuery},
        {"SYSTem:CLIENTS", true, &M::GuiClients},
        {"SYSTem:CONNections", true, &M::Connections},
        {"INSTrument:SIGNal:STANdard", false, &M::Standard},
        {"INSTrument:SIGNal:STANdard", true, &M::StandardQuery},
        {"RTEST:FERR", true, &M::FatalQuery},
        {"RTEST:FERR:LOG", true, &M::FatalLogQuery},
        {"RTEST:FERR:REBoot", false, &M::FatalReboot},
        {"FACTory:CSTART", false, &M::FactoryStart},
    };
    return commands;
}

std::optional<QByteArray> InstrumentModel::ExecuteMessage(quint64 client, QByteArrayView message) {
    QList<QByteArray> replies;
    for (const QByteArray& unit : scpi::SplitUnits(message)) {
        // The client is looked up again for each unit, because a unit may remove it and a pointer
        // kept from the unit before would then be stale. Replies gathered before that point are
        // still returned.
        Client* c = FindClient(client);
        if (c == nullptr) {
            break;  // the client went away (a reboot it asked for)
        }
        if (auto reply = ExecuteUnit(*c, unit)) {
            replies.append(*reply);
        }
    }
    // No reply at all differs from an empty one: a message of set commands yields nullopt, while a
    // logging catalogue without files yields an empty line that still has to be sent.
    if (replies.isEmpty()) {
        return std::nullopt;
    }
    return replies.join(';');  // IEEE 488.2: the replies of one message form one line
}

std::optional<QByteArray> InstrumentModel::ExecuteUnit(Client& client, QByteArrayView unitText) {
    const scpi::Unit unit = scpi::ParseUnit(unitText);
    // SIM units are taken out before the table is searched, so they bypass Refuse and work even
    // while another client holds the lock.
    if (unit.header == "SIM" || unit.header.startsWith("SIM:")) {
        return ExecuteSim(client, unit.header, unit.query, unit.arguments);
    }
    for (const Command& command : Commands()) {
        if (command.query == unit.query && scpi::MatchHeader(unit.header, command.pattern)) {
            const QList<QByteArray> args = scpi::SplitArguments(unit.arguments);
            return (this->*command.handler)(client, args);
        }
    }
    // Both an unknown header and a known header in the wrong form, such as a query of a command
    // that can only be set, end here.
    PushError(client.id, -113, QStringLiteral("Undefined header"));
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::ExecuteSim(Client& client, const QByteArray& header,
                                                      bool query, const QByteArray& arguments) {
    client.hidden = true;          // a control connection is not one of the instrument's users
    const quint64 id = client.id;  // actions may add clients: the reference does not survive
    // Each SIM unit, even a query, gives up control and lock, so a hidden connection that took
    // control earlier with SYSTem:REMote loses it again with its next SIM unit.
    ReleaseAll(id);
    // Cuts off "SIM:", so "SIM:TIME" leaves "TIME". A bare "SIM" has nothing after position 4 and
    // leaves an empty mnemonic.
    QByteArray mnemonic = header.mid(4);
    if (query) {
        if (mnemonic == "TIME") {
            return QByteArray::number(clock_.Now(), 'f', 3);
        }
        if (mnemonic == "INDEX") {
            return QByteArray::number(config_.index);
        }
        if (mnemonic == "SCALE") {
            return QByteArray::number(clock_.Scale(), 'g', 10);
        }
        if (mnemonic == "FATAL") {
            return fatal_ ? "1" : "0";
        }
        PushError(id, -113, QStringLiteral("Undefined header"));
        return std::nullopt;
    }
    bool fleet = false;
    // "SIM:ALL:START" arrives here as "ALL:START" and becomes the action "START" for the whole
    // fleet.
    if (mnemonic.startsWith("ALL:")) {
        fleet = true;
        mnemonic = mnemonic.mid(4);
    }
    QString error;
    const auto action = ActionFromSim(mnemonic, scpi::SplitArguments(arguments), &error);
    if (!action) {
        // The error code is chosen from the wording of the message that ActionFromSim returns.
        // Whoever rewords those messages must keep "unknown" at the start and "too many" inside
        // the text, or clients get -109 instead of -113 or -108.
        if (error.startsWith(QLatin1String("unknown"))) {
            PushError(id, -113, QStringLiteral("Undefined header; ") + error);
        } else if (error.contains(QLatin1String("too many"))) {
            PushError(id, -108, QStringLiteral("Parameter not allowed; ") + error);
        } else {
            PushError(id, -109, QStringLiteral("Missing parameter; ") + error);
        }
        return std::nullopt;
    }
    host_.Log(QStringLiteral("SIM %1%2")
                  .arg(fleet ? QStringLiteral("(all) ") : QString(), action->Describe()));
    if (fleet) {
        // The outcome on the individual instruments is not reported back, so a fleet action queues
        // no error for this client once it has been parsed.
        host_.ApplyToFleet(*action);
        return std::nullopt;
    }
    const ActionResult result = Apply(*action);
    if (result.code != 0) {
        // If the action was one that cleared the clients, the id is no longer found and PushError
        // does nothing.
        PushError(id, result.code, result.text);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// control arbitration

bool InstrumentModel::TakeControl(quint64 id, bool lock, QString* refusal) {
    // Control passes from one client to another without asking, but not while another holds the
    // lock. Taking the lock takes control as well, so the lock holder is always also the control
    // holder; code that sets either field must keep that true. The refusal text is written only
    // when the result is false.
    if (lockHolder_ != 0 && lockHolder_ != id) {
        *refusal = QStringLiteral("instrument locked by %1").arg(Who(lockHolder_));
        return false;
    }
    // A client that already has control gets true again without a new log line, so repeated
    // requests do no harm.
    if (controlHolder_ != id) {
        if (controlHolder_ != 0) {
            host_.Log(QStringLiteral("%1 takes control from %2").arg(Who(id), Who(controlHolder_)));
        } else {
            host_.Log(QStringLiteral("%1 takes control").arg(Who(id)));
        }
        controlHolder_ = id;
    }
    if (lock && lockHolder_ != id) {
        lockHolder_ = id;
        host_.Log(QStringLiteral("%1 locks the instrument").arg(Who(id)));
    }
    return true;
}

void InstrumentModel::ReleaseAll(quint64 id) {
    // One log line covers control and lock together. For an id that holds neither the call has no
    // effect, so callers need not check first.
    if (controlHolder_ == id || lockHolder_ == id) {
        host_.Log(QStringLiteral("%1 releases control").arg(Who(id)));
    }
    if (controlHolder_ == id) {
        controlHolder_ = 0;
    }
    if (lockHolder_ == id) {
        lockHolder_ = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// sessions and logging files

qint64 InstrumentModel::Retention() const {
    // 24 hours give 86400 seconds; anything shorter than a minute, even 0, is raised to 60 so that
    // the window never becomes empty.
    return std::max<qint64>(60, static_cast<qint64>(config_.retentionHours * 3600));
}

void InstrumentModel::Prune() {
    // The + 1 makes the window hold exactly Retention() seconds with the current one included: at
    // 1000 with a retention of 60, the oldest second is 941. A session is dropped once its last
    // second lies before that. Pointers and references into sessions_ must not be kept across this
    // call.
    const qint64 oldest = Now() - Retention() + 1;
    values_.Prune(oldest - 10);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [oldest](const Session& s) { return s.end < oldest; }),
                    sessions_.end());
    // Over the limit, the oldest sessions go first. The loop stops at an open session, so the
    // running test is never removed.
    while (sessions_.size() > kMaxSessions && sessions_.front().end != kOpenEnd) {
        sessions_.erase(sessions_.begin());
    }
}

// Does not look whether a session is already open; SetGate does that. The seventh session is named
// TEST0007 followed by its local start time. The counter goes on after pruning and reboots, so a
// name is not given out twice.
const InstrumentModel::Session& InstrumentModel::StartSession(qint64 start) {
    ++sessionCounter_;
    sessions_.push_back(Session{QStringLiteral("TEST%1_%2")
                                    .arg(sessionCounter_, 4, 10, QLatin1Char('0'))
                                    .arg(LocalText(start, "yyyyMMdd_hhmmss")),
                                start, kOpenEnd});
    sessionOpen_ = true;
    return sessions_.back();
}

void InstrumentModel::SetGate(bool open, const QString& why) {
    const qint64 now = Now();
    // Asking for the state that already holds does nothing, so callers such as OnRebooted and *RST
    // can stop a test without checking whether one runs.
    if (open == sessionOpen_) {
        return;
    }
    Prune();
    if (open) {
        const QString name = StartSession(now).name;
        if (autoLogging_) {
            // Opened before the note is written, so that the start of the test becomes the first
            // line of the new file. Without automatic logging the note goes into a file opened by
            // the logfile action, if there is one.
            OpenLoggingFile(QString(), now);
        }
        Note(QStringLiteral("Test started, session %1").arg(name));
        host_.Log(QStringLiteral("test started (%1), session %2").arg(why, name));
    } else {
        for (Session& s : sessions_) {
            if (s.end == kOpenEnd) {
                // A session that was configured to start later than now ends at its own start, so
                // that the end never lies before the start.
                s.end = std::max(s.start, now);
            }
        }
        sessionOpen_ = false;
        // The note must come before the close, or it would be lost.
        Note(QStringLiteral("Test stopped"));
        CloseLoggingFile(now);
        host_.Log(QStringLiteral("test stopped (%1)").arg(why));
    }
}

// LATEST means the session added last, whether it is running or finished. The pointer is valid
// only until sessions_ changes, so prune before calling this, not after.
const InstrumentModel::Session* InstrumentModel::FindSession(const QString& name) const {
    if (name.compare(QLatin1String("LATEST"), Qt::CaseInsensitive) == 0) {
        return sessions_.empty() ? nullptr : &sessions_.back();
    }
    for (const Session& s : sessions_) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &s;
        }
    }
    return nullptr;
}

qint64 InstrumentModel::EventStart(qint64 now) const {
    // The last second of a session belongs to its records. If a test stopped at 1000, an event in
    // the same second starts at 1001 and so leaves the finished session as it was; while a test
    // runs the event starts at once.
    const bool endedNow = !sessionOpen_ && !sessions_.empty() && sessions_.back().end >= now;
    return endedNow ? now + 1 : now;
}

// Both ends are inclusive, and the range is cut to what has happened and is still retained. A
// session from 100 to 5000, seen at 4000 with a retention of 3600 seconds, gives 401 to 4000. On
// false the outputs may be set but hold no usable range.
bool InstrumentModel::SessionRange(const Session& s, qint64* first, qint64* last) const {
    const qint64 now = Now();
    *last = std::min(s.end, now);
    *first = std::max(s.start, now - Retention() + 1);
    return *first <= *last;
}

InstrumentModel::LoggingFile* InstrumentModel::OpenFile() {
    // Looking at the last file is enough, because OpenLoggingFile closes the open file before it
    // adds another.
    if (!logFiles_.empty() && logFiles_.back().end == kOpenEnd) {
        return &logFiles_.back();
    }
    return nullptr;
}

void InstrumentModel::OpenLoggingFile(const QString& name, qint64 at) {
    CloseLoggingFile(at);
    LoggingFile f;
    // The counter also rises for files with a given name: if the first file is named by the user,
    // the next unnamed one is LOG0002.
    ++logCounter_;
    f.name =
        name.isEmpty() ? QStringLiteral("LOG%1").arg(logCounter_, 4, 10, QLatin1Char('0')) : name;
    f.start = at;
    // An older file of the same name is replaced, because files are looked up by name alone. This
    // has to happen before f is moved into the list, since the comparison reads its name.
    logFiles_.erase(std::remove_if(logFiles_.begin(), logFiles_.end(),
                                   [&](const LoggingFile& old) { return old.name == f.name; }),
                    logFiles_.end());
    logFiles_.push_back(std::move(f));
    while (logFiles_.size() > kMaxLogFiles) {
        logFiles_.erase(logFiles_.begin());
    }
}

void InstrumentModel::CloseLoggingFile(qint64 at) {
    if (LoggingFile* f = OpenFile()) {
        // A file never ends before it starts, even when the given time is earlier.
        f->end = std::max(f->start, at);
    }
}

void InstrumentModel::Note(const QString& text) {
    NoteAt(Now(), text);
}

void InstrumentModel::NoteAt(qint64 time, const QString& text) {
    // Without an open file the text is dropped silently, so callers can make notes whether or not
    // logging is on. Times should not run backwards, since FileContent goes through the lines only
    // once.
    LoggingFile* f = OpenFile();
    if (f == nullptr) {
        return;
    }
    f->lines.push_back(LogLine{time, text});
    // Counted apart from the stored lines, which are cut at 500: after 600 notes the file holds
    // 500 lines but the count is 600. Using the stored size would make the mark stand still once
    // the limit is reached.
    ++f->totalLines;
    while (f->lines.size() > kMaxLogLines) {
        f->lines.pop_front();
    }
}

// The mark changes whenever the file grows: with every note and every minute of the test.
int InstrumentModel::Mark(const LoggingFile& f) const {
    // For an open file the minimum picks the current time. With 3 notes and a start 150 seconds
    // ago the mark is 3 + 2 = 5.
    const qint64 to = std::min(f.end, Now());
    return f.totalLines + static_cast<int>(std::max<qint64>(0, (to - f.start) / 60));
}

qint64 InstrumentModel::Stamp(const LoggingFile& f) const {
    const qint64 to = std::min(f.end, Now());
    // The time of the last change: the last full minute, the last note or the end, whichever is
    // latest. A file started at 1000 and seen at 1150 has its last full minute at 1120; a note at
    // 1130 moves the stamp to 1130.
    qint64 stamp = f.start + std::max<qint64>(0, (to - f.start) / 60) * 60;
    if (!f.lines.empty()) {
        stamp = std::max(stamp, f.lines.back().time);
    }
    if (f.end != kOpenEnd) {
        stamp = std::max(stamp, f.end);
    }
    return stamp;
}

// Covers the seconds from "from" up to but not including "to", so that neighbouring minutes share
// no second. Error counts are summed, alarms count the seconds in which they were active and get
// an "s", as in NAME=3s, and float items are left out because a sum says nothing about them.
QByteArray InstrumentModel::MinuteSummary(qint64 from, qint64 to) const {
    QByteArray line;
    const QList<MeasurementItem>& items = values_.Items();
    for (int i = 0; i < items.size(); ++i) {
        if (IsType(items[i], "float")) {
            continue;
        }
        const bool alarm = IsType(items[i], "bit");
        qint64 sum = 0;
        for (qint64 r = from; r < to; ++r) {
            sum += alarm ? (values_.AlarmActive(i, r) ? 1 : 0) : values_.Count(i, r);
        }
        line += ' ' + Latin1(items[i].measurement).replace(' ', '_') + '=' +
                QByteArray::number(sum) + (alarm ? "s" : "");
    }
    return line;
}

// Builds the text anew at each call from the notes and the generated values, so no summary is
// stored and an open file grows by itself as time passes.
QByteArray InstrumentModel::FileContent(const LoggingFile& f) const {
    const qint64 to = std::min(f.end, Now());
    QByteArray out;
    out += "M318V logging file " + Latin1(f.name) + '\n';
    out += "Instrument: " + Latin1(config_.name) + ", " + Latin1(model_) + " serial " +
           Latin1(serial_) + ", version " + Latin1(version_) + '\n';
    out += "Started: " + Latin1(LocalText(f.start, "yyyy-MM-dd hh:mm:ss")) + '\n';
    const qint64 minutes = std::max<qint64>(0, (to - f.start) / 60);
    // After 2000 minutes this is 2000 - 1440 + 1 = 561, so the minutes 561 to 2000 are summarised.
    // It is at least 1, as minutes are counted from 1.
    const qint64 firstMinute = std::max<qint64>(1, minutes - kMaxSummaryMinutes + 1);
    auto line = f.lines.begin();
    // The loop runs one round beyond the last full minute, only to write the notes that are left.
    // A file younger than a minute has just this round.
    for (qint64 m = firstMinute; m <= minutes + 1; ++m) {
        const qint64 minuteEnd = f.start + m * 60;
        // Notes older than the end of the minute go before its summary. In a test of exactly 3600
        // seconds the stop note falls on the end of minute 60, is not older than it, and is
        // written in round 61. Notes from before the first summarised minute come out in the first
        // round.
        while (line != f.lines.end() && (line->time < minuteEnd || m == minutes + 1)) {
            out += Latin1(LocalText(line->time, "yyyy-MM-dd hh:mm:ss")) + "  " +
                   Latin1(line->text) + '\n';
            ++line;
        }
        if (m <= minutes) {
            out += Latin1(LocalText(minuteEnd, "yyyy-MM-dd hh:mm:ss")) +
                   MinuteSummary(minuteEnd - 60, minuteEnd) + '\n';
        }
    }
    if (f.end != kOpenEnd) {
        out += "Ended: " + Latin1(LocalText(f.end, "yyyy-MM-dd hh:mm:ss")) + '\n';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// actions

ActionResult InstrumentModel::Apply(const Action& a) {
    auto bad = [](const QString& text) {
        return ActionResult{-224, QStringLiteral("Illegal parameter value; ") + text};
    };
    const QString& n = a.name;
    const qint64 now = Now();
    if (n == QLatin1String("start") || n == QLatin1String("stop")) {
        SetGate(n == QLatin1String("start"), QStringLiteral("scenario"));
    } else if (n == QLatin1String("burst")) {
        const int item = values_.FindItem(a.Text(QStringLiteral("item")));
        const auto rate = a.Number(QStringLiteral("rate"));
        const auto duration = a.Number(QStringLiteral("for"));
        if (item < 0 || IsType(values_.Items()[item], "bit")) {
            return bad(QStringLiteral("no count item %1").arg(a.Text(QStringLiteral("item"))));
        }
        if (!rate || *rate < 0 || !duration || *duration <= 0) {
            return bad(QStringLiteral("rate and time must be positive numbers"));
        }
        const qint64 from = EventStart(now);
        // The time is rounded to full seconds and raised to at least one: 0.2 lasts 1 second, 2.5
        // lasts 3.
        const qint64 to = from + std::max<qint64>(1, std::llround(*duration));
        values_.AddBurst(item, from, to, std::llround(*rate));
        Note(QStringLiteral("Error burst on %1: %2 per second for %3 s")
                 .arg(values_.Items()[item].measurement)
                 .arg(std::llround(*rate))
                 .arg(to - from));
    } else if (n == QLatin1String("alarm")) {
        const int item = values_.FindItem(a.Text(QStringLiteral("item")));
        const auto on = a.Flag(QStringLiteral("state"));
        const auto duration = a.Number(QStringLiteral("for"));
        if (item < 0 || !IsType(values_.Items()[item], "bit")) {
            return bad(QStringLiteral("no alarm item %1").arg(a.Text(QStringLiteral("item"))));
        }
        if (!on || !duration || *duration < 0) {
            return bad(QStringLiteral("state must be 1 or 0, time a number"));
        }
        const QString& name = values_.Items()[item].measurement;
        const qint64 from = EventStart(now);
        if (*on) {
            values_.AlarmOff(item, from);  // one alarm at a time per item
            // A time of 0 leaves the alarm on until it is switched off or the instrument reboots.
            const qint64 to =
                *duration > 0 ? from + std::max<qint64>(1, std::llround(*duration)) : kOpenEnd;
            values_.AlarmOn(item, from, to);
            Note(QStringLiteral("Alarm %1 on").arg(name));
        } else {
            values_.AlarmOff(item, from);
            Note(QStringLiteral("Alarm %1 off").arg(name));
        }
    } else if (n == QLatin1String("status")) {
        bool ok = false;
        const QString text = a.Text(QStringLiteral("bits")).trimmed();
        // Base 0 follows the C notation: "0x10" is 16, "10" is ten, and a leading zero means
        // octal, so "010" is 8. The upper limit is what fits into 32 bits.
        const qint64 bits = text.toLongLong(&ok, 0);
        const auto duration = a.Number(QStringLiteral("for"));
        if (!ok || bits < 0 || bits > 0xFFFFFFFFLL || !duration || *duration < 0) {
            return bad(QStringLiteral("bits must be a number (0x.. for hexadecimal)"));
        }
        extraBits_ = static_cast<quint32>(bits);
        // A time of 0 keeps the bits until another status action or a reboot. Each status action
        // replaces the earlier bits instead of adding to them.
        extraUntil_ = *duration > 0 ? now + std::llround(*duration) : kOpenEnd;
        Note(QStringLiteral("Status bits %1").arg(bits));
    } else if (n == QLatin1String("user")) {
        const QString name = a.Text(QStringLiteral("name")).trimmed();
        const auto control = a.Flag(QStringLiteral("control"));
        const auto lock = a.Flag(QStringLiteral("lock"));
        if (name.isEmpty() || !control || !lock) {
            return bad(QStringLiteral("user needs a name, control and lock 0 or 1"));
        }
        // The name identifies the user, so repeating the action changes the one already there. An
        // empty pc then keeps the known one.
        Client* c = FindPhantom(name);
        if (c == nullptr) {
            Client fresh;
            // Simulated users share the id space with real clients, because the holder fields
            // compare ids only. The two series of ids must therefore never meet.
            fresh.id = nextPhantom_++;
            fresh.user = name;
            fresh.phantom = true;
            clients_.push_back(std::move(fresh));
            c = &clients_.back();
            c->pc = a.Text(QStringLiteral("pc"));
            host_.Log(QStringLiteral("user %1 connects").arg(Who(c->id)));
        } else if (!a.Text(QStringLiteral("pc")).isEmpty()) {
            c->pc = a.Text(QStringLiteral("pc"));
        }
        const quint64 id = c->id;
        // Asking for the lock alone also takes control. With both flags 0 the user gives up
        // whatever it holds but stays connected.
        if (*control || *lock) {
            QString refusal;
            if (!TakeControl(id, *lock, &refusal)) {
                host_.Log(QStringLiteral("%1 is refused control: %2").arg(Who(id), refusal));
                return ActionResult{-200, QStringLiteral("Execution error; ") + refusal};
            }
            Note(QStringLiteral("%1 took %2")
                     .arg(Who(id), *lock ? QStringLiteral("the lock") : QStringLiteral("control")));
        } else {
            ReleaseAll(id);
        }
    } else if (n == QLatin1String("leave")) {
        Client* c = FindPhantom(a.Text(QStringLiteral("name")).trimmed());
        if (c == nullptr) {
            return bad(QStringLiteral("no user %1").arg(a.Text(QStringLiteral("name"))));
        }
        host_.Log(QStringLiteral("user %1 leaves").arg(Who(c->id)));
        RemoveClient(c->id);
    } else if (n == QLatin1String("drop")) {
        const auto duration = a.Number(QStringLiteral("for"));
        const auto reset = a.Flag(QStringLiteral("reset"));
        if (!duration || *duration < 0 || !reset) {
            return bad(QStringLiteral("drop needs a time and reset 0 or 1"));
        }
        host_.DropClients(*duration, *reset);
    } else if (n == QLatin1String("stall")) {
        const auto duration = a.Number(QStringLiteral("for"));
        if (!duration || *duration < 0) {
            return bad(QStringLiteral("stall needs a time"));
        }
        host_.StallFor(*duration);
    } else if (n == QLatin1String("delay")) {
        const auto ms = a.Number(QStringLiteral("ms"));
        const auto perByte = a.Number(QStringLiteral("perbyte"));
        // The limits are one hour of delay and one second per byte; the first also keeps the value
        // within an int.
        if (!ms || *ms < 0 || *ms > 3'600'000 || !perByte || *perByte < 0 || *perByte > 1e6) {
            return bad(QStringLiteral("delay needs milliseconds and microseconds per byte"));
        }
        shaping_.delayMs = static_cast<int>(*ms);
        shaping_.perByteUs = *perByte;
    } else if (n == QLatin1String("garble")) {
        const auto count = a.Number(QStringLiteral("count"));
        if (!count || *count < 0) {
            return bad(QStringLiteral("garble needs a count"));
        }
        shaping_.garble = static_cast<int>(*count);
    } else if (n == QLatin1String("oversize")) {
        const auto count = a.Number(QStringLiteral("count"));
        const auto bytes = a.Number(QStringLiteral("bytes"));
        if (!count || *count < 0 || !bytes || *bytes < 1 || *bytes > 64e6) {
            return bad(QStringLiteral("oversize needs a count and a size up to 64 MB"));
        }
        shaping_.oversize = static_cast<int>(*count);
        shaping_.oversizeBytes = static_cast<int>(*bytes);
    } else if (n == QLatin1String("fatal")) {
        const auto on = a.Flag(QStringLiteral("state"));
        if (!on) {
            return bad(QStringLiteral("state must be 1 or 0"));
        }
        // Clearing the state leaves the text alone, and so does a reboot, so RTEST:FERR:LOG? goes
        // on answering with the last one.
        fatal_ = *on;
        if (*on) {
            fatalLog_ = a.Text(QStringLiteral("log"));
            // The reply to the log query is a single line, so "a" and "b" on two lines are kept as
            // "a | b".
            fatalLog_.replace(QLatin1Char('\n'), QLatin1String(" | "));
            Note(QStringLiteral("Fatal error: %1").arg(fatalLog_));
        }
    } else if (n == QLatin1String("reboot")) {
        const auto duration = a.Number(QStringLiteral("for"));
        if (!duration) {
            return bad(QStringLiteral("reboot needs a time"));
        }
        // A negative time stands for the reboot time configured for this instrument or set by
        // reboottime; 0 is taken as it is.
        host_.Reboot(*duration < 0 ? rebootSeconds_ : *duration, false);
    } else if (n == QLatin1String("reboottime")) {
        const auto duration = a.Number(QStringLiteral("for"));
        if (!duration || *duration < 0) {
            return bad(QStringLiteral("reboottime needs a time"));
        }
        rebootSeconds_ = *duration;
    } else if (n == QLatin1String("firmware")) {
        const QString kind = a.Text(QStringLiteral("kind")).trimmed().toLower();
        if (kind != QLatin1String("old") && kind != QLatin1String("current")) {
            return bad(QStringLiteral("firmware is old or current"));
        }
        const bool old = kind == QLatin1String("old");
        if (old != oldFirmware_) {
            // Set before the host is told, so that the model already reports the new firmware if
            // the host asks. Repeating the same kind does not disturb the host.
            oldFirmware_ = old;
            host_.FirmwareChanged();
        }
    } else if (n == QLatin1String("version")) {
        version_ = a.Text(QStringLiteral("text"));
    } else if (n == QLatin1String("idn")) {
        maker_ = a.Text(QStringLiteral("maker"));
        model_ = a.Text(QStringLiteral("model"));
        serial_ = a.Text(QStringLiteral("serial"));
        version_ = a.Text(QStringLiteral("version"));
    } else if (n == QLatin1String("options")) {
        options_ = a.Text(QStringLiteral("text"));
    } else if (n == QLatin1String("guiclients")) {
        const auto count = a.Number(QStringLiteral("count"));
        if (!count || *count < 0) {
            return bad(QStringLiteral("guiclients needs a count"));
        }
        guiClients_ = static_cast<int>(*count);
    } else if (n == QLatin1String("standard")) {
        const QString text = a.Text(QStringLiteral("text")).trimmed().toUpper();
        if (text != QLatin1String("SDH") && text != QLatin1String("SONET")) {
            return bad(QStringLiteral("standard is SDH or SONET"));
        }
        standard_ = text;
        // Items given in the configuration stay in place whatever the standard is; only the
        // default sets follow it.
        if (!config_.items) {
            values_.SetItems(DefaultItems(standard_));  // both sets list their items alike
        }
    } else if (n == QLatin1String("autolog")) {
        const auto on = a.Flag(QStringLiteral("state"));
        if (!on) {
            return bad(QStringLiteral("state must be 1 or 0"));
        }
        // Switching on twice does not start a second file. Without a running test only the flag
        // changes, and SetGate opens the file at the next start.
        if (*on != autoLogging_) {
            autoLogging_ = *on;
            if (autoLogging_ && sessionOpen_) {
                OpenLoggingFile(QString(), now);
                Note(QStringLiteral("Logging started"));
            } else if (!autoLogging_) {
                Note(QStringLiteral("Logging stopped"));
                CloseLoggingFile(now);
            }
        }
    } else if (n == QLatin1String("logfile")) {
        // Works without a running test and with automatic logging off. An empty name gets the next
        // LOG number, and a file that was open is closed first.
        OpenLoggingFile(a.Text(QStringLiteral("name")).trimmed(), now);
        Note(QStringLiteral("Logging started"));
    } else if (n == QLatin1String("lognote")) {
        if (OpenFile() == nullptr) {
            return ActionResult{-200, QStringLiteral("Execution error; no open logging file")};
        }
        Note(a.Text(QStringLiteral("text")));
    } else if (n == QLatin1String("error")) {
        const auto code = a.Number(QStringLiteral("code"));
        if (!code) {
            return bad(QStringLiteral("error needs a code"));
        }
        for (const Client& c : clients_) {
            // Control connections and simulated users are left out: the error is meant for the
            // clients that operate the instrument and read its queue.
            if (!c.hidden && !c.phantom) {
                PushError(c.id, static_cast<int>(*code), a.Text(QStringLiteral("text")));
            }
        }
    } else {
        return ActionResult{-113, QStringLiteral("Undefined header")};
    }
    return {};
}

void InstrumentModel::OnRebooted(bool factory) {
    const qint64 now = Now();
    // The test is stopped first so that its stop note still reaches the open file. SetGate returns
    // early when no test runs, so the second call is needed for a file opened by the logfile
    // action.
    SetGate(false, QStringLiteral("reboot"));
    CloseLoggingFile(now);
    // Removes real, hidden and simulated clients alike. References to a client held further up the
    // call chain are invalid from here on. The holders are cleared with them, as no one would be
    // left to release the lock.
    clients_.clear();
    controlHolder_ = 0;
    lockHolder_ = 0;
    reason_.clear();
    fatal_ = false;
    extraBits_ = 0;
    guiClients_ = 0;
    shaping_ = ReplyShaping{};
    for (int i = 0; i < values_.Items().size(); ++i) {
        values_.AlarmOff(i, now);
    }
    if (factory) {
        // Only a factory restart touches settings, slots and logging files. Labels go back to
        // "User 1" to "User 4" and not to configured ones. The recorded sessions survive both
        // kinds of reboot.
        current_ = factory_;
        for (int i = 0; i < 4; ++i) {
            slots_[i].label = QStringLiteral("User %1").arg(i + 1);
            slots_[i].settings = factory_;
        }
        logFiles_.clear();
        autoLogging_ = config_.autoLogging;
    }
}

// ---------------------------------------------------------------------------------------------
// commands: identification, common commands, error queue

std::optional<QByteArray> InstrumentModel::Idn(Client&, const QList<QByteArray>&) {
    return ListField(maker_) + ',' + ListField(model_) + ',' + ListField(serial_) + ',' +
           ListField(version_);
}

std::optional<QByteArray> InstrumentModel::Opt(Client&, const QList<QByteArray>&) {
    // "0" is the IEEE 488.2 reply for an instrument without options. Commas are kept here, unlike
    // in *IDN?, because they separate the options.
    return options_.isEmpty() ? QByteArray("0") : Latin1(options_);
}

std::optional<QByteArray> InstrumentModel::Rst(Client& c, const QList<QByteArray>&) {
    // Needs no control, but is refused while someone else has the lock. The saved slots are not
    // changed.
    if (Refuse(c, false)) {
        return std::nullopt;
    }
    current_ = factory_;
    SetGate(false, QStringLiteral("*RST by %1").arg(Who(c.id)));
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::Cls(Client& c, const QList<QByteArray>&) {
    c.errors.clear();
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::OpcQuery(Client&, const QList<QByteArray>&) {
    // Units are worked through one after the other and are finished when their handler returns, so
    // nothing can be pending here. For the same reason *OPC and *WAI have nothing to do.
    return QByteArray("1");
}

std::optional<QByteArray> InstrumentModel::Nothing(Client&, const QList<QByteArray>&) {
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::Zero(Client&, const QList<QByteArray>&) {
    return QByteArray("+0");
}

std::optional<QByteArray> InstrumentModel::Stb(Client& c, const QList<QByteArray>&) {
    return scpi::SignedDecimal(c.errors.empty() ? 0 : 4);  // bit 2: error queue not empty
}

std::optional<QByteArray> InstrumentModel::ErrorNext(Client& c, const QList<QByteArray>&) {
    // Reading takes the oldest error out of the queue. The queue belongs to the client, so clients
    // do not see or remove each other's errors.
    if (c.errors.empty()) {
        return QByteArray(config_.genericReplies ? "0,\"No error\"" : "+0,\"No error\"");
    }
    QByteArray e = c.errors.front();
    c.errors.pop_front();
    return e;
}

std::optional<QByteArray> InstrumentModel::ErrorCount(Client& c, const QList<QByteArray>&) {
    return scpi::SignedDecimal(static_cast<qint64>(c.errors.size()));
}

// ---------------------------------------------------------------------------------------------
// commands: settings

namespace {
// Has three outcomes: nullopt without an argument, 0 for anything that is not a slot, such as "5"
// or "abc", and otherwise 1 to 4. Callers must sort out the 0 before they subtract one for the
// index.
std::optional<int> SlotNumber(const QList<QByteArray>& args) {
    if (args.isEmpty()) {
        return std::nullopt;
    }
    const auto n = scpi::ParseInteger(args[0]);
    if (!n || *n < 1 || *n > 4) {
        return 0;
    }
    return static_cast<int>(*n);
}
}  // namespace

std::optional<QByteArray> InstrumentModel::Save(Client& c, const QList<QByteArray>& args) {
    const auto slot = SlotNumber(args);
    if (!slot) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
    } else if (*slot == 0) {
        PushError(c.id, -222, QStringLiteral("Data out of range"));
    } else if (!Refuse(c, true)) {
        slots_[*slot - 1].settings = current_;
        host_.Log(QStringLiteral("%1 saves the settings into slot %2").arg(Who(c.id)).arg(*slot));
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::Recall(Client& c, const QList<QByteArray>& args) {
    const auto slot = SlotNumber(args);
    if (!slot) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
    } else if (*slot == 0) {
        PushError(c.id, -222, QStringLiteral("Data out of range"));
    } else if (!Refuse(c, true)) {
        current_ = slots_[*slot - 1].settings;
        host_.Log(QStringLiteral("%1 recalls slot %2").arg(Who(c.id)).arg(*slot));
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::Config(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    const auto payload = scpi::ParseBlock(args[0]);
    // The block holds hexadecimal text, two digits to a byte, so its length must be even and may
    // reach 2 * 1048576 = 2097152 digits.
    if (!payload || payload->size() % 2 != 0 || payload->size() > 2 * kMaxSettingsBytes) {
        PushError(c.id, -161, QStringLiteral("Invalid block data"));
        return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromHex(*payload);
    if (bytes.size() * 2 != payload->size()) {
        PushError(c.id, -161, QStringLiteral("Invalid block data"));  // a non-hexadecimal digit
        return std::nullopt;
    }
    // Tested after the data but before the assignment, so a refused client leaves the settings
    // untouched.
    if (Refuse(c, true)) {
        return std::nullopt;
    }
    current_ = bytes;
    host_.Log(QStringLiteral("%1 sends %2 bytes of settings").arg(Who(c.id)).arg(bytes.size()));
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::ConfigQuery(Client&, const QList<QByteArray>&) {
    // Sent in the same hexadecimal form that SYSTem:CONFiguration accepts, so a client can store
    // the reply and send it back. Reading needs neither control nor lock.
    return scpi::Block(current_.toHex());
}

std::optional<QByteArray> InstrumentModel::Label(Client& c, const QList<QByteArray>& args) {
    const auto slot = SlotNumber(args);
    if (!slot || args.size() < 2) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
    } else if (*slot == 0) {
        PushError(c.id, -222, QStringLiteral("Data out of range"));
    } else if (!Refuse(c, true)) {
        // Longer labels are cut to 63 characters without an error.
        slots_[*slot - 1].label = scpi::ParseText(args[1]).left(63);
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::LabelQuery(Client& c, const QList<QByteArray>& args) {
    const auto slot = SlotNumber(args);
    if (!slot) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    if (*slot == 0) {
        PushError(c.id, -222, QStringLiteral("Data out of range"));
        // The query still gets a reply, an empty quoted text, besides the queued error, so a
        // client that waits for a line does not wait in vain.
        return QByteArray("\"\"");
    }
    return scpi::Quote(slots_[*slot - 1].label);
}

// ---------------------------------------------------------------------------------------------
// commands: gating, status, logging

std::optional<QByteArray> InstrumentModel::Gate(Client& c, const QList<QByteArray>& args) {
    // No argument gives -109, while a second argument or a value that is not a boolean gives -224.
    const auto open = args.size() == 1 ? scpi::ParseBoolean(args[0]) : std::nullopt;
    if (!open) {
        PushError(c.id, args.isEmpty() ? -109 : -224,
                  args.isEmpty() ? QStringLiteral("Missing parameter")
                                 : QStringLiteral("Illegal parameter value"));
        return std::nullopt;
    }
    if (!Refuse(c, false)) {
        SetGate(*open, QStringLiteral("by %1").arg(Who(c.id)));
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::GateQuery(Client&, const QList<QByteArray>&) {
    return sessionOpen_ ? QByteArray("1") : QByteArray("0");
}

std::optional<QByteArray> InstrumentModel::StatusSummary(Client&, const QList<QByteArray>&) {
    const qint64 now = Now();
    quint32 bits = values_.StatusBits(now);
    // The extra bits are added to those of the active alarms and never hide them. They end with
    // the second before extraUntil_.
    if (now < extraUntil_) {
        bits |= extraBits_;
    }
    return scpi::SignedDecimal(bits);
}

std::optional<QByteArray> InstrumentModel::AutoLogging(Client& c, const QList<QByteArray>& args) {
    const auto on = args.size() == 1 ? scpi::ParseBoolean(args[0]) : std::nullopt;
    if (!on) {
        PushError(c.id, -224, QStringLiteral("Illegal parameter value"));
        return std::nullopt;
    }
    if (!Refuse(c, false)) {
        Action a;
        a.name = QStringLiteral("autolog");
        a.values.insert(QStringLiteral("state"), *on ? QStringLiteral("1") : QStringLiteral("0"));
        // Goes through Apply so that the logging file is opened or closed and the note written
        // just as for the simulator action.
        Apply(a);
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::AutoLoggingQuery(Client&, const QList<QByteArray>&) {
    return autoLogging_ ? QByteArray("ON") : QByteArray("OFF");
}

std::optional<QByteArray> InstrumentModel::LoggingDelete(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    const QString name = scpi::ParseText(args[0]);
    auto it = std::find_if(logFiles_.begin(), logFiles_.end(),
                           [&](const LoggingFile& f) { return f.name == name; });
    if (it == logFiles_.end()) {
        PushError(c.id, -256, QStringLiteral("File name not found"));
        return std::nullopt;
    }
    if (!Refuse(c, false)) {
        // The file may be the open one. OpenFile then finds only a closed file or none, and later
        // notes are dropped until a new file is opened.
        logFiles_.erase(it);
        host_.Log(QStringLiteral("%1 deletes logging file %2").arg(Who(c.id), name));
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::LoggingCatalogue(Client&, const QList<QByteArray>&) {
    QList<QByteArray> entries;
    for (const LoggingFile& f : logFiles_) {
        // Each entry is name, mark and time. The time is given to the minute only, so a client
        // that wants to notice new notes within a minute has to compare the mark.
        entries.append(ListField(f.name) + ',' + QByteArray::number(Mark(f)) + ',' +
                       Latin1(LocalText(Stamp(f), "yyyy-MM-dd hh:mm")));
    }
    return entries.join(';');
}

std::optional<QByteArray> InstrumentModel::LoggingSend(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    const QString name = scpi::ParseText(args[0]);
    for (const LoggingFile& f : logFiles_) {
        if (f.name == name) {
            return scpi::Block(FileContent(f));
        }
    }
    PushError(c.id, -256, QStringLiteral("File name not found"));
    // An unknown name yields an empty block as well as the error, so the reply can be read like
    // that of a file.
    return scpi::Block(QByteArray());
}

std::optional<QByteArray> InstrumentModel::LoggingName(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 2) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    const QString asked = scpi::ParseText(args[0]).trimmed();
    if (asked.compare(QLatin1String("SDH"), Qt::CaseInsensitive) != 0 &&
        asked.compare(QLatin1String("SONET"), Qt::CaseInsensitive) != 0) {
        PushError(c.id, -224, QStringLiteral("Illegal parameter value; unknown standard"));
        return QByteArray("\"\"");
    }
    const QString id = scpi::ParseText(args[1]);
    const QList<MeasurementItem>& items = values_.Items();
    for (const MeasurementItem& item : items) {
        if (item.id.compare(id, Qt::CaseInsensitive) == 0) {
            // The four parts form one quoted text with commas inside, not four separate fields of
            // the reply.
            return scpi::Quote(QStringLiteral("%1,%2,%3,%4")
                                   .arg(item.measurement, item.group, item.result, item.type));
        }
    }
    PushError(c.id, -222, QStringLiteral("Data out of range; unknown definition"));
    return QByteArray("\"\"");
}

// ---------------------------------------------------------------------------------------------
// commands: fatal error, users, control

std::optional<QByteArray> InstrumentModel::FatalQuery(Client&, const QList<QByteArray>&) {
    return fatal_ ? QByteArray("1") : QByteArray("0");
}

std::optional<QByteArray> InstrumentModel::FatalLogQuery(Client&, const QList<QByteArray>&) {
    // The action turns line breaks into " | ", but a text from the configuration is taken over as
    // it is, and a line break would end the reply too early.
    return Latin1(fatalLog_).replace('\n', ' ');
}

std::optional<QByteArray> InstrumentModel::FatalReboot(Client& c, const QList<QByteArray>&) {
    // Logged before the reboot, since the client may no longer exist afterwards; nothing after the
    // call may use c. A lock held by someone else does not prevent this reboot, unlike the factory
    // restart.
    host_.Log(QStringLiteral("%1 asks for a reboot").arg(Who(c.id)));
    host_.Reboot(rebootSeconds_, false);
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::FactoryStart(Client& c, const QList<QByteArray>&) {
    if (Refuse(c, false)) {
        return std::nullopt;
    }
    host_.Log(QStringLiteral("%1 asks for a factory restart").arg(Who(c.id)));
    host_.Reboot(rebootSeconds_, true);
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::UserName(Client& c, const QList<QByteArray>& args) {
    if (args.isEmpty()) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    c.user = scpi::ParseText(args[0]);
    // Without a second argument an earlier pc is cleared, not kept.
    c.pc = args.size() > 1 ? scpi::ParseText(args[1]) : QString();
    host_.Log(QStringLiteral("client %1 is %2").arg(c.id).arg(Who(c.id)));
    return std::nullopt;
}

// Shared by SYSTem:REMote and SYSTem:KLOCk. The refusal goes to the host's log as well as to the
// client's error queue.
void InstrumentModel::TakeOrRefuse(Client& c, bool withLock) {
    QString refusal;
    if (!TakeControl(c.id, withLock, &refusal)) {
        host_.Log(QStringLiteral("%1 is refused %2: %3")
                      .arg(Who(c.id),
                           withLock ? QStringLiteral("the lock") : QStringLiteral("control"),
                           refusal));
        PushError(c.id, -200, QStringLiteral("Execution error; ") + refusal);
    }
}

std::optional<QByteArray> InstrumentModel::Remote(Client& c, const QList<QByteArray>&) {
    TakeOrRefuse(c, false);
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::RemoteQuery(Client& c, const QList<QByteArray>&) {
    return controlHolder_ == c.id ? QByteArray("1") : QByteArray("0");
}

std::optional<QByteArray> InstrumentModel::Local(Client& c, const QList<QByteArray>&) {
    ReleaseAll(c.id);
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::KeyLock(Client& c, const QList<QByteArray>& args) {
    // Without an argument the command locks.
    const auto on = args.isEmpty() ? std::optional<bool>(true) : scpi::ParseBoolean(args[0]);
    if (!on) {
        PushError(c.id, -224, QStringLiteral("Illegal parameter value"));
        return std::nullopt;
    }
    if (!*on) {
        // Only the holder can unlock; for other clients the command has no effect and queues no
        // error. Control stays with the client after unlocking.
        if (lockHolder_ == c.id) {
            lockHolder_ = 0;
            host_.Log(QStringLiteral("%1 unlocks the instrument").arg(Who(c.id)));
        }
        return std::nullopt;
    }
    TakeOrRefuse(c, true);
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::KeyLockQuery(Client& c, const QList<QByteArray>&) {
    return lockHolder_ == c.id ? QByteArray("1") : QByteArray("0");
}

std::optional<QByteArray> InstrumentModel::Reason(Client& c, const QList<QByteArray>& args) {
    // Any client may set the reason, and the last one replaces those before it. It stays when that
    // client leaves and is cleared by a reboot.
    reason_ = args.isEmpty() ? QString() : scpi::ParseText(args[0]);
    host_.Log(QStringLiteral("%1 gives the reason \"%2\"").arg(Who(c.id), reason_));
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::ReasonQuery(Client&, const QList<QByteArray>&) {
    return scpi::Quote(reason_);
}

std::optional<QByteArray> InstrumentModel::GuiClients(Client&, const QList<QByteArray>&) {
    return QByteArray::number(guiClients_);
}

// The users of the instrument: count, then user, client identifier (not with old firmware),
// control flag and lock flag of each.
std::optional<QByteArray> InstrumentModel::Connections(Client&, const QList<QByteArray>&) {
    QList<QByteArray> fields;
    int count = 0;
    for (const Client& c : clients_) {
        if (c.hidden) {
            continue;
        }
        ++count;
        fields.append(ListField(c.user));
        // A user takes four fields, or three with old firmware, so a reader must know the firmware
        // to split the list. One unnamed client without control gives "1,,,0,0", or "1,,0,0" with
        // old firmware.
        if (!oldFirmware_) {
            fields.append(ListField(c.pc));
        }
        fields.append(controlHolder_ == c.id ? "1" : "0");
        fields.append(lockHolder_ == c.id ? "1" : "0");
    }
    // The count goes in front last because hidden clients are skipped and the size of the list is
    // no use.
    fields.prepend(QByteArray::number(count));
    return fields.join(',');
}

std::optional<QByteArray> InstrumentModel::Standard(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    if (Refuse(c, true)) {
        return std::nullopt;
    }
    Action a;
    a.name = QStringLiteral("standard");
    a.values.insert(QStringLiteral("text"), scpi::ParseText(args[0]));
    const ActionResult r = Apply(a);
    if (r.code != 0) {
        PushError(c.id, r.code, r.text);
    }
    return std::nullopt;
}

std::optional<QByteArray> InstrumentModel::StandardQuery(Client&, const QList<QByteArray>&) {
    return Latin1(standard_);
}

// ---------------------------------------------------------------------------------------------
// commands: measurement record sessions

std::optional<QByteArray> InstrumentModel::MrsCatalogue(Client&, const QList<QByteArray>&) {
    // Sessions beyond the retention time are removed first, so that clients are not offered
    // records they could no longer fetch.
    Prune();
    QList<QByteArray> fields;
    int count = 0;
    // Adds eight fields per entry: name, running flag and the six parts of the local start time.
    auto add = [&](const QString& name, const Session& s) {
        ++count;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(s.start);
        fields.append(scpi::Quote(name));
        fields.append(s.end == kOpenEnd ? "1" : "0");  // running
        fields.append(QByteArray::number(t.date().year()));
        fields.append(QByteArray::number(t.date().month()));
        fields.append(QByteArray::number(t.date().day()));
        fields.append(QByteArray::number(t.time().hour()));
        fields.append(QByteArray::number(t.time().minute()));
        fields.append(QByteArray::number(t.time().second()));
    };
    // The running session is then listed twice, first as LATEST and again under its own name, and
    // both are counted: two sessions of which one runs give a count of 3.
    if (config_.catalogueLatest && sessionOpen_) {
        add(QStringLiteral("LATEST"), sessions_.back());
    }
    for (const Session& s : sessions_) {
        add(s.name, s);
    }
    fields.prepend(QByteArray::number(count));
    return fields.join(',');
}

std::optional<QByteArray> InstrumentModel::MrsDefinitions(Client& c,
                                                          const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    // The session only has to exist; the list itself is the same for each session, as it comes
    // from the current set of items.
    if (FindSession(scpi::ParseText(args[0])) == nullptr) {
        PushError(c.id, -222, QStringLiteral("Data out of range; unknown session"));
        return QByteArray("0");
    }
    QList<QByteArray> fields;
    for (const MeasurementItem& item : values_.Items()) {
        fields.append(scpi::Quote(item.id));
    }
    fields.prepend(QByteArray::number(fields.size()));
    return fields.join(',');
}

std::optional<QByteArray> InstrumentModel::MrsRange(Client& c, const QList<QByteArray>& args) {
    if (args.size() != 1) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    // Must come before FindSession, because erasing sessions would invalidate the pointer it
    // returns.
    Prune();
    const QString name = scpi::ParseText(args[0]);
    const Session* s = FindSession(name);
    qint64 first = 0;
    qint64 last = 0;
    if (s == nullptr || !SessionRange(*s, &first, &last)) {
        // LATEST without records is normal before the first test, so a client may poll it without
        // filling its error queue. A session given by name is reported as an error.
        if (name.compare(QLatin1String("LATEST"), Qt::CaseInsensitive) != 0) {
            PushError(c.id, -222, QStringLiteral("Data out of range; unknown session"));
        }
        return QByteArray("0,0");  // no records (yet)
    }
    return QByteArray::number(first) + ',' + QByteArray::number(last);
}

std::optional<QByteArray> InstrumentModel::MrsData(Client& c, const QList<QByteArray>& args) {
    if (args.size() < 4) {
        PushError(c.id, -109, QStringLiteral("Missing parameter"));
        return std::nullopt;
    }
    const Session* s = FindSession(scpi::ParseText(args[0]));
    const int item = values_.FindItem(scpi::ParseText(args[1]));
    const auto from = scpi::ParseInteger(args[2]);
    const auto to = scpi::ParseInteger(args[3]);
    if (!from || !to) {
        PushError(c.id, -104, QStringLiteral("Data type error"));
        return std::nullopt;
    }
    qint64 first = 0;
    qint64 last = 0;
    // The order of the tests matters: the session is checked before it is used, and SessionRange
    // fills first and last before they are compared. The bounds come before the difference, so
    // huge arguments cannot overflow it. As both ends count, a difference of 99999 is the largest
    // allowed and gives 100000 records.
    if (s == nullptr || item < 0 || !SessionRange(*s, &first, &last) || *from > *to ||
        *from < first || *to > last || *to - *from >= kMaxDataRecords) {
        PushError(c.id, -222, QStringLiteral("Data out of range"));
        return QByteArray("0");
    }
    // The reply starts with the number of records: 100 to 199 gives 100, followed by one value per
    // second.
    QByteArray reply = QByteArray::number(*to - *from + 1);
    // Room for a comma and one digit per record plus the count; it only saves reallocations, and
    // longer values still fit.
    reply.reserve(static_cast<qsizetype>((*to - *from + 1) * 2 + 8));
    for (qint64 r = *from; r <= *to; ++r) {
        reply += ',';
        reply += values_.Value(item, r);
    }
    return reply;
}

}  // namespace sim
