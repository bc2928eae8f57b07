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
    explicit CTransactionMark(bool& mark) : mark_(mark) { mark_ = true; }
    ~CTransactionMark() { mark_ = false; }
    CTransactionMark(const CTransactionMark&) = delete;
    CTransactionMark& operator=(const CTransactionMark&) = delete;

private:
    bool& mark_;
};

QString InProgressText() {
    return SocketErrorText(socket_error::kInProgress).trimmed();
}

// A reply shown to the operator in an error text: one line, and not the whole of a long one.
QString Shown(const QByteArray& reply) {
    QByteArray shown = reply.left(120);
    while (shown.endsWith('\n') || shown.endsWith('\r')) {
        shown.chop(1);
    }
    return FromWire(shown);
}

}  // namespace

CInstrumentLink::CInstrumentLink(ALinkOwner& owner) : owner_(owner) {}

CInstrumentLink::~CInstrumentLink() {
    transport_.Disconnect();
}

QCoro::Task<bool> CInstrumentLink::Connect(QString host, quint16 port) {
    co_return co_await transport_.Connect(std::move(host), port);
}

bool CInstrumentLink::Disconnect() {
    return transport_.Disconnect();
}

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

QCoro::Task<CInstrumentLink::Exchanged> CInstrumentLink::Exchange(QByteArray text,
                                                                  bool expectsReply,
                                                                  qint64 blockLimit) {
    Exchanged exchanged;
    RawReply& reply = exchanged.raw;
    // Most transactions follow a whole reply: nothing to wait for, so no coroutine to start.
    bool inStep = true;
    if (transport_.StaleWaitNeeded()) {
        inStep = co_await transport_.DiscardStale();
    } else {
        transport_.DropStale();
    }
    if (!inStep) {
        reply.error = transport_.IsConnected()
                          ? QStringLiteral("stopped")
                          : QStringLiteral("connection lost while waiting for a late reply");
        co_return exchanged;
    }
    const bool sent = co_await transport_.Send(std::move(text));
    if (!sent) {
        NoteFailure(reply, false);
        co_return exchanged;
    }
    if (!expectsReply) {
        reply.ok = true;
        co_return exchanged;
    }
    transport_.SetBlockLimit(blockLimit);
    co_await transport_.Read(reply.reply);
    reply.ok = transport_.LastReadComplete();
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
    LinkReply reply;
    std::unique_ptr<CScpiCommand> command = CCommandCatalogue::Instance().CreateCommand(id);
    if (!command) {
        reply.error = QStringLiteral("command %1 cannot be sent").arg(id);
        co_return reply;
    }
    command->SetArgument(argument);
    reply.kind = command->ResponseKind();
    if (inTransaction_ || transport_.IsBusy()) {
        // One transaction at a time: this one fails without a byte written.
        reply.error = InProgressText();
        co_return reply;
    }
    const CTransactionMark mark(inTransaction_);
    command->BuildText();
    std::unique_ptr<CResponseReader> reader =
        command->ExpectsResponse() ? CResponseReader::Create(reply.kind, owner_) : nullptr;
    const qint64 kindLimit = CResponseReader::BlockLimit(reply.kind);
    const qint64 blockLimit = kindLimit > 0 ? kindLimit : transport_.LineLimit();
    const bool readsReply = reader != nullptr && reader->ReadsReply();
    const Exchanged exchanged = co_await Exchange(command->WireBytes(), readsReply, blockLimit);
    reply.timedOut = exchanged.raw.timedOut;
    reply.error = exchanged.raw.error;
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
        reply.value = std::move(*value);
    }
    const bool checked = check == ErrorCheck::Default ? checkErrors_ : check == ErrorCheck::On;
    if (checked) {
        const Check queue = co_await CheckErrorQueue();
        if (!queue.empty) {
            reply.error = queue.error;
            co_return reply;
        }
    }
    reply.ok = true;
    co_return reply;
}

QCoro::Task<CInstrumentLink::Check> CInstrumentLink::CheckErrorQueue() {
    Check check;
    const Exchanged exchanged =
        co_await Exchange(QByteArrayLiteral(":syst:err?\n"), true, CScpiSocket::kDefaultBlockLimit);
    const RawReply& reply = exchanged.raw;
    if (reply.ok && IsNoError(reply.reply)) {
        check.empty = true;
        co_return check;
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
    co_return check;
}

QCoro::Task<RawReply> CInstrumentLink::SendRaw(QByteArray text) {
    if (inTransaction_ || transport_.IsBusy()) {
        RawReply refused;
        refused.error = InProgressText();
        co_return refused;
    }
    const CTransactionMark mark(inTransaction_);
    const bool query = IsQuery(text);
    Exchanged exchanged =
        co_await Exchange(std::move(text), query, CScpiSocket::kDefaultBlockLimit);
    co_return std::move(exchanged.raw);
}

QCoro::Task<RawReply> CInstrumentLink::SendRaw(QString text) {
    co_return co_await SendRaw(ToWire(text));
}

}  // namespace scpi
