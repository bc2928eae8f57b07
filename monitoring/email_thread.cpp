#include "monitoring/email_thread.h"

#include "platform/named_lock.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"

const QString CEmailThread::kExitLockName = QStringLiteral("CEmailThread Exit Mutex");

CEmailThread::CEmailThread(CMailQueue& queue, platform::AMailTransport* transport,
                           std::function<void()> onClosed, int periodMs)
    : queue_(queue), sender_(transport), onClosed_(std::move(onClosed)), periodMs_(periodMs) {
    platform::NamedLock::Get(kExitLockName);
}

CEmailThread::~CEmailThread() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CEmailThread::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] { Loop(); });
}

void CEmailThread::Stop() {
    {
        std::lock_guard lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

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

void CEmailThread::Loop() {
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(periodMs_),
                           [this] { return stop_.load(); });
        }
        if (stop_) {
            break;
        }
        SendOne();
        if (stop_) {
            break;
        }
    }
    closed_ = true;
    if (onClosed_) {
        onClosed_();
    }
}
