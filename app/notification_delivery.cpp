/*
 * Takes event texts, mails and alerts from the rest of the program and brings their effects to the
 * user-interface thread. A queued text is announced by a numbered message to this object, whose
 * event handler takes it off and hands it to the consumer. Mail goes through a journalled queue to
 * an e-mail thread made by Start, and what that thread reports comes back as queued calls or
 * messages. Mail is accepted only from Start until ReleaseMailThread.
 */
#include "app/notification_delivery.h"

#include <QMetaObject>
#include <QThread>

#include "monitoring/email_thread.h"
#include "platform/posted_message.h"
#include "platform/smtp_transport.h"
#include "platform/ui_services.h"

using monitoring::CEmailThread;
using monitoring::CEventTextQueue;
using monitoring::CMailQueue;
using monitoring::MailJob;

namespace app {

namespace {

// text is taken by value because the coroutine outlives the queued call that starts it and drops
// the task.
QCoro::Task<> WarnHeldBack(QString text) {
    co_await platform::Ui().Ask(text, QStringLiteral("E-mail"), platform::MessageIcon::Warning,
                                platform::MessageButtons::Ok);
}

}  // namespace

CNotificationDelivery::CNotificationDelivery(platform::AMailTransport* transport,
                                             int workerPeriodMs)
    : transport_(transport), workerPeriodMs_(workerPeriodMs) {
    eventTexts_.SetReceiver(this);
    if (transport_ == nullptr) {
        ownTransport_ = std::make_unique<platform::CSmtpTransport>();
        transport_ = ownTransport_.get();
    }
}

// Defined here because the header only declares CEmailThread, and unique_ptr needs the full type
// to delete it.
CNotificationDelivery::~CNotificationDelivery() = default;

void CNotificationDelivery::Start(const QString& installDir) {
    mailProgram_.Start(installDir, reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QString damaged;
    mailQueue_.OpenJournal(CMailQueue::JournalPathIn(installDir), &damaged);
    if (!damaged.isEmpty()) {
        TellOperator(damaged);
    }
    emailThread_ = std::make_unique<CEmailThread>(mailQueue_, transport_, nullptr, workerPeriodMs_);
    emailThread_->SetRefusalConsumer([this](const QString& text) {
        // The text is copied into a queued call, so the status bar is set on this object's thread
        // and not on the e-mail thread.
        QMetaObject::invokeMethod(
            this, [this, text] { TellOperator(text); }, Qt::QueuedConnection);
    });
    emailThread_->SetHeldBackConsumer([this](const MailJob& job) {
        // exchange returns the old value: the first mail gets false and goes on, later ones get
        // true and stop here.
        if (heldBackTold_.exchange(true)) {
            return;
        }
        // A warning box in the window; the console prints it and logs it as a warning.
        QMetaObject::invokeMethod(
            this, [text = CEmailThread::HeldBackText(job)] { WarnHeldBack(text); },
            Qt::QueuedConnection);
    });
    emailThread_->Start();
}

void CNotificationDelivery::Stop() {
    mailProgram_.Stop();
    if (emailThread_) {
        emailThread_->Stop();
    }
}

void CNotificationDelivery::ReleaseMailThread() {
    emailThread_.reset();
}

void CNotificationDelivery::TellOperator(const QString& text) {
    platform::Ui().SetStatusText(text);
    QueueEventText(text + QLatin1Char('\n'));
}

void CNotificationDelivery::Alert() {
    // The alert comes from the tick thread or the user-interface thread; it plays on the latter.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (alertConsumer_) {
                alertConsumer_();
            } else {
                platform::Ui().AlertSound();
            }
        },
        Qt::QueuedConnection);
}

bool CNotificationDelivery::QueueEventText(const QString& text) {
    return eventTexts_.Queue(text);
}

void CNotificationDelivery::QueueMail(const QString& subject, const QString& body,
                                      const QString& recipients) {
    QueueMailJob(MailJob{recipients, subject, body, false, nullptr});
}

void CNotificationDelivery::QueueMailJob(MailJob job) {
    // The test is for the thread object, not for a running thread, so mail is still queued after
    // Stop.
    if (!emailThread_) {
        return;
    }
    mailQueue_.Queue(std::move(job));
}

void CNotificationDelivery::QueueTestMail(const QString& recipients, const QString& subject,
                                          const QString& body, QObject* view) {
    testMailView_ = view;
    QueueMailJob(MailJob{recipients, subject, body, true, this});
}

void CNotificationDelivery::SetEventTextConsumer(std::function<void(const QString&)> consumer) {
    eventTextConsumer_ = std::move(consumer);
}

void CNotificationDelivery::SetAlertConsumer(std::function<void()> consumer) {
    alertConsumer_ = std::move(consumer);
}

bool CNotificationDelivery::event(QEvent* event) {
    if (event->type() == platform::CNumberedMessage::Type()) {
        const auto* message = static_cast<platform::CNumberedMessage*>(event);
        if (message->Message() == platform::kUserMessage + CEventTextQueue::kTextQueuedMessage) {
            QString text;
            // TakeFirst runs even without a consumer, so texts do not pile up. It can fail when
            // another reader emptied the queue since the message was posted.
            if (eventTexts_.TakeFirst(&text) && eventTextConsumer_) {
                eventTextConsumer_(text);
            }
            return true;
        }
        if (message->Message() == platform::kUserMessage + CEmailThread::kTestMailDoneMessage) {
            // The QPointer turns null when the view is destroyed, so the answer to a closed window
            // is dropped here.
            if (testMailView_) {
                platform::PostNumberedMessage(testMailView_, message->Message(), message->First(),
                                              message->Second());
            }
            return true;
        }
    }
    return QObject::event(event);
}

}  // namespace app
