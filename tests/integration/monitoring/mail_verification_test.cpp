// Verifying e-mail without the window, against a real SMTP server on loopback: the console's test
// mail and its outcome, and the warning when mail is held back for want of verification.

#include "monitoring/test_mail.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "app/notification_delivery.h"
#include "monitoring/email_thread.h"
#include "platform/posted_message.h"
#include "platform/smtp_transport.h"
#include "platform/ui_services.h"
#include "smtp_sink.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

// An exit code of -1 means that the command did not end by itself in good order, so it matches
// none of the codes the tests expect.
struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the real command line program as a process of its own. LINESCOPE_CLI has to be a string
// literal set by the build, as QStringLiteral takes nothing else.
CliRun RunCli(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(LINESCOPE_CLI), arguments);
    CliRun run;
    // Also false when the program could not be started. The kill is followed by a second wait so
    // that the process has ended before its QProcess is destroyed; the outputs then stay empty.
    if (!process.waitForFinished(testing_support::Deadline(30000))) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash the process's own exit code means nothing, so it is not passed on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

class MailTestCommand : public testing::Test {
protected:
    // Whether the sink refuses is set before it starts, and its address is read only afterwards,
    // when the sink is up.
    void Serve(bool refusing) {
        sink_.SetRefusing(refusing);
        QString reason;
        ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
        settings_.Store().WriteText(QStringLiteral("SmtpServer"), sink_.Url());
        settings_.Store().WriteText(QStringLiteral("SmtpSender"),
                                    QStringLiteral("linescope@example.test"));
    }
    // The command is another process, so it is pointed at this test's settings file. That is how
    // Verified sees what the command stored.
    CliRun MailTest(const QString& to) {
        return RunCli({QStringLiteral("mail-test"), QStringLiteral("--to"), to,
                       QStringLiteral("--settings"), settings_.Path()});
    }
    // The "-" stands for a setting that was never written, which keeps it apart from both Y and N.
    QString Verified() {
        return settings_.Store().ReadText(QStringLiteral("EmailTested"), QStringLiteral("-"));
    }

    testing_support::TempSettings settings_;
    testing_support::SmtpSink sink_;
};

TEST_F(MailTestCommand, TheTestMailGoesOutAndVerifiesThePc) {
    Serve(false);
    // The space after the address is deliberate: an address typed that way still has to work.
    const CliRun run = MailTest(QStringLiteral("ops@example.test "));
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("ops@example.test")) << run.out.constData();
    EXPECT_EQ(Verified(), QStringLiteral("Y"));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !sink_.Subjects().isEmpty(); }, 10000));
    EXPECT_EQ(sink_.Subjects(), QStringList{monitoring::kTestMailSubject});
    EXPECT_TRUE(sink_.Output().contains(monitoring::kTestMailBody.toUtf8()));
}

