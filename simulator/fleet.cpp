/*
 * Runs a fleet of simulated instruments on one epoll reactor and the Qt event loop. Fleet::Start()
 * builds a node per configured instrument, opens its port and schedules the scenario's events. A
 * node's Listener turns accepted sockets into Connections, which cut the input into messages, let
 * the node's model execute them and send the replies, at once or paced by a timer. Link drops and
 * reboots are queued to the event loop, since the command asking for them may still be running on
 * a Connection they will close. Generation counters make timers of superseded outages and stalls
 * harmless.
 */
#include "simulator/fleet.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "simulator/scpi_syntax.h"

namespace sim {
namespace {

constexpr qsizetype kMaxMessage = 4 << 20;  // a settings block of 1 MB is 2 MB of hexadecimal

// For log lines: line ends are made visible so that a message stays on one line, and beyond 200
// bytes the rest is replaced by the total size.
QString Shorten(const QByteArray& bytes) {
    QString text = QString::fromLatin1(bytes.left(200));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    if (bytes.size() > 200) {
        text += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    }
    return text;
}

}  // namespace

void Logger::Line(const QString& text) const {
    if (quiet_) {
        return;
    }
    // The line is put together first and written with one call, time stamp and line end included.
    const QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + " " +
        text.toLocal8Bit() + "\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

// ---------------------------------------------------------------------------------------------
// Connection

constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

// Takes over the accepted descriptor. The model must know the client's id before the first message
// is executed; Forget() removes it again. Mixing the id into the seed gives connections of one
// node their own garbling sequence.
Connection::Connection(InstrumentNode& node, Reactor& reactor, int fd, const QString& peer,
                       quint64 id)
    : node_(node),
      reactor_(reactor),
      fd_(fd),
      id_(id),
      peer_(peer),
      garbleSeed_(Mix(node.Seed(), id)) {
    net::SetNoDelay(fd_);
    reactor_.Add(fd_, kReadEvents, this);
    node_.Model().AddClient(id_);
    node_.Log(QStringLiteral("connection %1 from %2 on port %3")
                  .arg(id_)
                  .arg(peer_)
                  .arg(net::LocalPort(fd_)));
}

Connection::~Connection() {
    // After Close() or OnGone() the descriptor is -1 and nothing is left to do. This branch serves
    // a connection deleted while still open, as the node's destructor does.
    if (fd_ >= 0) {
        reactor_.Remove(fd_);
        ::close(fd_);
    }
}

void Connection::OnEvents(std::uint32_t events) {
    if (closed_) {
        return;
    }
    if ((events & EPOLLOUT) != 0) {
        Flush();
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        // read what is there; a peer that sends without end gets its turn again next time
        char chunk[65536];
        // At most 16 reads of 64 KB, so 1 MB per event, after which other sockets get their turn.
        // The closed_ test is repeated because a round must not touch a descriptor that is gone.
        for (int round = 0; round < 16 && !closed_; ++round) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                in_.append(chunk, n);
                if (static_cast<size_t>(n) < sizeof chunk) {
                    break;  // drained; epoll is level-triggered, so nothing can be missed
                }
                continue;
            }
            if (n == 0) {
                Process();  // what came before the close is still executed, like a device would
                OnGone("closed by the client");
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            if (errno != EINTR) {
                OnGone(errno == ECONNRESET ? "reset by the client" : "broken");
                return;
            }
        }
        Process();
    }
}

// Executes complete messages one after another until the input runs out or something holds it up.
// While a paced reply is on its way busy_ stops the loop, so replies keep the order of their
// commands; the timer handlers call this again when the reply is out. A stall holds back all but
// control connections, and Resume() picks up what was buffered meanwhile. The conditions are
// tested anew for each message because executing one can change them.
void Connection::Process() {
    while (!closed_ && !busy_ && !node_.GoingDown() &&
           (!node_.Stalled() || node_.Model().IsControl(id_))) {
        const scpi::Frame frame = scpi::FindMessageEnd(in_, kMaxMessage);
        if (frame.status == scpi::Frame::Status::kNeedMore) {
            return;
        }
        if (frame.status == scpi::Frame::Status::kTooLong) {
            // Without an end of message there is no point from which to go on reading, so the
            // whole buffer is dropped and the client finds an error in its queue.
            in_.clear();
            node_.Model().PushError(id_, -223, QStringLiteral("Too much data"));
            return;
        }
        const QByteArray message = in_.left(frame.length);
        // Removed before execution, so that the same bytes cannot be executed a second time.
        in_.remove(0, frame.consumed);
        if (node_.Logs().Verbose()) {
            node_.Log(QStringLiteral("%1 <- %2").arg(id_).arg(Shorten(message)));
        }
        std::optional<QByteArray> reply = node_.Model().ExecuteMessage(id_, message);
        // Not every message has a reply, and executing this one may have closed the connection.
        if (reply && !closed_) {
            reply->append(node_.Model().Config().genericReplies ? "\r\n" : "\n");
            Send(std::move(*reply));
        }
    }
}

void Connection::Send(QByteArray reply) {
    ReplyShaping unshaped;
    // A control connection gets a neutral local copy, so its replies are not distorted and do not
    // use up the garble and oversize counts. For the others this is a reference to the node's
    // settings: the counts are shared by its connections, and whichever replies next uses one up.
    ReplyShaping& shaping = node_.Model().IsControl(id_) ? unshaped : node_.Model().Shaping();
    if (shaping.garble > 0) {
        --shaping.garble;
        static const char kNoise[] =
            "!$%&()*+-./0123456789:<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`xyz{|}~";
        // Stops before the last byte, so the line feed survives and the client still sees where
        // the reply ends. The noise depends on the seed and the position, not on the clock, and
        // sizeof minus 1 keeps the string's closing zero out of it.
        for (qsizetype i = 0; i + 1 < reply.size(); ++i) {
            garbleSeed_ = Mix(garbleSeed_, static_cast<quint64>(i));
            reply[i] = kNoise[garbleSeed_ % (sizeof(kNoise) - 1)];
        }
    }
    if (shaping.oversize > 0) {
        --shaping.oversize;
        const qsizetype target = shaping.oversizeBytes;
        QByteArray filler;
        // Filler grows in tens and is then cut to fit: a reply of 5 bytes with a target of 20
        // collects 20 bytes of filler, keeps 15 and ends at exactly 20. A reply already at or
        // above the target gets none. It goes in before the last byte, so the reply still ends
        // with its line feed.
        while (reply.size() + filler.size() < target) {
            filler += "0123456789";
        }
        filler.truncate(std::max<qsizetype>(0, target - reply.size()));
        reply.insert(reply.size() - 1, filler);
    }
    if (node_.Logs().Verbose()) {
        node_.Log(QStringLiteral("%1 -> %2").arg(id_).arg(Shorten(reply)));
    }
    if (shaping.delayMs <= 0 && shaping.perByteUs <= 0) {
        Write(reply);
        return;
    }
    // From here until the last byte is handed over, Process() executes nothing more for this
    // client. The reply waits in out_, and the per-byte time is copied so that a later change of
    // the settings does not alter a reply under way.
    busy_ = true;
    out_ = std::move(reply);
    sent_ = 0;
    perByteUs_ = shaping.perByteUs;
    if (timer_ == nullptr) {
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(true);
    }
    // The one timer serves both the delay and the pacing, so the old receiver is taken off before
    // a new one is connected; otherwise both would fire.
    timer_->disconnect();
    connect(timer_, &QTimer::timeout, this, &Connection::StartTrickle);
    timer_->start(shaping.delayMs);
}

// Runs when the initial delay is over. Without a time per byte the reply goes out whole and
// waiting messages are taken up again; otherwise the timer changes from single shot to repeating
// and Trickle() sends the first byte at once.
void Connection::StartTrickle() {
    if (closed_) {
        return;
    }
    timer_->disconnect();
    if (perByteUs_ <= 0) {
        Write(out_);
        out_.clear();
        busy_ = false;
        Process();
        return;
    }
    trickleClock_.start();
    connect(timer_, &QTimer::timeout, this, &Connection::Trickle);
    timer_->setSingleShot(false);
    // The timer counts whole milliseconds, at least 1. The tick need not match the byte time,
    // since Trickle() works out from the clock how much is due.
    timer_->start(std::max(1, static_cast<int>(perByteUs_ / 1000)));
    Trickle();
}

void Connection::Trickle() {
    if (closed_) {
        return;
    }
    const double elapsedUs = static_cast<double>(trickleClock_.nsecsElapsed()) / 1000.0;
    // The amount due follows from the time elapsed since the start, so late ticks are caught up
    // and errors do not add up. At 500 microseconds per byte, 3 ms after the start 6 bytes are
    // due; if 4 were sent, 2 follow. The limits give at least one byte and at most the whole
    // reply.
    const qsizetype due = std::min<qsizetype>(
        out_.size(), std::max<qsizetype>(1, static_cast<qsizetype>(elapsedUs / perByteUs_)));
    if (due > sent_) {
        Write(out_.mid(sent_, due - sent_));
        sent_ = due;
    }
    if (sent_ >= out_.size()) {
        timer_->stop();
        // Put back to single shot, as Send() sets this only when it creates the timer and would
        // otherwise get a repeating delay for the next reply.
        timer_->setSingleShot(true);
        timer_->disconnect();
        out_.clear();
        busy_ = false;
        Process();
    }
}

// Goes through pending_ even when the socket has room, so new bytes cannot overtake older ones
// that are still waiting.
void Connection::Write(const QByteArray& bytes) {
    if (closed_) {
        return;
    }
    pending_ += bytes;
    Flush();
}

// Sends until everything is out or the socket is full; what is left stays in pending_ for the next
// EPOLLOUT. MSG_NOSIGNAL turns a vanished peer into an error code where SIGPIPE would end the
// process.
void Connection::Flush() {
    qsizetype done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::send(fd_, pending_.constData() + done,
                                 static_cast<size_t>(pending_.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        OnGone("broken while sending");
        return;
    }
    pending_.remove(0, done);
    // wait for room in the socket only while something is left to send
    if (pending_.isEmpty() == watchingOut_) {
        // Reached when the watch and the need for it disagree: bytes left but not watching, or
        // watching with nothing left. An idle socket is nearly always writable, so with level
        // triggering a forgotten EPOLLOUT would wake the loop without pause.
        watchingOut_ = !pending_.isEmpty();
        reactor_.Modify(fd_, watchingOut_ ? (kReadEvents | EPOLLOUT) : kReadEvents);
    }
}

void Connection::Close(bool reset) {
    if (closed_) {
        return;
    }
    reactor_.Remove(fd_);
    net::Close(fd_, reset);  // a link that drops does not deliver what was still queued
    // Marks the descriptor as gone, so OnGone() does not close the number a second time, when it
    // might already belong to another socket.
    fd_ = -1;
    OnGone(reset ? "reset by the instrument" : "closed by the instrument");
}

void Connection::OnGone(const char* why) {
    if (closed_) {
        return;
    }
    // Set before anything else, so that calls arriving during the clean-up return at once and the
    // end is logged and reported once.
    closed_ = true;
    if (timer_ != nullptr) {
        timer_->stop();
    }
    if (fd_ >= 0) {
        reactor_.Remove(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    node_.Log(QStringLiteral("connection %1 from %2 %3").arg(id_).arg(peer_, QLatin1String(why)));
    node_.Forget(this);
    // Deleted later because callers such as Flush() and Process() are still on the stack and read
    // closed_ when this returns.
    deleteLater();
}

// ---------------------------------------------------------------------------------------------
// Listener

Listener::~Listener() {
    reactor_.Remove(fd_);
    ::close(fd_);
}

void Listener::OnEvents(std::uint32_t) {
    QString peer;
    int fd;
    // Takes all waiting connections in one go and ends at the first negative result.
    while ((fd = net::Accept(fd_, &peer)) >= 0) {
        node_.Accept(fd, peer);
    }
}

// ---------------------------------------------------------------------------------------------
// InstrumentNode

InstrumentNode::InstrumentNode(Fleet& fleet, Reactor& reactor, const InstrumentConfig& config,
                               const FleetOptions& options, const SimClock& clock,
                               Scheduler& scheduler, const Logger& logger)
    : fleet_(fleet),
      reactor_(reactor),
      options_(options),
      clock_(clock),
      scheduler_(scheduler),
      logger_(logger),
      address_(options.addressBase + static_cast<quint32>(config.index - 1)),
      tag_(QStringLiteral("#%1 %2").arg(config.index).arg(address_.toString())),
      seed_(Mix(options.seed, static_cast<quint64>(config.index))),
      model_(config, options.seed, clock, *this) {}

InstrumentNode::~InstrumentNode() {
    // The destructor of Connection does not call Forget(), so the list stays unchanged during this
    // loop. Entries already deleted are null, and deleting null does nothing.
    for (const QPointer<Connection>& c : connections_) {
        delete c.data();
    }
}

void InstrumentNode::Log(const QString& text) {
    logger_.Line(tag_ + QLatin1Char(' ') + text);
}

bool InstrumentNode::Open(std::unique_ptr<Listener>& listener, quint16 port, QString* error) {
    // A listener that is already open is kept, so Listen() can be repeated after any change of
    // state without interrupting it.
    if (listener) {
        return true;
    }
    QString reason;
    const int fd = net::Listen(address_.toIPv4Address(), port, &reason);
    if (fd < 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address_.toString())
                     .arg(port)
                     .arg(reason);
        return false;
    }
    listener = std::make_unique<Listener>(*this, reactor_, fd);
    reactor_.Add(fd, EPOLLIN, listener.get());
    return true;
}

bool InstrumentNode::Listen(QString* error) {
    // An outage closes both ports, so new clients are turned away by the system itself. This is
    // the wanted state and counts as success.
    if (refusing_) {
        standard_.reset();
        legacy_.reset();
        return true;
    }
    // old firmware answers on the legacy port only; current firmware on the standard port
    if (model_.OldFirmware()) {
        standard_.reset();
        return Open(legacy_, options_.legacyPort, error);
    }
    legacy_.reset();
    return Open(standard_, options_.port, error);
}

void InstrumentNode::UpdateListeners() {
    QString error;
    if (!Listen(&error)) {
        Log(error);
    }
}

void InstrumentNode::Accept(int fd, const QString& peer) {
    // Clients can still arrive between a drop or reboot being asked for and its turn in the event
    // loop; they are closed with a reset and get no Connection.
    if (refusing_ || goingDown_) {
        net::Close(fd, true);
        return;
    }
    connections_.emplace_back(new Connection(*this, reactor_, fd, peer, fleet_.NextConnectionId()));
}

void InstrumentNode::Forget(Connection* connection) {
    model_.RemoveClient(connection->Id());
    // Removes the entry from the list without deleting the object, which OnGone() does later. Null
    // entries are swept out on the way.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [connection](const QPointer<Connection>& c) {
                                          return c.isNull() || c.data() == connection;
                                      }),
                       connections_.end());
}

