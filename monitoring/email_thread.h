#pragma once

// The e-mail worker: once a second it takes at most one due job off the queue and sends it
// outside the queue's lock. A mail the server puts off is tried again later (test mails excepted);
// one it refuses for good is dropped and told once, as is one the verification gate holds back. A
// test mail's outcome becomes the PC's verification state and is posted to the window that asked.

#include <functional>

#include "monitoring/mail_queue.h"
#include "monitoring/mail_sender.h"
#include "platform/periodic_worker.h"

namespace monitoring {

class CEmailThread {
public:
    // Posted to a test mail's window: first parameter 1 when the mail was handed over, else 0;
    // the second, how the delivery ended (a CMailSender::Result).
    static constexpr int kTestMailDoneMessage = 18;
    // The thread's exit lock, made with it under its system name; nothing waits on it here.
    static const QString kExitLockName;

    // onClosed runs on the worker as it ends (the application's worker-closed flag).
    CEmailThread(CMailQueue& queue, platform::AMailTransport* transport,
                 std::function<void()> onClosed = {}, int periodMs = 1000);
    // Sets the stop flag and waits for the worker.
    ~CEmailThread();
    CEmailThread(const CEmailThread&) = delete;
    CEmailThread& operator=(const CEmailThread&) = delete;

    void Start() { worker_.Start(); }
    void Stop() { worker_.Stop(); }
    bool Running() const { return worker_.Started() && !worker_.Closed(); }

    // One pass of the loop without the sleep; true when a job was taken.
    bool SendOne();

    // Told (on the worker) the operator's text about a mail the server refused for good.
    void SetRefusalConsumer(std::function<void(const QString& text)> consumer);
    static QString RefusedText(const MailJob& job, const QString& reply);
    // Told (on the worker) each mail the verification gate drops because sending has not been
    // verified on this PC.
    void SetHeldBackConsumer(std::function<void(const MailJob& job)> consumer);
    static QString HeldBackText(const MailJob& job);

private:
    CMailQueue& queue_;
    CMailSender sender_;
    std::function<void(const QString& text)> refused_;
    std::function<void(const MailJob& job)> heldBack_;
    // Last: the thread ends before the members it uses.
    platform::CPeriodicWorker worker_;
};

}  // namespace monitoring