// A mail no server takes leaves the PC unverified, and the operator reads why.
TEST_F(MailTestCommand, AMailNoServerTakesSaysWhyAndLeavesThePcUnverified) {
    struct Case {
        const char* name;
        bool refusing;
        const char* server;  // null: the sink
        const char* to;
        const char* reason;  // in what the command prints
    };
    // The refused recipient must bring the server's own 550 reply to the operator; the unreachable
    // server must at least be named by its address.
    const std::vector<Case> cases = {
        {"refused recipient", true, nullptr, "refused@example.test", "550"},
        {"unreachable server", false, "smtp://127.0.0.1:1", "ops@example.test", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Serve starts the sink anew with this case's refusing flag, so the earlier one is stopped
        // first. On the first pass nothing is running yet and Stop has nothing to end.
        sink_.Stop();
        Serve(c.refusing);
        // Has to follow Serve, which writes the sink's address into the same setting.
        if (c.server != nullptr) {
            settings_.Store().WriteText(QStringLiteral("SmtpServer"),
                                        QString::fromLatin1(c.server));
        }
        const CliRun run = MailTest(QString::fromLatin1(c.to));
        // 1 is for a mail that was not sent; a command line without an address ends with 2.
        EXPECT_EQ(run.exitCode, 1) << run.out.constData() << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.constData();
        EXPECT_TRUE(run.err.contains("not sent")) << run.err.constData();
        // Not compared with N: a setting that was never written, read as "-", is just as
        // unverified.
        EXPECT_NE(Verified(), QStringLiteral("Y"));
    }
    EXPECT_TRUE(sink_.Subjects().isEmpty()) << sink_.Output().constData();
}

TEST(MailTestCommandLine, NeedsAnAddress) {
    const CliRun run = RunCli({QStringLiteral("mail-test")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("--to")) << run.err.constData();
}

// The operator's screen as the lower layers see it: every box is remembered.
class RecordingUi final : public platform::AUiServices {
public:
    // Answers at once with the default for the buttons, so the code that asks is not held up by a
    // box nobody can close.
    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override {
        boxes.push_back({text, caption, icon});
        return platform::DefaultAnswer(buttons);
    }
    void SetStatusText(const QString&) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}

    struct Box {
        QString text;
        QString caption;
        platform::MessageIcon icon;
    };
    std::vector<Box> boxes;
};

// Notes only that an answer came, not whether the mail was sent; the sink's subjects show that
// later.
class TestMailWindow final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == platform::CNumberedMessage::Type()) {
            told = true;
            return true;
        }
        return QObject::event(e);
    }
    bool told = false;
};

TEST(HeldBackMail, IsToldOnceAsAWarning) {
    testing_support::TempSettings settings;
    testing_support::SmtpSink sink;
    QString reason;
    ASSERT_TRUE(sink.Start(&reason)) << reason.toStdString();
    settings.Store().WriteText(QStringLiteral("SmtpServer"), sink.Url());
    settings.Store().WriteText(QStringLiteral("SmtpSender"),
                               QStringLiteral("linescope@example.test"));
    RecordingUi ui;
    // The pointer refers to a local, so it is set before the delivery exists and taken back once
    // the inner block has destroyed it.
    platform::SetUiServices(&ui);
    {
        QTemporaryDir installDir;
        platform::CSmtpTransport transport;
        // Declared after the transport whose address it takes, and therefore destroyed before it.
        app::CNotificationDelivery delivery(&transport, 20);
        delivery.Start(installDir.path());
        // Three mails on an unverified PC, two alarms to one address and a report to another: the
        // single box expected below shows that the warning is neither per mail nor per recipient.
        delivery.QueueMail(QStringLiteral("Lab1 : LOS"), QStringLiteral("b"),
                           QStringLiteral("ops@example.test"));
        delivery.QueueMail(QStringLiteral("Lab1 : AIS"), QStringLiteral("b"),
                           QStringLiteral("ops@example.test"));
        delivery.QueueMail(QStringLiteral("report"), QStringLiteral("b"),
                           QStringLiteral("reports@example.test"));
        // The test mail goes behind the held ones: once its answer is in, so is every warning.
        TestMailWindow window;
        delivery.QueueTestMail(QStringLiteral("ops@example.test"), monitoring::kTestMailSubject,
                               monitoring::kTestMailBody, &window);
        // An EXPECT, not an ASSERT: a failure must not skip Stop, ReleaseMailThread and the
        // resetting of the UI services.
        EXPECT_TRUE(testing_support::WaitUntil([&] { return window.told; }, 10000));
        delivery.Stop();
        delivery.ReleaseMailThread();
    }
    platform::SetUiServices(nullptr);
    // Fatal, because the next checks index the first box.
    ASSERT_EQ(ui.boxes.size(), 1U);
    EXPECT_EQ(ui.boxes[0].icon, platform::MessageIcon::Warning);
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("held back")));
    // The one box names the mail that was held first.
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("Lab1 : LOS")));
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("mail-test")));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !sink.Subjects().isEmpty(); }, 10000));
    // The full list is compared: the held mails are not sent, although the test mail behind them
    // has gone out.
    EXPECT_EQ(sink.Subjects(), QStringList{monitoring::kTestMailSubject});
}

}  // namespace