void InstrumentNode::CloseAll(bool reset) {
    // Works on a copy because each Close() ends in Forget(), which erases from connections_ and
    // would invalidate the loop's iterators. The weak pointers turn null if a connection is
    // deleted meanwhile.
    const std::vector<QPointer<Connection>> all = connections_;
    for (const QPointer<Connection>& c : all) {
        if (c) {
            c->Close(reset);
        }
    }
}

void InstrumentNode::RefuseFor(double seconds, const QString& why) {
    // Each call gets a new number, which outdates the timers of earlier ones. If a drop of 10 s is
    // followed after 5 s by a reboot of 30 s, the first timer finds a different number and leaves
    // the port closed.
    const int generation = ++refuseGeneration_;
    refusing_ = seconds > 0;
    UpdateListeners();
    // Zero or negative seconds mean no outage: listeners are opened again at once, and an earlier
    // outage ends here too.
    if (!refusing_) {
        return;
    }
    Log(QStringLiteral("%1: connections refused for %2 s").arg(why).arg(seconds));
    scheduler_.At(clock_.Now() + seconds, [this, generation, why] {
        if (generation != refuseGeneration_) {
            return;  // a later drop or reboot owns the outage now
        }
        refusing_ = false;
        UpdateListeners();
        Log(QStringLiteral("%1 over: accepting connections").arg(why));
    });
}

