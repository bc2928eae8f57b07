/*
 * Delivers queued mails, one per pass of a periodic worker. SendOne takes a due job and hands it
 * to sender_, and the result decides its fate: kept for a later try, or removed from the queue and
 * reported. The two consumers and the posted window message carry the outcome outward. Both
 * consumers are read on the worker without a lock, so they must be set before Start.
 */
#include "monitoring/email_thread.h"

#include "monitoring/test_mail.h"
#include "platform/debug_output.h"
#include "platform/named_lock.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"
#include "platform/smtp_transport.h"

namespace monitoring {

const QString CEmailThread::kExitLockName = QStringLiteral("CEmailThread Exit Mutex");

CEmailThread::CEmailThread(CMailQueue& queue, platform::AMailTransport* transport,
                           std::function<void()> onClosed, int periodMs)
    : queue_(queue),
      sender_(transport),
      worker_(
          periodMs, [this] { SendOne(); }, std::move(onClosed)) {
    platform::NamedLock::Get(kExitLockName);
}

CEmailThread::~CEmailThread() = default;

void CEmailThread::SetRefusalConsumer(std::function<void(const QString& text)> consumer) {
    refused_ = std::move(consumer);
}

QString CEmailThread::RefusedText(const MailJob& job, const QString& reply) {
    return QStringLiteral("The mail server refused the mail \"") + job.subject +
           QStringLiteral("\" to ") + job.recipients + QStringLiteral(" (") + reply +
           QStringLiteral("); it is not sent");
}

void CEmailThread::SetHeldBackConsumer(std::function<void(const MailJob& job)> consumer) {
    heldBack_ = std::move(consumer);
}

QString CEmailThread::HeldBackText(const MailJob& job) {
    return QStringLiteral(
               "E-mail is held back: sending has not been verified on this PC (\"EmailTested\" "
               "is not \"Y\"), so no notification, pager or report mail goes out; the first "
               "dropped was \"") +
           job.subject + QStringLiteral("\" to ") + job.recipients +
           QStringLiteral(
               ". Send a test mail with Verify E-mail Configuration or "
               "\"linescope-cli mail-test --to ADDRESS\".");
}

bool CEmailThread::SendOne() {
    // The retry calls below get this same instant, taken before the delivery, however long that
    // lasts.
    const auto now = CMailQueue::Clock::now();
    std::optional<CMailQueue::Queued> queued = queue_.NextDue(now);
    if (!queued) {
        return false;
    }
    const MailJob& job = queued->job;
    QString reply;
    const CMailSender::Result result = sender_.Deliver(job, &reply);
    const bool ok = result == CMailSender::Result::Sent;
    const bool again =
        result == CMailSender::Result::TryAgain || result == CMailSender::Result::ServerAway;
    // A test mail gets a single attempt: on TryAgain it skips this block, is removed and recorded
    // as failed.
    if (again && !job.test) {
        const std::chrono::seconds cap(
            platform::SettingsStore().Number(platform::setting::kMailRetryCap));
        // An absent server affects more than this job, so the whole queue is held instead of one
        // entry.
        if (result == CMailSender::Result::ServerAway) {
            queue_.HoldAll(queued->key, now, cap);
        } else {
            queue_.Retry(queued->key, now, cap);
        }
        return true;
    }
    queue_.Done(queued->key);
    // A refused test mail makes no text here; its failure is recorded below instead.
    if (result == CMailSender::Result::Refused && !job.test) {
        const QString text = RefusedText(job, reply);
        platform::DebugOutput(text);
        if (refused_) {
            refused_(text);
        }
    }
    // Called for each held-back job, so showing HeldBackText for the first alone is up to the
    // consumer.
    if (result == CMailSender::Result::HeldBack && heldBack_) {
        heldBack_(job);
    }
    // Recorded before the post, so the window finds the new state when the message arrives.
    if (job.test) {
        RecordTestMailOutcome(ok);
    }
    if (job.window != nullptr) {
        platform::PostNumberedMessage(job.window, platform::kUserMessage + kTestMailDoneMessage,
                                      ok ? 1 : 0, static_cast<qint64>(result));
    }
    return true;
}

}  // namespace monitoring
