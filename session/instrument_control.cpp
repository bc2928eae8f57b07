// Taking, releasing and locking remote control, and who else uses the instrument.

#include "link/command_catalogue.h"
#include "monitoring/results_port.h"
#include "platform/ui_services.h"
#include "session/connections_reply.h"
#include "session/instrument.h"
#include "session/scpi_argument.h"

namespace command_id = scpi::command_id;

namespace session {

bool CInstrument::TakeControl() {
    if (!connected_) {
        return false;
    }
    const bool result = Exec(command_id::kTakeControl);
    if (result) {
        controlledByMe_ = true;
        TellControlHolders();
    }
    return result;
}

bool CInstrument::ReleaseControl() {
    if (!connected_) {
        return false;
    }
    const bool result = Exec(command_id::kReleaseControl);
    if (result) {
        controlledByMe_ = false;
        lockedByMe_ = false;
        TellControlHolders();
    }
    return result;
}

bool CInstrument::PollUsers() {
    QStringList fields;
    bool changed = false;
    bool fourFieldForm = false;
    int count = 0;
    QueryUsers(fields, changed, fourFieldForm, count);
    return changed;
}

bool CInstrument::QueryUsers(QStringList& fields, bool& changed, bool& fourFieldForm, int& count) {
    changed = false;
    if (!connected_) {
        return false;
    }
    const bool wasLocked = lockedByMe_;
    const bool wasControlled = controlledByMe_;
    const QString oldLockHolder = lockHolder_;
    const QString oldControlHolder = controlHolder_;
    lockHolder_.clear();
    controlHolder_.clear();
    users_.clear();

    const scpi::LinkReply answer = Transact(command_id::kGetConnections);
    bool result = answer.ok;
    const QString connections = answer.Text().value_or(QString());
    const ConnectionsReply reply =
        ParseConnectionsReply(connections, userName_, context_.clientIdentifier);
    fields = reply.fields;
    fourFieldForm = reply.fourFieldForm;
    count = reply.count;
    if (reply.fields.size() < 3 && connections.contains(QLatin1Char(','))) {
        result = false;
    }
    users_ = reply.users;
    lockHolder_ = reply.lockHolder;
    controlHolder_ = reply.controlHolder;
    otherLockUser_ = reply.lockUser;
    otherLockPc_ = reply.lockPc;
    otherControlUser_ = reply.controlUser;
    otherControlPc_ = reply.controlPc;
    if (reply.parsed && reply.fourFieldForm) {
        lockedByMe_ = reply.myLock;
        controlledByMe_ = reply.myControl;
    }
    // The holders were emptied above whatever the reply, so a change is judged on every path.
    changed = lockedByMe_ != wasLocked || controlledByMe_ != wasControlled ||
              lockHolder_ != oldLockHolder || controlHolder_ != oldControlHolder;
    if (result && reply.parsed) {
        TellControlHolders();
    }
    return result;
}

bool CInstrument::GetHolders(QString& lockHolder, QString& controlHolder) const {
    lockHolder = lockHolder_;
    controlHolder = controlHolder_;
    return !lockHolder_.isEmpty() || !controlHolder_.isEmpty();
}

bool CInstrument::AskBeforeTakingControl() {
    QString lockHolder;
    QString controlHolder;
    if (controlledByMe_ || lockedByMe_ || !GetHolders(lockHolder, controlHolder)) {
        return true;
    }
    platform::AUiServices& ui = platform::Ui();
    if (!lockHolder.isEmpty()) {
        ui.MessageBox(
            lockHolder + QStringLiteral(" has locked the instrument.\nNo changes are allowed"),
            QStringLiteral("Warning"), platform::MessageIcon::Warning,
            platform::MessageButtons::Ok);
        return false;
    }
    const platform::MessageAnswer answer = ui.MessageBox(
        controlHolder +
            QStringLiteral(" is currently using the instrument.\nDo you want to take control?"),
        QStringLiteral("Warning"), platform::MessageIcon::Warning, platform::MessageButtons::YesNo);
    return answer == platform::MessageAnswer::Yes;
}

bool CInstrument::EnsureControl() {
    if (!AskBeforeTakingControl()) {
        return false;
    }
    return TakeControl();
}

bool CInstrument::SetReason(const QString& text) {
    if (!connected_) {
        return false;
    }
    reason_ = text;
    return Exec(command_id::kSetReason, QuotedArgument(text));
}

bool CInstrument::Lock() {
    if (!connected_) {
        return false;
    }
    if (!AskBeforeTakingControl()) {
        return false;
    }
    const bool result = Exec(command_id::kLockInstrument);
    if (result) {
        lockedByMe_ = true;
        TellControlHolders();
    }
    return result;
}

void CInstrument::TellControlHolders() {
    monitoring::ControlHolders holders;
    if (lockedByMe_) {
        holders.lockUser = userName_;
        holders.lockPc = context_.clientIdentifier;
        holders.lockReason = reason_;
    } else {
        holders.lockUser = otherLockUser_;
        holders.lockPc = otherLockPc_;
    }
    if (controlledByMe_ && !lockedByMe_) {
        holders.controlUser = userName_;
        holders.controlPc = context_.clientIdentifier;
    } else if (!controlledByMe_) {
        holders.controlUser = otherControlUser_;
        holders.controlPc = otherControlPc_;
    }
    monitoring::ResultsPortGuard(context_.results).ControlSeen(name_, holders);
}

}  // namespace session