// Dropping and rebooting run from the event loop, never inside the command that asked for
// them, so that no connection is deleted while it is executing.
void InstrumentNode::DropClients(double forSeconds, bool reset) {
    // Set at once, though the drop itself waits for the event loop, so that Accept() refuses
    // newcomers in between. Giving this as the timer's context cancels the call if the node is
    // destroyed first.
    goingDown_ = true;
    QTimer::singleShot(0, this, [this, forSeconds, reset] {
        goingDown_ = false;
        Log(QStringLiteral("link drop%1").arg(reset ? QStringLiteral(" (reset)") : QString()));
        // the listener goes first, or a client could reconnect in between
        RefuseFor(forSeconds, QStringLiteral("link drop"));
        CloseAll(reset);
    });
}

void InstrumentNode::Reboot(double forSeconds, bool factory) {
    goingDown_ = true;
    QTimer::singleShot(0, this, [this, forSeconds, factory] {
        goingDown_ = false;
        Log(factory ? QStringLiteral("factory restart") : QStringLiteral("reboot"));
        RefuseFor(forSeconds, QStringLiteral("reboot"));
        CloseAll(false);
        // The model is restarted after its clients are gone, so they do not see the fresh state
        // over an old connection.
        model_.OnRebooted(factory);
        stalled_ = false;
        // Outdates the timer of a stall from before the reboot, which could otherwise end a new
        // stall too early.
        ++stallGeneration_;
    });
}

