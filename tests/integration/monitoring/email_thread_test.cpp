// The e-mail worker against a real SMTP server on loopback: the verification gate, the test mail
// with its outcome, and a server that cannot be reached.

#include "monitoring/email_thread.h"

#include <gtest/gtest.h>

#include <QObject>

#include "monitoring/mail_queue.h"
#include "platform/posted_message.h"
#include "platform/smtp_transport.h"
#include "smtp_sink.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

using monitoring::CEmailThread;
using monitoring::MailJob;

namespace {

// Takes the worker's answer to a test mail. Events of other types go on to QObject, which still
// has to handle them.
class ResultWindow final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == platform::CNumberedMessage::Type()) {
            const auto* m = static_cast<platform::CNumberedMessage*>(e);
            // Message kUserMessage + 18 with first parameter 1 is kept as 18 * 10 + 1 = 181. The
            // two stay apart only while the first parameter is a single digit from 0 to 9.
            results.push_back(static_cast<int>(m->Message() - platform::kUserMessage) * 10 +
                              static_cast<int>(m->First()));
            return true;
        }
        return QObject::event(e);
    }
    std::vector<int> results;  // message * 10 + first parameter
};

// Each test makes its worker as a local, so the worker is destroyed before the queue and the
// transport it was given, which belong to the fixture.
class EmailThreadTest : public testing::Test {
protected:
    void SetUp() override {
        QString reason;
        ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
        settings_.Store().WriteText(QStringLiteral("SmtpServer"), sink_.Url());
        settings_.Store().WriteText(QStringLiteral("SmtpSender"),
                                    QStringLiteral("linescope@example.test"));
    }

    // An ordinary mail: false and no window, where the test mails pass true and the window to be
    // answered. The text is also the subject, so the sink's subjects tell which mail arrived.
    static MailJob Pager(const char* text) {
        return MailJob{QStringLiteral("SMTP:ops@example.test;pager@example.test"),
                       QString::fromLatin1(text), QString::fromLatin1(text), false, nullptr};
    }

    testing_support::TempSettings settings_;
    testing_support::SmtpSink sink_;
    platform::CSmtpTransport transport_;
    monitoring::CMailQueue queue_;
};

TEST_F(EmailThreadTest, NothingButTestMailsLeaveAnUnverifiedPc) {
    CEmailThread thread(queue_, &transport_, {}, 50);
    thread.Start();
    // Jobs leave in their order: the pager mail is handled while the PC is unverified, and the
    // test mail behind it tells when that has happened.
    queue_.Queue(Pager("Lab1 : B1 Count triggered at noon"));
    ResultWindow window;
    queue_.Queue(
        MailJob{QStringLiteral("ops@example.test"), QStringLiteral("Halvorn M318V Linescope"),
                QStringLiteral("Test e-mail from Halvorn M318V Linescope"), true, &window});
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !window.results.empty(); }, 10000));
    // 181 is message 18 with first parameter 1, the answer for a test mail that went out; a failed
    // one gives 180.
    EXPECT_EQ(window.results, std::vector<int>{181});
    EXPECT_EQ(settings_.Store().ReadText(QStringLiteral("EmailTested"), {}), QStringLiteral("Y"));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !sink_.Subjects().isEmpty(); }, 10000));
    // The whole list is compared: the pager mail was queued first, so it would stand in front had
    // it been let through.
    EXPECT_EQ(sink_.Subjects(), QStringList{QStringLiteral("Halvorn M318V Linescope")})
        << sink_.Output().toStdString();

    // The same kind of mail that was held a moment ago now passes, because the test mail has set
    // EmailTested to Y.
    queue_.Queue(Pager("Lab1 : LOS Status triggered at noon"));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return sink_.Subjects().size() == 2; }, 10000))
        << sink_.Output().toStdString();
    EXPECT_EQ(sink_.Subjects()[1], QStringLiteral("Lab1 : LOS Status triggered at noon"));
    // The second address after the semicolon has to be served too, not just the first.
    EXPECT_TRUE(sink_.Output().contains("pager@example.test"));
}

TEST_F(EmailThreadTest, UnreachableServerFailsTheTestMail) {
    // Starting from Y shows that the failure itself takes the verification back; an N at the end
    // could not have been there before.
    settings_.Store().WriteText(QStringLiteral("EmailTested"), QStringLiteral("Y"));
    // Replaces the sink's address from SetUp, and does so before the worker exists, so it cannot
    // pick up the reachable server.
    settings_.Store().WriteText(QStringLiteral("SmtpServer"), QStringLiteral("smtp://127.0.0.1:1"));
    CEmailThread thread(queue_, &transport_, {}, 50);
    thread.Start();
    ResultWindow window;
    queue_.Queue(MailJob{QStringLiteral("ops@example.test"), QStringLiteral("t"),
                         QStringLiteral("t"), true, &window});
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !window.results.empty(); }, 10000));
    EXPECT_EQ(window.results, std::vector<int>{180});
    EXPECT_EQ(settings_.Store().ReadText(QStringLiteral("EmailTested"), {}), QStringLiteral("N"));
}

TEST_F(EmailThreadTest, StopEndsTheWorkerAndTellsItClosed) {
    // Atomic because the callback may run on the worker's thread while this one polls. It is
    // declared before the worker, so it outlives the callback that refers to it.
    std::atomic<bool> closed{false};
    auto thread = std::make_unique<CEmailThread>(
        queue_, &transport_, [&] { closed = true; }, 50);
    thread->Start();
    thread->Stop();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return closed.load(); }, 3000));
    thread.reset();
}

}  // namespace
