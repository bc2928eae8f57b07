#include "link/instrument_link.h"

#include <QMutexLocker>

#include "link/command_catalogue.h"
#include "link/reply_parsing.h"
#include "link/response_reader.h"
#include "link/scpi_command.h"

namespace scpi {

CInstrumentLink::CInstrumentLink(ALinkOwner& owner) : owner_(owner) {}

CInstrumentLink::~CInstrumentLink() {
    transport_.Disconnect();
}

bool CInstrumentLink::Connect(const QString& host, quint16 port) {
    return transport_.Connect(host, port);
}

bool CInstrumentLink::Disconnect() {
    return transport_.Disconnect();
}

quint32 CInstrumentLink::Read(QByteArray& sink) {
    return transport_.Read(sink);
}

void CInstrumentLink::SetCheckErrors(bool check) {
    QMutexLocker locker(&lock_);
    checkErrors_ = check;
}

void CInstrumentLink::SetHeaderMode(int mode) {
    QMutexLocker locker(&lock_);
    transport_.SetHeaderMode(mode);
}

bool CInstrumentLink::Execute(int id, const QString& argument) {
    return Transact(id, argument).ok;
}

LinkReply CInstrumentLink::Transact(int id, const QString& argument) {
    LinkReply reply;
    std::unique_ptr<CScpiCommand> command = CCommandCatalogue::Instance().CreateCommand(id);
    if (!command) {
        return reply;
    }
    command->SetArgument(argument);
    reply.kind = command->ResponseKind();

    QMutexLocker locker(&lock_);
    command->BuildText();
    transport_.DiscardStale();
    bool result = transport_.Send(command->WireBytes());
    if (result && command->ExpectsResponse()) {
        if (auto reader = CResponseReader::Create(reply.kind, *this, owner_)) {
            const qint64 blockLimit = CResponseReader::BlockLimit(reply.kind);
            transport_.SetBlockLimit(blockLimit > 0 ? blockLimit : transport_.LineLimit());
            std::optional<ReplyValue> value = reader->Process();
            result = value.has_value();
            if (value) {
                reply.value = std::move(*value);
            }
        }
    }
    if (result && checkErrors_) {
        result = ErrorQueueIsEmpty();
    }
    reply.ok = result;
    return reply;
}

bool CInstrumentLink::ErrorQueueIsEmpty() {
    QByteArray reply;
    const bool empty = SendRaw(QByteArrayLiteral(":syst:err?\n"), reply) && scpi::IsNoError(reply);
    if (!empty && transport_.Health() != nullptr) {
        transport_.Health()->ErrorCheckFailed();
    }
    return empty;
}

bool CInstrumentLink::SendRaw(const QByteArray& text, QByteArray& reply) {
    QMutexLocker locker(&lock_);
    transport_.DiscardStale();
    if (!transport_.Send(text)) {
        return false;
    }
    if (!scpi::IsQuery(text)) {
        return true;
    }
    QByteArray received;
    received.reserve(1024);
    transport_.SetBlockLimit(CScpiSocket::kDefaultBlockLimit);
    transport_.Read(received);
    // What arrived is handed over even when the reply did not end, so the caller can show it.
    reply = received;
    return transport_.LastReadComplete();
}

bool CInstrumentLink::SendRaw(const QString& text, QString& reply) {
    QByteArray bytes;
    const bool ok = SendRaw(scpi::ToWire(text), bytes);
    reply = scpi::FromWire(bytes);
    return ok;
}

}  // namespace scpi