void InstrumentNode::StallFor(double seconds) {
    // A new stall replaces a running one, whether longer or shorter: only the timer with the
    // latest number may resume. Zero seconds resumes immediately.
    const int generation = ++stallGeneration_;
    if (seconds <= 0) {
        Resume();
        return;
    }
    stalled_ = true;
    Log(QStringLiteral("stalled for %1 s").arg(seconds));
    scheduler_.At(clock_.Now() + seconds, [this, generation] {
        if (generation == stallGeneration_) {
            Resume();
        }
    });
}

void InstrumentNode::Resume() {
    if (!stalled_) {
        return;
    }
    stalled_ = false;
    Log(QStringLiteral("answering again"));
    // from the event loop: the SIM: command that ended the stall may still be executing
    QTimer::singleShot(0, this, [this] {
        // Commands that arrived during the stall lie in the input buffers, and no new socket event
        // may come to announce them, so each connection is asked to go on. The copy is needed
        // because executing them can close connections.
        const std::vector<QPointer<Connection>> all = connections_;
        for (const QPointer<Connection>& c : all) {
            if (c) {
                c->Process();
            }
        }
    });
}

void InstrumentNode::FirmwareChanged() {
    Log(model_.OldFirmware()
            ? QStringLiteral("old firmware: legacy port %1 only").arg(options_.legacyPort)
            : QStringLiteral("current firmware: port %1").arg(options_.port));
    // Moves the listening port to the one for this firmware; connections already open are not
    // closed here.
    UpdateListeners();
}

