/*
 * Lets measurement code work on a session::CInstrument through the AMonitoredInstrument interface.
 * Calls go straight to the instrument held by reference, which must outlive the adapter; the
 * adapter keeps no state of its own. Queries are coroutines that send commands through the
 * instrument and turn each reply into an optional text.
 */
#include "app/monitored_instrument_adapter.h"

#include <vector>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "session/instrument.h"

using monitoring::SessionNotifySettings;

namespace app {

QString CMonitoredInstrumentAdapter::Name() const {
    return instrument_.Name();
}

QString CMonitoredInstrumentAdapter::Location() const {
    return instrument_.Location();
}

bool CMonitoredInstrumentAdapter::Connected() const {
    return instrument_.Connected();
}

bool CMonitoredInstrumentAdapter::HasCommandChannel() const {
    return instrument_.Link() != nullptr;
}

namespace {

// Shared by Query and QueryAll, so a command's reply is judged the same way alone or in a batch.
std::optional<QString> QueryText(int commandId, const scpi::LinkReply& reply) {
    // The standard only qualifies the type queries: a reply that parsed counts even when the
    // error check after it failed.
    if (commandId == scpi::command_id::kSignalStandard) {
        return reply.Text();
    }
    return reply.TextIfOk();
}

}  // namespace

QCoro::Task<std::optional<QString>> CMonitoredInstrumentAdapter::Query(int commandId,
                                                                       QString argument) {
    // The argument came in by value, so it lives in the coroutine frame while the task is
    // suspended here; a reference could dangle.
    const scpi::LinkReply reply = co_await instrument_.Transact(commandId, argument);
    co_return QueryText(commandId, reply);
}

QCoro::Task<> CMonitoredInstrumentAdapter::QueryAll(std::span<BatchQuery> queries) {
    // requests and replies live in this coroutine's frame for as long as the batch runs. The span
    // only refers to the caller's queries, so those must stay alive and in place until the task
    // ends.
    std::vector<scpi::CInstrumentLink::Request> requests;
    requests.reserve(queries.size());
    for (const BatchQuery& query : queries) {
        requests.push_back({query.commandId, query.argument});
    }
    // One default reply per request: with three queries, replies[2] answers queries[2], and the
    // loop below relies on this pairing.
    std::vector<scpi::LinkReply> replies(queries.size());
    co_await instrument_.TransactBatch(requests, replies);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        queries[i].reply = QueryText(queries[i].commandId, replies[i]);
    }
}

bool CMonitoredInstrumentAdapter::TestRunning() const {
    return instrument_.TestRunning();
}

QString CMonitoredInstrumentAdapter::MrsLastRecord() const {
    return instrument_.MrsLastRecord();
}

void CMonitoredInstrumentAdapter::SetMrsLastRecord(const QString& value) {
    instrument_.SetMrsLastRecord(value);
}

bool CMonitoredInstrumentAdapter::MrsRunOpen() const {
    return instrument_.MrsRunOpen();
}

void CMonitoredInstrumentAdapter::SetMrsRunOpen(bool open) {
    instrument_.SetMrsRunOpen(open);
}

SessionNotifySettings CMonitoredInstrumentAdapter::NotifySettings() const {
    // A new field of SessionNotifySettings has to be added here and in SetNotifySettings, or it is
    // lost on the round trip.
    SessionNotifySettings s;
    s.mode = instrument_.NotifyMode();
    s.types = instrument_.NotifyTypes();
    s.email = instrument_.NotifyEmailAddress();
    s.pager = instrument_.NotifyPagerAddress();
    s.connLossTypes = instrument_.ConnLossTypes();
    s.connLossEmail = instrument_.ConnLossEmailAddress();
    s.connLossPager = instrument_.ConnLossPagerAddress();
    s.connLossHoldOff = instrument_.ConnLossHoldOff();
    return s;
}

void CMonitoredInstrumentAdapter::SetNotifySettings(const SessionNotifySettings& s) {
    instrument_.SetNotifyMode(s.mode);
    instrument_.SetNotifyTypes(s.types);
    instrument_.SetNotifyEmailAddress(s.email);
    instrument_.SetNotifyPagerAddress(s.pager);
    instrument_.SetConnLossTypes(s.connLossTypes);
    instrument_.SetConnLossEmailAddress(s.connLossEmail);
    instrument_.SetConnLossPagerAddress(s.connLossPager);
    instrument_.SetConnLossHoldOff(s.connLossHoldOff);
}

}  // namespace app
