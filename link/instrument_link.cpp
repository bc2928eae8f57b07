/*
 * Runs commands over one socket and turns what comes back into LinkReply or RawReply values.
 * Transact, TransactBatch and SendRaw refuse while the link is busy and otherwise hold
 * inTransaction_ until they end. Single transactions go through Exchange, which clears leftovers,
 * sends and reads; a batch sends all its text in one write and then reads the replies in turn.
 * Replies are matched to commands by their order alone, so after a failure the code must account
 * for replies still to come before the next send.
 */
#include "link/instrument_link.h"

#include "link/command_catalogue.h"
#include "link/reply_parsing.h"
#include "link/response_reader.h"
#include "link/scpi_command.h"
#include "link/socket_error.h"

namespace scpi {

namespace {

// Marks the link busy for as long as one transaction runs, through every suspension.
class CTransactionMark {
public:
    // The destructor clears the flag on every way out of the coroutine, early co_return included.
    // A copy would clear it while the first mark still stands, hence no copying.
    explicit CTransactionMark(bool& mark) : mark_(mark) { mark_ = true; }
    ~CTransactionMark() { mark_ = false; }
    CTransactionMark(const CTransactionMark&) = delete;
    CTransactionMark& operator=(const CTransactionMark&) = delete;

private:
    bool& mark_;
};

constexpr const char* kErrorQuery = ":syst:err?\n";

// Whether an error-queue reply is an entry of the queue (a code, then its text in quotes): a
// reply of any other form belongs to another command, so the replies are out of step.
bool IsErrorQueueEntry(const QByteArray& reply) {
    // Accepts an optional sign, at least one digit, a comma, any spaces and a quote:
    // -113,"Undefined header" passes, 12 and an empty reply do not. Each step tests the position
    // against the size before it reads a byte.
    qsizetype at = 0;
    if (at < reply.size() && (reply.at(at) == '+' || reply.at(at) == '-')) {
        ++at;
    }
    const qsizetype digits = at;
    while (at < reply.size() && reply.at(at) >= '0' && reply.at(at) <= '9') {
        ++at;
    }
    // When no digit was found, at still equals digits, so a lone sign before the comma is turned
    // down too.
    if (at == digits || at >= reply.size() || reply.at(at) != ',') {
        return false;
    }
    ++at;
    while (at < reply.size() && reply.at(at) == ' ') {
        ++at;
    }
    return at < reply.size() && reply.at(at) == '"';
}

QString InProgressText() {
    return SocketErrorText(socket_error::kInProgress).trimmed();
}

// A reply shown to the operator in an error text: one line, and not the whole of a long one.
QString Shown(const QByteArray& reply) {
    // The cut comes first, so a reply of more than 120 bytes loses its tail, and line ends are
    // stripped only from what is left.
    QByteArray shown = reply.left(120);
    while (shown.endsWith('\n') || shown.endsWith('\r')) {
        shown.chop(1);
    }
    return FromWire(shown);
}

}  // namespace

// The owner is held by reference and handed to the response readers, so it must outlive the link.
CInstrumentLink::CInstrumentLink(ALinkOwner& owner) : owner_(owner) {}

CInstrumentLink::~CInstrumentLink() {
    transport_.Disconnect();
}

// The host is taken by value because the coroutine may be suspended after the caller's own string
// is gone.
QCoro::Task<bool> CInstrumentLink::Connect(QString host, quint16 port) {
    co_return co_await transport_.Connect(std::move(host), port);
}

bool CInstrumentLink::Disconnect() {
    return transport_.Disconnect();
}

// Reads the transport's record of its last operation, so it must be called before another send or
// read replaces that record.
void CInstrumentLink::NoteFailure(RawReply& reply, bool sent) const {
    using End = CScpiSocket::ReadEnd;
    if (!sent) {
        reply.error = transport_.IsConnected()
                          ? QStringLiteral("send failed: ") +
                                SocketErrorText(transport_.LastError()).trimmed()
                          : QStringLiteral("not connected");
        return;
    }
    switch (transport_.LastReadEnd()) {
        case End::Complete:
            break;
        case End::TimedOut:
            // A plain time-out sets only the flag and leaves the error text empty, so callers must
            // look at timedOut as well as error.
            reply.timedOut = true;
            break;
        case End::TooSlow:
            reply.timedOut = true;
            reply.error = QStringLiteral("reply too slow");
            break;
        case End::TooLong:
            reply.error = QStringLiteral("reply too long");
            break;
        case End::Closed:
            reply.error = QStringLiteral("connection closed before the reply ended");
            break;
        case End::Cancelled:
            reply.error = QStringLiteral("stopped by the operator");
            break;
        case End::Stopped:
            reply.error = QStringLiteral("stopped");
            break;
        case End::Busy:
            reply.error = InProgressText();
            break;
        case End::Failed:
            reply.error = QStringLiteral("read failed: ") + transport_.LastErrorText().trimmed();
            break;
    }
}

// An empty text means success; any other text is the reason why nothing may be sent now.
QCoro::Task<QString> CInstrumentLink::EnsureInStep() {
    // Most transactions follow a whole reply: nothing to wait for, so no coroutine to start.
    bool inStep = true;
    if (transport_.StaleWaitNeeded()) {
        inStep = co_await transport_.DiscardStale();
    } else {
        transport_.DropStale();
    }
    if (inStep) {
        co_return QString();
    }
    // The wait for late replies failed. If the connection still stands, the wait was ended;
    // otherwise the link was lost.
    co_return transport_.IsConnected()
        ? QStringLiteral("stopped")
        : QStringLiteral("connection lost while waiting for a late reply");
}

QCoro::Task<CInstrumentLink::Exchanged> CInstrumentLink::Exchange(QByteArray text,
                                                                  bool expectsReply,
                                                                  qint64 blockLimit,
                                                                  ReplyFraming framing) {
    Exchanged exchanged;
    RawReply& reply = exchanged.raw;
    if (transport_.StaleWaitNeeded()) {
        reply.error = co_await EnsureInStep();
        if (!reply.error.isEmpty()) {
            co_return exchanged;
        }
    } else {
        transport_.DropStale();
    }
    const bool sent = co_await transport_.Send(std::move(text));
    if (!sent) {
        NoteFailure(reply, false);
        co_return exchanged;
    }
    if (!expectsReply) {
        // Without a reply, ok says only that the bytes were sent. Whether the instrument accepted
        // the command shows in the error-queue check.
        reply.ok = true;
        co_return exchanged;
    }
    // The limit is a setting of the transport that outlasts a read, so it is set before each one.
    transport_.SetBlockLimit(blockLimit);
    co_await transport_.Read(reply.reply, framing);
    reply.ok = transport_.LastReadComplete();
    // Kept apart from ok: TransactMarked passes it to the reader and uses it to word a reply that
    // could not be parsed.
    exchanged.blockCut = transport_.LastReadCancelled() || transport_.LastReadIncompleteBlock();
    if (!reply.ok) {
        NoteFailure(reply, true);
    }
    co_return exchanged;
}

QCoro::Task<bool> CInstrumentLink::Execute(int id, QString argument) {
    const LinkReply reply = co_await Transact(id, std::move(argument));
    co_return reply.ok;
}

QCoro::Task<LinkReply> CInstrumentLink::Transact(int id, QString argument, ErrorCheck check) {
    // inTransaction_ also covers the stretches between the waits of a transaction; the transport's
    // own state covers a wait begun outside one.
    if (inTransaction_ || transport_.IsBusy()) {
        // One transaction at a time: this one fails without a byte written.
        LinkReply refused;
        const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
        // The command is made only to test the id and is dropped at once. An id that can never be
        // sent is reported as such even while the link is busy.
        if (!catalogue.CreateCommand(id)) {
            refused.error = QStringLiteral("command %1 cannot be sent").arg(id);
        } else {
            catalogue.ResponseKind(id, refused.kind);
            refused.error = InProgressText();
        }
        co_return refused;
    }
    // Nothing suspends between the busy test and this mark, so no other call on the owning thread
    // can slip in between.
    const CTransactionMark mark(inTransaction_);
    LinkReply reply = co_await TransactMarked(id, std::move(argument), check);
    co_return reply;
}

// Expects inTransaction_ to be set already. TransactBatch calls this for its one-at-a-time path,
// where Transact would refuse because of the batch's own mark.
QCoro::Task<LinkReply> CInstrumentLink::TransactMarked(int id, QString argument, ErrorCheck check) {
    LinkReply reply;
    std::unique_ptr<CScpiCommand> command = CCommandCatalogue::Instance().CreateCommand(id);
    if (!command) {
        reply.error = QStringLiteral("command %1 cannot be sent").arg(id);
        co_return reply;
    }
    command->SetArgument(argument);
    reply.kind = command->ResponseKind();
    command->BuildText();
    std::unique_ptr<CResponseReader> reader =
        command->ExpectsResponse() ? CResponseReader::Create(reply.kind, owner_) : nullptr;
    const qint64 kindLimit = CResponseReader::BlockLimit(reply.kind);
    // A kind without a block limit of its own, reported as 0, falls back to the transport's line
    // limit.
    const qint64 blockLimit = kindLimit > 0 ? kindLimit : transport_.LineLimit();
    // A reader may exist that reads nothing. Exchange then only sends, and Process below still
    // runs, on an empty reply, to supply the value.
    const bool readsReply = reader != nullptr && reader->ReadsReply();
    const Exchanged exchanged = co_await Exchange(command->WireBytes(), readsReply, blockLimit,
                                                  CResponseReader::Framing(reply.kind));
    reply.timedOut = exchanged.raw.timedOut;
    reply.error = exchanged.raw.error;
    // Stops before the error-queue query, whose answer could otherwise be confused with a late
    // reply to this command.
    if (!exchanged.raw.ok) {
        co_return reply;
    }
    if (reader) {
        std::optional<ReplyValue> value =
            reader->Process(ReadReply{exchanged.raw.reply, true, exchanged.blockCut});
        if (!value) {
            reply.error = exchanged.blockCut
                              ? QStringLiteral("block cut short")
                              : QStringLiteral("unexpected reply: ") + Shown(exchanged.raw.reply);
            co_return reply;
        }
        // The value stays even if the check below fails, so ok, and not a value being there, marks
        // success.
        reply.value = std::move(*value);
    }
    if (Checked(check)) {
        const Check queue = co_await CheckErrorQueue();
        if (!queue.empty) {
            // Only the text is taken over: timedOut keeps describing the command's own reply.
            reply.error = queue.error;
            co_return reply;
        }
    }
    reply.ok = true;
    co_return reply;
}

// One query takes one entry from the queue; entries behind it stay there and turn up at later
// checks.
QCoro::Task<CInstrumentLink::Check> CInstrumentLink::CheckErrorQueue() {
    const Exchanged exchanged =
        co_await Exchange(QByteArray(kErrorQuery), true, CScpiSocket::kDefaultBlockLimit,
                          CResponseReader::ErrorQueueFraming());
    co_return JudgeCheck(exchanged.raw);
}

// Shared by single transactions and batches. Only a whole reply that says "no error" counts as
// empty, so a failed read of the queue also fails the command before it.
CInstrumentLink::Check CInstrumentLink::JudgeCheck(const RawReply& reply) const {
    Check check;
    if (reply.ok && IsNoError(reply.reply)) {
        check.empty = true;
        return check;
    }
    if (transport_.Health() != nullptr) {
        transport_.Health()->ErrorCheckFailed();
    }
    if (reply.ok) {
        check.error = QStringLiteral("error queue: ") + Shown(reply.reply);
    } else if (reply.timedOut) {
        // Said apart from the command's own time-out: the command did get its reply.
        check.timedOut = true;
        check.error = QStringLiteral("error queue check timed out");
    } else {
        check.error = QStringLiteral("error queue check failed: ") + reply.error;
    }
    return check;
}

// Unlike Exchange, drops nothing before reading, since replies to later commands of the batch may
// already have arrived.
QCoro::Task<> CInstrumentLink::ReadNext(RawReply& raw, ReplyFraming framing) {
    transport_.SetBlockLimit(transport_.LineLimit());
    co_await transport_.Read(raw.reply, framing);
    raw.ok = transport_.LastReadComplete();
    if (!raw.ok) {
        NoteFailure(raw, true);
    }
}

QCoro::Task<> CInstrumentLink::TransactBatch(std::span<const Request> requests,
                                             std::span<LinkReply> replies) {
    // The shorter span decides; requests beyond it are not sent.
    const qsizetype count = static_cast<qsizetype>(qMin(requests.size(), replies.size()));
    if (count == 0) {
        co_return;
    }
    if (inTransaction_ || transport_.IsBusy()) {
        for (qsizetype i = 0; i < count; ++i) {
            replies[i] = LinkReply{};
            replies[i].error = InProgressText();
        }
        co_return;
    }
    const CTransactionMark mark(inTransaction_);
    const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
    // Only replies that end where their bytes say can follow each other on the wire.
    bool together = true;
    for (qsizetype i = 0; i < count && together; ++i) {
        int kind = 0;
        const int id = requests[i].id;
        // ResponseKind turns down unknown ids and those without a reply. 108 and 121 have a kind
        // but no command, so they are excluded by id; otherwise CreateCommand would return null to
        // the loop that builds the text below.
        together = catalogue.ResponseKind(id, kind) && id != command_id::kQueryControl &&
                   id != command_id::kRequestSSum && kind != reply_kind::kControl &&
                   CResponseReader::BlockLimit(kind) == 0 &&
                   CResponseReader::Framing(kind).end != ReplyEnd::Chunk;
    }
    if (!together) {
        for (qsizetype i = 0; i < count; ++i) {
            replies[i] =
                co_await TransactMarked(requests[i].id, requests[i].argument, requests[i].check);
        }
        co_return;
    }
    // With checks on, two requests become command, error query, command, error query in a single
    // buffer.
    QByteArray wire;
    for (qsizetype i = 0; i < count; ++i) {
        const Request& request = requests[i];
        std::unique_ptr<CScpiCommand> command = catalogue.CreateCommand(request.id);
        command->SetArgument(request.argument);
        command->BuildText();
        wire += command->WireBytes();
        replies[i] = LinkReply{};
        replies[i].kind = command->ResponseKind();
        if (Checked(request.check)) {
            wire += kErrorQuery;
        }
    }
    // Must come before the send: afterwards a stale reply could not be told from a new one.
    QString failure = co_await EnsureInStep();
    bool sent = failure.isEmpty();
    if (sent) {
        sent = co_await transport_.Send(std::move(wire));
        if (!sent) {
            RawReply unsent;
            NoteFailure(unsent, false);
            failure = unsent.error;
        }
    }
    if (!sent) {
        for (qsizetype i = 0; i < count; ++i) {
            replies[i].error = failure;
        }
        co_return;
    }
    // Replies still to come for what was sent.
    int owed = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // A checked command brings two replies. Three requests with only the middle one unchecked
        // owe 2 + 1 + 2 = 5.
        owed += Checked(requests[i].check) ? 2 : 1;
    }
    bool inStep = true;
    for (qsizetype i = 0; i < count; ++i) {
        LinkReply& reply = replies[i];
        if (!inStep) {
            reply.error = QStringLiteral("reply not read: an earlier reply of the batch failed");
            continue;
        }
        RawReply raw;
        co_await ReadNext(raw, CResponseReader::Framing(reply.kind));
        // Counted down even when the read failed, so owed holds only replies not yet asked for: of
        // 5, a failed first read leaves 4.
        --owed;
        reply.timedOut = raw.timedOut;
        reply.error = raw.error;
        if (!raw.ok) {
            inStep = false;
            continue;
        }
        const std::unique_ptr<CResponseReader> reader = CResponseReader::Create(reply.kind, owner_);
        // The flags can be fixed because only whole replies get here and kinds with a block limit
        // took the other path.
        std::optional<ReplyValue> value = reader->Process(ReadReply{raw.reply, true, false});
        if (!value) {
            // Perhaps the reply of another command: the rest cannot be matched.
            reply.error = QStringLiteral("unexpected reply: ") + Shown(raw.reply);
            inStep = false;
            continue;
        }
        reply.value = std::move(*value);
        if (Checked(requests[i].check)) {
            RawReply queue;
            co_await ReadNext(queue, CResponseReader::ErrorQueueFraming());
            --owed;
            const Check check = JudgeCheck(queue);
            if (!check.empty) {
                reply.error = check.error;
                // A proper entry such as -222,"Data out of range" fails this command alone, and
                // the batch reads on. A failed read or a reply of another form ends the matching.
                inStep = queue.ok && IsErrorQueueEntry(queue.reply);
                continue;
            }
        }
        reply.ok = true;
    }
    if (!inStep) {
        // Tells the transport how many replies to expect and discard before the next transaction.
        // If the first of two checked commands gets an unexpected reply, that is 4 - 1 = 3, its
        // own queue reply included.
        transport_.OweReplies(owed);
    }
}

QCoro::Task<RawReply> CInstrumentLink::SendRaw(QByteArray text) {
    if (inTransaction_ || transport_.IsBusy()) {
        RawReply refused;
        refused.error = InProgressText();
        co_return refused;
    }
    const CTransactionMark mark(inTransaction_);
    // Must be decided before the text is moved into Exchange on the next statement.
    const bool query = IsQuery(text);
    Exchanged exchanged =
        co_await Exchange(std::move(text), query, CScpiSocket::kDefaultBlockLimit, ReplyFraming{});
    co_return std::move(exchanged.raw);
}

QCoro::Task<RawReply> CInstrumentLink::SendRaw(QString text) {
    co_return co_await SendRaw(ToWire(text));
}

}  // namespace scpi
