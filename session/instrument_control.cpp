// Taking, releasing and locking remote control, and who else uses the instrument.

#include "link/command_catalogue.h"
#include "monitoring/results_port.h"
#include "platform/ui_services.h"
#include "session/connections_reply.h"
#include "session/instrument.h"
#include "session/scpi_argument.h"

namespace command_id = scpi::command_id;

namespace session {

// The flag changes and the results port hears of it only after the instrument accepted the
// command, so a failed one leaves the recorded holder as it was.
QCoro::Task<bool> CInstrument::TakeControl() {
    if (!connected_) {
        co_return false;
    }
    const bool result = co_await Exec(command_id::kTakeControl);
    if (result) {
        controlledByMe_ = true;
        TellControlHolders();
    }
    co_return result;
}

// Giving up control also ends this session's lock in the record; with lockedByMe_ left set,
// TellControlHolders would go on naming this user as the lock holder.
QCoro::Task<bool> CInstrument::ReleaseControl() {
    if (!connected_) {
        co_return false;
    }
    const bool result = co_await Exec(command_id::kReleaseControl);
    if (result) {
        controlledByMe_ = false;
        lockedByMe_ = false;
        TellControlHolders();
    }
    co_return result;
}

QCoro::Task<bool> CInstrument::PollUsers() {
    const UsersReply users = co_await QueryUsers();
    co_return users.changed;
}

QCoro::Task<UsersReply> CInstrument::QueryUsers() {
    if (!connected_) {
        co_return UsersReply{};
    }
    // The snapshot must come before the clearing, or every known holder would look like a change.
    // While the query waits, GetHolders finds nobody.
    const UsersSnapshot before = UsersNow();
    lockHolder_.clear();
    controlHolder_.clear();
    users_.clear();
    const scpi::LinkReply answer = co_await Transact(command_id::kGetConnections);
    co_return KeepUsers(before, answer);
}

CInstrument::UsersSnapshot CInstrument::UsersNow() const {
    return UsersSnapshot{lockedByMe_, controlledByMe_, lockHolder_, controlHolder_};
}

// Stores one connections reply, for QueryUsers and for the batched status tick alike. An answer
// without text is parsed as an empty string, and the holders are replaced even when the answer
// failed.
UsersReply CInstrument::KeepUsers(const UsersSnapshot& before, const scpi::LinkReply& answer) {
    UsersReply users;
    lockHolder_.clear();
    controlHolder_.clear();
    users_.clear();
    bool result = answer.ok;
    const QString connections = answer.Text().value_or(QString());
    const ConnectionsReply reply =
        ParseConnectionsReply(connections, userName_, context_.clientIdentifier);
    users.fields = reply.fields;
    users.fourFieldForm = reply.fourFieldForm;
    users.count = reply.count;
    // A reply that has a comma but yields fewer than three fields counts as failed; one without a
    // comma keeps the result of the transaction itself.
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
    // Only the four-field form decides what this session holds. After another form, or a reply
    // that did not parse, the flags set by TakeControl, Lock or an earlier poll stand.
    if (reply.parsed && reply.fourFieldForm) {
        lockedByMe_ = reply.myLock;
        controlledByMe_ = reply.myControl;
    }
    // The holders were emptied above whatever the reply, so a change is judged on every path.
    users.changed = lockedByMe_ != before.lockedByMe || controlledByMe_ != before.controlledByMe ||
                    lockHolder_ != before.lockHolder || controlHolder_ != before.controlHolder;
    // A failed poll leaves the port with the holders it was last told, even where users.changed is
    // true.
    if (result && reply.parsed) {
        TellControlHolders();
    }
    users.ok = result;
    return users;
}

bool CInstrument::GetHolders(QString& lockHolder, QString& controlHolder) const {
    lockHolder = lockHolder_;
    controlHolder = controlHolder_;
    return !lockHolder_.isEmpty() || !controlHolder_.isEmpty();
}

// Judges by the holders of the last stored reply and sends no query, so the answer is only as
// fresh as that reply. Nobody is asked when this session already holds control or the lock, or
// when no holder is known.
QCoro::Task<bool> CInstrument::AskBeforeTakingControl() {
    QString lockHolder;
    QString controlHolder;
    if (controlledByMe_ || lockedByMe_ || !GetHolders(lockHolder, controlHolder)) {
        co_return true;
    }
    platform::AUiServices& ui = platform::Ui();
    // A lock outranks control: if both are held, the operator is only told of the lock and gets no
    // choice.
    if (!lockHolder.isEmpty()) {
        co_await ui.Ask(
            lockHolder + QStringLiteral(" has locked the instrument.\nNo changes are allowed"),
            QStringLiteral("Warning"), platform::MessageIcon::Warning,
            platform::MessageButtons::Ok);
        co_return false;
    }
    const platform::MessageAnswer answer = co_await ui.Ask(
        controlHolder +
            QStringLiteral(" is currently using the instrument.\nDo you want to take control?"),
        QStringLiteral("Warning"), platform::MessageIcon::Warning, platform::MessageButtons::YesNo);
    co_return answer == platform::MessageAnswer::Yes;
}

// EndTransferCommand is reached only with the outcome of TakeControl, which is also false when
// there is no connection.
QCoro::Task<bool> CInstrument::EnsureControl() {
    BeginTransferCommand();
    const bool agreed = co_await AskBeforeTakingControl();
    if (!agreed) {
        // The operator chose so, or was told who holds the lock: no failure to tell.
        co_return false;
    }
    const bool taken = co_await TakeControl();
    co_return EndTransferCommand(taken);
}

QCoro::Task<bool> CInstrument::SetReason(QString text) {
    if (!connected_) {
        co_return false;
    }
    // Kept before the command is sent, so it stays even if that fails. TellControlHolders passes
    // it on with this session's lock, and nothing is told from here: set the reason before calling
    // Lock for it to go out with the lock.
    reason_ = text;
    const bool result = co_await Exec(command_id::kSetReason, QuotedArgument(text));
    co_return result;
}

QCoro::Task<bool> CInstrument::Lock() {
    if (!connected_) {
        co_return false;
    }
    const bool agreed = co_await AskBeforeTakingControl();
    if (!agreed) {
        co_return false;
    }
    // Locking does not go through TakeControl, and controlledByMe_ keeps its value.
    const bool result = co_await Exec(command_id::kLockInstrument);
    if (result) {
        lockedByMe_ = true;
        TellControlHolders();
    }
    co_return result;
}

void CInstrument::TellControlHolders() {
    monitoring::ControlHolders holders;
    if (lockedByMe_) {
        holders.lockUser = userName_;
        holders.lockPc = context_.clientIdentifier;
        holders.lockReason = reason_;
    } else {
        // Another user's lock is passed on without a reason.
        holders.lockUser = otherLockUser_;
        holders.lockPc = otherLockPc_;
    }
    // With both flags set the control fields stay empty, because the lock fields already name this
    // user. With the lock alone, the other controller from the last reply is still reported.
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
