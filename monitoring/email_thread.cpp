#include "monitoring/email_thread.h"

#include "platform/named_lock.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"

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

bool CEmailThread::SendOne() {
    std::optional<MailJob> job = queue_.TakeFirst();
    if (!job) {
        return false;
    }
    const bool ok = sender_.Send(*job);
    if (job->test) {
        platform::SettingsStore().WriteText(
            QString::fromLatin1(platform::setting::kEmailTested.name),
            ok ? QStringLiteral("Y") : QStringLiteral("N"));
    }
    if (job->window != nullptr) {
        platform::PostNumberedMessage(job->window, platform::kUserMessage + kTestMailDoneMessage,
                                      ok ? 1 : 0, 0);
    }
    return true;
}