void InstrumentNode::ApplyToFleet(const Action& action) {
    // after the current command, so that the fleet does not change under its feet
    QTimer::singleShot(0, &fleet_, [this, action] { fleet_.ApplyToAll(action); });
}

// ---------------------------------------------------------------------------------------------
// Fleet

Fleet::Fleet(const FleetOptions& options, const Scenario& scenario, const SimClock& clock,
             const Logger& logger)
    : options_(options), scenario_(scenario), clock_(clock), logger_(logger), scheduler_(clock) {}

Fleet::~Fleet() = default;

// Stops at the first port that cannot be opened and leaves the reason in error. Events are
// scheduled after all nodes exist, because an occurrence looks its node up in nodes_.
bool Fleet::Start(QString* error) {
    if (!reactor_.Ok()) {
        *error = QStringLiteral("cannot create the epoll set");
        return false;
    }
    nodes_.reserve(scenario_.instruments.size());
    for (const InstrumentConfig& config : scenario_.instruments) {
        nodes_.push_back(std::make_unique<InstrumentNode>(*this, reactor_, config, options_, clock_,
                                                          scheduler_, logger_));
        if (!nodes_.back()->Listen(error)) {
            return false;
        }
    }
    for (const ScenarioEvent& event : scenario_.events) {
        for (const auto& node : nodes_) {
            const int k = node->Model().Index();
            if (event.select.Contains(k, options_.seed, event.serial)) {
                ScheduleOccurrence(event, k, 0);
            }
        }
    }
    return true;
}

