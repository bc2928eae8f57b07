#pragma once

// The notification side of the application: the event-text queue and its consumer, the e-mail
// queue with its thread, the companion mail program, the alert sound and test mails.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "monitoring/companion_mail_program.h"
#include "monitoring/event_text_queue.h"
#include "monitoring/mail_queue.h"
#include "monitoring/notification_port.h"

namespace monitoring {
class CEmailThread;
}

namespace platform {
class AMailTransport;
}

namespace app {

class CNotificationDelivery final : public QObject, public monitoring::ANotificationPort {
public:
    // transport: the SMTP transport when null; not owned.
    CNotificationDelivery(platform::AMailTransport* transport, int workerPeriodMs);
    ~CNotificationDelivery() override;

    // Starts the companion mail program, opens the mail journal and starts the e-mail thread. The
    // first mail held back for want of verification is told to the operator as a warning, once.
    void Start(const QString& installDir);
    // Stops the companion program and the e-mail thread; mail queued after this stays in the
    // journal until the thread is released.
    void Stop();
    // Mail queued after this is dropped.
    void ReleaseMailThread();

    // ANotificationPort: the pop-up queue and the e-mail queue.
    bool QueueEventText(const QString& text) override;
    void QueueMail(const QString& subject, const QString& body, const QString& recipients) override;
    void QueueMailJob(monitoring::MailJob job);
    // A test mail: view hears on this thread, as the e-mail thread's message, when it was handed
    // over, unless the view is gone by then.
    void QueueTestMail(const QString& recipients, const QString& subject, const QString& body,
                       QObject* view);
    // On the status bar (the console) and in the event notifications.
    void TellOperator(const QString& text);
    // Plays the alert on the user-interface thread; any thread may call it.
    void Alert();

    // The one queue of event texts. Its receiver is this object, which hands each text to the
    // event-text consumer; a front end with an event window makes that window's frame the
    // receiver instead, and the frame takes the texts off itself.
    monitoring::CEventTextQueue& EventTexts() { return eventTexts_; }
    monitoring::CMailQueue& MailQueue() { return mailQueue_; }
    // Runs on the user-interface thread for each queued event text and alert.
    void SetEventTextConsumer(std::function<void(const QString&)> consumer);
    void SetAlertConsumer(std::function<void()> consumer);

protected:
    bool event(QEvent* event) override;

private:
    platform::AMailTransport* transport_;
    std::unique_ptr<platform::AMailTransport> ownTransport_;
    int workerPeriodMs_;
    monitoring::CEventTextQueue eventTexts_;
    monitoring::CMailQueue mailQueue_;
    std::unique_ptr<monitoring::CEmailThread> emailThread_;
    monitoring::CCompanionMailProgram mailProgram_;
    std::function<void(const QString&)> eventTextConsumer_;
    std::function<void()> alertConsumer_;
    // The window of the latest test mail; the e-mail thread tells this object, which outlives it.
    QPointer<QObject> testMailView_;
    // Mail held back is told once per run, not once per mail.
    std::atomic<bool> heldBackTold_{false};
};

}  // namespace app
