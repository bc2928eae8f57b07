/*
 * Runs one instrument's session over a link that can be dropped while calls are still suspended on
 * it. Transactions wait until the link is idle, send, and store what the reply tells in the
 * session's fields, provided the link is still the current one. A busy depth, raised by each call
 * for its duration, decides when dropped links may be destroyed and when callers waiting for an
 * idle moment are run. Every wait is registered in a list or belongs to a link, so that a
 * disconnect or a cancel can end it.
 */
#include "session/instrument.h"

#include <QCoreApplication>
#include <algorithm>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "link/timed_socket.h"
#include "platform/async.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"

using scpi::LinkReply;
using ErrorCheck = scpi::CInstrumentLink::ErrorCheck;

namespace session {

// Lives in the coroutine frame of one Wait call; settleWaits_ holds only its address, so the entry
// has to be removed before that call ends.
struct CInstrument::SettleWait {
    platform::CWaitPoint point;
};

struct CInstrument::LinkWait {
    platform::CWaitPoint point;
    // Ended by the operator's CancelTransfer rather than by CancelWaits.
    bool byOperator = false;
};

CInstrument::BusyScope::BusyScope(CInstrument& instrument) : instrument_(instrument) {
    ++instrument_.busyDepth_;
}

// Scopes nest, as when Exec runs inside a longer call, and only the outermost one acts. The depth
// is already 0 when the stored calls run, so one of them may start new work or call WhenIdle and
// be run at once.
CInstrument::BusyScope::~BusyScope() {
    if (--instrument_.busyDepth_ == 0) {
        instrument_.ReleaseRetiredLinks();
        // A call may ask again for the next idle moment: only those asked before now run.
        std::vector<std::function<void()>> calls;
        calls.swap(instrument_.idleCalls_);
        for (const std::function<void()>& call : calls) {
            call();
        }
    }
}

// Runs the call immediately when nothing is in progress, otherwise once, when the outermost
// BusyScope ends. An empty function is ignored, since invoking it later would throw.
void CInstrument::WhenIdle(std::function<void()> call) {
    if (!call) {
        return;
    }
    if (busyDepth_ == 0) {
        call();
        return;
    }
    idleCalls_.push_back(std::move(call));
}

namespace {

// Text that is empty, not a number or outside 1 to 65535 gives the standard port: "8000" yields
// 8000, while "70000" parses but is out of range and falls back.
qint32 ConfiguredScpiPort() {
    const QString text = platform::SettingsStore().Text(platform::setting::kScpiPort).trimmed();
    if (text.isEmpty()) {
        return CInstrument::kStandardPort;
    }
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : CInstrument::kStandardPort;
}

}  // namespace

CInstrument::CInstrument(const CSessionContext& context)
    : context_(context), scpiPort_(ConfiguredScpiPort()) {
    portInUse_ = scpiPort_;
}

CInstrument::~CInstrument() {
    // With background_ at 0, DropConnection also closes an open run and reports the "Not
    // Connected" state, steps it skips for any other value.
    background_ = 0;
    DropConnection();
    link_.reset();
    // Owners await the end of every call first; what is left of the retired links goes now.
    retiredLinks_.clear();
    // Links already handed to the event loop go now. A handler still queued holds only a weak
    // pointer, so it finds nothing to clear after this object has gone.
    if (releasing_) {
        releasing_->clear();
    }
}

void CInstrument::ReleaseRetiredLinks() {
    if (retiredLinks_.empty()) {
        return;
    }
    if (!releasing_) {
        releasing_ = std::make_shared<std::vector<std::unique_ptr<scpi::CInstrumentLink>>>();
    }
    for (auto& link : retiredLinks_) {
        releasing_->push_back(std::move(link));
    }
    retiredLinks_.clear();
    QCoreApplication* const application = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so the links are destroyed
    // on the spot.
    if (application == nullptr) {
        releasing_->clear();
        return;
    }
    // The last call may have been resumed by its socket's own signal: the links go once that
    // handler has returned to the event loop.
    const std::weak_ptr<std::vector<std::unique_ptr<scpi::CInstrumentLink>>> links = releasing_;
    QMetaObject::invokeMethod(
        application,
        [links] {
            if (const auto held = links.lock()) {
                held->clear();
            }
        },
        Qt::QueuedConnection);
}

// Ends every wait the session knows of, including those on links already retired. byOperator stays
// as it is, so a call waiting for the link reports "stopped" unless the operator had cancelled it
// before.
void CInstrument::CancelWaits() {
    ++cancels_;
    if (link_) {
        link_->CancelWait();
    }
    for (const auto& link : retiredLinks_) {
        link->CancelWait();
    }
    for (SettleWait* wait : settleWaits_) {
        wait->point.Cancel();
    }
    for (LinkWait* wait : linkWaits_) {
        wait->point.Cancel();
    }
}

// Waits are cancelled even when there is neither a connection nor a link, because a settle wait
// may still be pending. The rest is skipped then, which makes a second call harmless to the stored
// state.
void CInstrument::DropConnection() {
    CancelWaits();
    if (!connected_ && !link_) {
        return;
    }
    const monitoring::ResultsPortGuard results(context_.results);
    if (mrsRunOpen_ && background_ == 0) {
        // The run's end time is the number that starts the last measurement record, not the
        // current clock time.
        EndRun(scpi::LeadingNumber(mrsLastRecord_));
        uploadFile_.clear();
        uploadMark_.clear();
    }
    if (remoteGui_) {
        remoteGui_->CloseAll();
    }
    const bool wasConnected = connected_;
    // Not connected before the link goes: a call whose wait the close ends sees the session over.
    connected_ = false;
    DestroyLink();
    remoteGui_.reset();
    if (wasConnected && background_ == 0) {
        results.SetInstrumentState(name_, QStringLiteral("Not Connected"));
    }
    controlledByMe_ = false;
    lockedByMe_ = false;
    testRunning_ = false;
    logUpload_ = false;
    status_ = 0;
}

void CInstrument::SetOptions(const QString& v) {
    options_ = scpi::TrimTrailingBlanks(v);
}

void CInstrument::SetRunFollower(std::unique_ptr<monitoring::ARunFollower> follower) {
    follower_ = std::move(follower);
}

// DropConnection sets status_ to 0, so a dropped session reads "Unknown" rather than keeping its
// last colour.
QString CInstrument::StatusColourName() const {
    switch (status_) {
        case 1:
            return QStringLiteral("Green");
        case 3:
            return QStringLiteral("Red");
        default:
            return QStringLiteral("Unknown");
    }
}

QString CInstrument::ToRecord() const {
    QString line;
    if (!ipAddress_.isEmpty()) {
        line += QStringLiteral("IP=") + ipAddress_ + QLatin1Char(',');
    }
    if (!host_.isEmpty()) {
        line += QStringLiteral("Host=") + host_ + QLatin1Char(',');
    }
    line += QStringLiteral("Addr=%1,").arg(useIpAddress_);
    line += QStringLiteral("Name=") + name_ + QLatin1Char(',');
    line += QStringLiteral("Last=") + lastConnected_ + QLatin1Char(',');
    line += QStringLiteral("Location=") + location_ + QLatin1Char(',');
    line += QStringLiteral("Version=") + version_ + QLatin1Char(',');
    line += QStringLiteral("Serial=") + serial_ + QLatin1Char(',');
    line += QStringLiteral("Product=") + product_ + QLatin1Char(',');
    // Commas separate the fields of the record, so those inside the options become colons: "A,B"
    // is written as "Options=A:B". The member itself keeps its commas because only a copy is
    // changed.
    QString options = options_;
    options.replace(QLatin1Char(','), QLatin1Char(':'));
    line += QStringLiteral("Options=") + options;
    line += QStringLiteral(",LogPeriod=%1").arg(logPeriodMinutes_);
    return line;
}

// Each field changes only when the reply yields a value of the expected type; otherwise the last
// known value stays. Replies of other kinds leave the session untouched.
void CInstrument::KeepReply(const LinkReply& reply) {
    namespace k = scpi::reply_kind;
    switch (reply.kind) {
        case k::kIdentification:
            if (const auto id = reply.Identity()) {
                product_ = id->product;
                serial_ = id->serial;
                version_ = id->version;
            }
            break;
        case k::kOptions:
            if (const auto text = reply.Text()) {
                SetOptions(*text);
            }
            break;
        case k::kStatusSummary:
            if (const auto text = reply.Text()) {
                statusSummary_ = *text;
            }
            break;
        case k::kGating:
            if (const auto flag = reply.Flag()) {
                testRunning_ = *flag;
            }
            break;
        case k::kAutoLogging:
            if (const auto flag = reply.Flag()) {
                autoLoggingOn_ = *flag;
            }
            break;
        case k::kFatalError:
            if (const auto number = reply.Number()) {
                fatalError_ = *number;
            }
            break;
        case k::kRemoteClients:
            if (const auto number = reply.Number()) {
                remoteGuiClients_ = *number;
            }
            break;
        default:
            break;
    }
}

void CInstrument::CreateLink() {
    DestroyLink();
    link_ = std::make_unique<scpi::CInstrumentLink>(*this);
    // The link gets a pointer to a member of the session, so what is gathered there outlasts each
    // single link, and the session must outlive them all.
    link_->Transport().SetHealth(&health_);
    if (context_.socketTimeoutSeconds > 0) {
        link_->Transport().SetTimeoutSeconds(context_.socketTimeoutSeconds);
    }
}

void CInstrument::DestroyLink() {
    if (!link_) {
        return;
    }
    // Out of place before it closes: a call that the close resumes (and that may end the session
    // itself) finds no link rather than one half gone.
    std::unique_ptr<scpi::CInstrumentLink> link = std::move(link_);
    link->Disconnect();
    link->CancelWait();
    // A suspended call may still hold a raw pointer to this link, so while any BusyScope exists
    // the object is parked instead of destroyed. When none exists, it is deleted on return from
    // here.
    if (busyDepth_ > 0) {
        retiredLinks_.push_back(std::move(link));
    }
}

QCoro::Task<LinkReply> CInstrument::Transact(int id, QString argument) {
    return TransactWith(id, std::move(argument), ErrorCheck::Default);
}

QCoro::Task<LinkReply> CInstrument::TransactWith(int id, QString argument, ErrorCheck check) {
    if (!link_) {
        LinkReply none;
        none.error = QStringLiteral("not connected");
        lastFailure_ = FailureReason(none, 0);
        co_return none;
    }
    // Taken before the first suspension: if the link is dropped meanwhile, it is retired rather
    // than deleted, so the local pointer stays valid. A new link cannot reuse its address either,
    // which makes the later comparison with link_ reliable.
    BusyScope busy(*this);
    scpi::CInstrumentLink* const link = link_.get();
    if (link->IsBusy()) {
        const QString waitEnded = co_await AwaitLink();
        if (!waitEnded.isEmpty()) {
            LinkReply ended;
            ended.error = waitEnded;
            lastFailure_ = FailureReason(ended, 0);
            co_return ended;
        }
    }
    LinkReply reply = co_await link->Transact(id, argument, check);
    // A reply that arrives after its link was dropped belongs to a session that has ended.
    if (link_.get() == link) {
        KeepReply(reply);
    }
    if (!reply.ok) {
        // Mirrors the choice in CreateLink: a positive timeout from the context counts, otherwise
        // the configured one, so the failure text names the limit in force.
        const int timeout = context_.socketTimeoutSeconds > 0
                                ? context_.socketTimeoutSeconds
                                : scpi::CTimedSocket::ConfiguredTimeoutSeconds();
        lastFailure_ = FailureReason(reply, timeout);
    }
    co_return reply;
}

// Returns an empty string once the link is idle, otherwise the reason for giving up. There is no
// queue among waiters: each rechecks for itself, and whichever finds the link idle first goes on.
QCoro::Task<QString> CInstrument::AwaitLink() {
    scpi::CInstrumentLink* const link = link_.get();
    if (link == nullptr) {
        co_return QStringLiteral("not connected");
    }
    if (!link->IsBusy()) {
        co_return QString();
    }
    LinkWait wait;
    linkWaits_.push_back(&wait);
    // The observer hears true from the first waiter and false from the last, so three overlapping
    // waits cause one pair of calls.
    if (linkWaits_.size() == 1 && linkWaitObserver_) {
        linkWaitObserver_(true);
    }
    QString ended;
    for (;;) {
        // The transaction in flight ends by its reply or its own time-out, which may drop the
        // connection; a short recheck keeps this wait from depending on how it ends.
        const platform::CWaitPoint::End end = co_await wait.point.Wait(kLinkRecheckMs);
        // Tested before the wait's result, so a cancel that comes with a lost link is reported as
        // "connection lost". It also keeps IsBusy below from being asked of a link that is no
        // longer current.
        if (link_.get() != link) {
            ended = QStringLiteral("connection lost");
            break;
        }
        if (end == platform::CWaitPoint::End::Cancelled ||
            end == platform::CWaitPoint::End::Stopped) {
            ended = wait.byOperator ? QStringLiteral("stopped by the operator")
                                    : QStringLiteral("stopped");
            break;
        }
        if (!link->IsBusy()) {
            break;
        }
    }
    linkWaits_.erase(std::find(linkWaits_.begin(), linkWaits_.end(), &wait));
    if (linkWaits_.empty() && linkWaitObserver_) {
        linkWaitObserver_(false);
    }
    co_return ended;
}

// Ends calls waiting for the link and asks a running copy to stop through cancelRequested_. The
// transaction in flight is not interrupted here, and without a copy or a waiter nothing changes.
void CInstrument::CancelTransfer() {
    if (!copyRunning_ && linkWaits_.empty()) {
        return;
    }
    ++transferCancels_;
    for (LinkWait* wait : linkWaits_) {
        // Set before the wake, because AwaitLink reads it to choose its message as soon as it
        // resumes.
        wait->byOperator = true;
        wait->point.Cancel();
    }
    if (copyRunning_) {
        cancelRequested_ = true;
    }
}

void CInstrument::SetLinkWaitObserver(std::function<void(bool)> observer) {
    linkWaitObserver_ = std::move(observer);
}

// The first match wins, so error text takes precedence over the timeout flag. "error queue: -113"
// becomes "refused by the instrument: -113"; a reply that only timed out with a limit of 20 gives
// "no reply within 20 s".
QString CInstrument::FailureReason(const LinkReply& reply, int timeoutSeconds) {
    if (reply.ok) {
        return QString();
    }
    const QString queue = QStringLiteral("error queue: ");
    if (reply.error.startsWith(queue)) {
        return QStringLiteral("refused by the instrument: ") + reply.error.mid(queue.size());
    }
    if (!reply.error.isEmpty()) {
        return reply.error;
    }
    if (reply.timedOut) {
        return timeoutSeconds > 0 ? QStringLiteral("no reply within %1 s").arg(timeoutSeconds)
                                  : QStringLiteral("no reply in time");
    }
    return QStringLiteral("no valid reply");
}

// The spans own nothing, so the caller must keep both arrays alive until the task ends. Unlike
// TransactWith, this leaves lastFailure_ unchanged; a failure shows only in the replies.
QCoro::Task<> CInstrument::TransactBatch(std::span<const scpi::CInstrumentLink::Request> requests,
                                         std::span<LinkReply> replies) {
    if (!link_) {
        for (LinkReply& reply : replies) {
            reply = LinkReply{};
        }
        co_return;
    }
    BusyScope busy(*this);
    scpi::CInstrumentLink* const link = link_.get();
    if (link->IsBusy()) {
        const QString waitEnded = co_await AwaitLink();
        if (!waitEnded.isEmpty()) {
            for (LinkReply& reply : replies) {
                reply = LinkReply{};
                reply.error = waitEnded;
            }
            co_return;
        }
    }
    co_await link->TransactBatch(requests, replies);
    // Replies that arrive after their link was dropped belong to a session that has ended.
    if (link_.get() == link) {
        for (const LinkReply& reply : replies) {
            KeepReply(reply);
        }
    }
}

QCoro::Task<bool> CInstrument::Exec(int id, QString argument, ErrorCheck check) {
    const LinkReply reply = co_await TransactWith(id, std::move(argument), check);
    co_return reply.ok;
}

// Gives true only when the full time has passed, and false when the wait was cancelled or stopped,
// so callers can tell whether to go on. The session counts as busy throughout.
QCoro::Task<bool> CInstrument::Wait(int milliseconds) {
    BusyScope busy(*this);
    SettleWait wait;
    settleWaits_.push_back(&wait);
    const platform::CWaitPoint::End end = co_await wait.point.Wait(milliseconds);
    settleWaits_.erase(std::find(settleWaits_.begin(), settleWaits_.end(), &wait));
    co_return end == platform::CWaitPoint::End::TimedOut;
}

void CInstrument::Post(QObject* window, int message, bool result) const {
    platform::PostNumberedMessage(window, platform::kUserMessage + message, result ? 1 : 0, 0);
}

QCoro::Task<> CInstrument::PollMeasurements() {
    if (follower_) {
        // Held over the whole poll, so the depth does not fall to 0 between its transactions and
        // WhenIdle calls run only after the poll has ended.
        BusyScope busy(*this);
        co_await follower_->PollMeasurements();
    }
}

}  // namespace session
