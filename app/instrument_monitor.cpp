/*
 * Presents one session instrument through a narrower set of calls; most methods just forward to
 * instrument_. Commands go out through Execute, and reply texts are read with ReplyText and
 * emptied with ClearReplyText, both selected by an MrsReply. Notification settings travel as one
 * struct, copied field by field in each direction.
 */
#include "app/instrument_monitor.h"

#include "session/instrument.h"

namespace {

// Pairs each reply with the field its text is stored in. ReplyText holds the matching list of
// getters, so a new MrsReply value needs a case in both.
ReplyField FieldOf(MrsReply reply) {
    switch (reply) {
        case MrsReply::SignalStandard:
            return ReplyField::SignalStandard;
        case MrsReply::Catalog:
            return ReplyField::MrsCatalogText;
        case MrsReply::Definitions:
            return ReplyField::MrsDefinitionsText;
        case MrsReply::Type:
            return ReplyField::MrsTypeText;
        case MrsReply::Range:
            return ReplyField::MrsRangeText;
        case MrsReply::Data:
            return ReplyField::MrsDataText;
    }
    // A value without a case is treated as Data here, whereas ReplyText answers it with an empty
    // text.
    return ReplyField::MrsDataText;
}

}  // namespace

QString CInstrumentMonitor::Name() const {
    return instrument_.Name();
}

QString CInstrumentMonitor::Location() const {
    return instrument_.Location();
}

bool CInstrumentMonitor::Connected() const {
    return instrument_.Connected();
}

// Asks only whether a link object exists; Connected is a separate question to the instrument.
bool CInstrumentMonitor::HasCommandChannel() const {
    return instrument_.Link() != nullptr;
}

bool CInstrumentMonitor::Execute(int commandId, const QString& argument) {
    return instrument_.ExecuteCommand(commandId, argument);
}

QString CInstrumentMonitor::ReplyText(MrsReply reply) const {
    switch (reply) {
        case MrsReply::SignalStandard:
            return instrument_.SignalStandard();
        case MrsReply::Catalog:
            return instrument_.MrsCatalogText();
        case MrsReply::Definitions:
            return instrument_.MrsDefinitionsText();
        case MrsReply::Type:
            return instrument_.MrsTypeText();
        case MrsReply::Range:
            return instrument_.MrsRangeText();
        case MrsReply::Data:
            return instrument_.MrsDataText();
    }
    return {};
}

// Clears by storing an empty text: for Range, FieldOf gives MrsRangeText, the counterpart of the
// getter ReplyText uses for the same value.
void CInstrumentMonitor::ClearReplyText(MrsReply reply) {
    instrument_.StoreText(FieldOf(reply), QString());
}

bool CInstrumentMonitor::TestRunning() const {
    return instrument_.TestRunning();
}

QString CInstrumentMonitor::MrsLastRecord() const {
    return instrument_.MrsLastRecord();
}

void CInstrumentMonitor::SetMrsLastRecord(const QString& value) {
    instrument_.SetMrsLastRecord(value);
}

bool CInstrumentMonitor::MrsRunOpen() const {
    return instrument_.MrsRunOpen();
}

void CInstrumentMonitor::SetMrsRunOpen(bool open) {
    instrument_.SetMrsRunOpen(open);
}

// Returns a copy, so changes to it reach the instrument only through SetNotifySettings.
SessionNotifySettings CInstrumentMonitor::NotifySettings() const {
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

// Writes all eight values, so a caller changing one should start from NotifySettings(), or the
// others are overwritten with whatever the struct holds.
void CInstrumentMonitor::SetNotifySettings(const SessionNotifySettings& s) {
    instrument_.SetNotifyMode(s.mode);
    instrument_.SetNotifyTypes(s.types);
    instrument_.SetNotifyEmailAddress(s.email);
    instrument_.SetNotifyPagerAddress(s.pager);
    instrument_.SetConnLossTypes(s.connLossTypes);
    instrument_.SetConnLossEmailAddress(s.connLossEmail);
    instrument_.SetConnLossPagerAddress(s.connLossPager);
    instrument_.SetConnLossHoldOff(s.connLossHoldOff);
}