void Fleet::ScheduleOccurrence(const ScenarioEvent& event, int k, int occurrence) {
    // Counted from the event's own start, so jitter does not pile up. With at=10, every=5 and
    // until=20, occurrences 0, 1 and 2 fall on 10, 15 and 20; the next, at 25, is past the end and
    // stops the chain. A negative until means no end, and a count of 0 no limit.
    const double offset = event.at + event.every * occurrence;
    if (event.until >= 0 && offset > event.until) {
        return;
    }
    if (event.count > 0 && occurrence >= event.count) {
        return;
    }
    // Without a period the event happens once; otherwise it would repeat at the same moment for
    // ever.
    if (occurrence > 0 && event.every <= 0) {
        return;
    }
    const double jitter = event.jitter * Draw(options_.seed, event.serial, k, occurrence);
    const double when = clock_.StartTime() + offset + jitter;
    // Holds a reference to the event, so the scenario's event list must not change or move while
    // occurrences are outstanding.
    scheduler_.At(when, [this, &event, k, occurrence, when] {
        // Instrument numbers start at 1 and must follow the order of the nodes without gaps, or
        // the event would reach the wrong one.
        InstrumentNode& node = *nodes_[static_cast<std::size_t>(k - 1)];
        // The changed serial makes this a draw of its own, separate from the one for jitter. A
        // probability of 1 or more skips the draw.
        const bool happens = event.probability >= 1 || Draw(options_.seed, event.serial ^ 0xD1CEULL,
                                                            k, occurrence) < event.probability;
        if (happens) {
            node.Log(QStringLiteral("event %1 (scenario time %2 s)")
                         .arg(event.action.Describe())
                         .arg(when - clock_.StartTime(), 0, 'f', 1));
            const ActionResult result = node.Model().Apply(event.action);
            if (result.code != 0) {
                node.Log(QStringLiteral("event %1 failed: %2").arg(event.action.name, result.text));
            }
        }
        // The next one is scheduled even if this one did not happen or failed, so chance affects
        // single occurrences and not the series. One occurrence is outstanding at a time.
        ScheduleOccurrence(event, k, occurrence + 1);
    });
}

void Fleet::ApplyToAll(const Action& action) {
    for (const auto& node : nodes_) {
        const ActionResult result = node->Model().Apply(action);
        // A failure is logged under the instrument concerned and the others still get the action.
        if (result.code != 0) {
            node->Log(QStringLiteral("%1 failed: %2").arg(action.name, result.text));
        }
    }
}

// The program's instrument list file: one line per instrument, its ToRecord format.
bool Fleet::WriteListFile(const QString& path, QString* error) const {
    QDir().mkpath(QFileInfo(path).absolutePath());  // a fresh installation folder
    // Writes to a temporary file that replaces the target at commit(), so a failure on the way
    // leaves an existing list as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    for (const auto& node : nodes_) {
        const InstrumentConfig& c = node->Model().Config();
        // a comma would split the program's record: it becomes a blank
        auto clean = [](QString s) {
            // simplified() also turns line breaks into blanks, which would otherwise split the one
            // line per instrument: "Lab 1, rack 2" becomes "Lab 1 rack 2".
            return s.replace(QLatin1Char(','), QLatin1Char(' ')).simplified();
        };
        const QString line = QStringLiteral(
                                 "IP=%1,Addr=1,Name=%2,Last=Never,Location=%3,"
                                 "Version=,Serial=,Product=,Options=,LogPeriod=60\n")
                                 .arg(node->Address().toString(), clean(c.name), clean(c.location));
        file.write(line.toLocal8Bit());
    }
    // Errors of the single writes are not tested in the loop, because QSaveFile remembers them and
    // reports them here.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace sim
