/*
 * Checks the way of a mail from its recipient text to the finished message. A table covers the
 * splitting of recipients; a counting transport then shows which mails the sender lets through,
 * depending on the stored EmailTested setting, the job's test flag and the transport. The last
 * test builds a message directly and looks at its headers, its line ends and the check on
 * addresses.
 */
#include "monitoring/mail_sender.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/smtp_transport.h"
#include "tests/support/temp_settings.h"

using monitoring::CMailSender;

namespace {

struct RecipientCase {
    const char* name;
    const char* text;
    QStringList expected;
};

void PrintTo(const RecipientCase& c, std::ostream* os) {
    *os << c.name;
}

class RecipientSplitting : public testing::TestWithParam<RecipientCase> {};

TEST_P(RecipientSplitting, GivesBareAddresses) {
    EXPECT_EQ(CMailSender::Recipients(QString::fromLatin1(GetParam().text)), GetParam().expected);
}

// Semicolons and commas both separate, except inside quotes. The "SMTP:" prefix is dropped in
// either case, and nothing remains when no address follows it. The last argument turns the case
// names into test names, so they must be valid in an identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, RecipientSplitting,
    testing::Values(
        RecipientCase{"PrefixSemicolonComma", "SMTP:ops;pager, night", {"ops", "pager", "night"}},
        RecipientCase{"PrefixAnyCase", "smtp:a@x.test", {"a@x.test"}},
        RecipientCase{"EmptyPiecesDropped", " ; a@x.test ,, ", {"a@x.test"}},
        RecipientCase{
            "QuotedSeparatorsStay", "\"a;b\"@x.test,c@x.test", {"\"a;b\"@x.test", "c@x.test"}},
        RecipientCase{"Nothing", "SMTP:", {}}),
    [](const testing::TestParamInfo<RecipientCase>& p) { return std::string(p.param.name); });

// Accepts each mail and keeps the latest recipients, so a false from the sender means that the
// sender itself refused.
class CountingTransport final : public platform::AMailTransport {
public:
    bool Available() const override { return available; }
    bool Send(const QStringList& to, const QString&, const QString&) override {
        ++sends;
        lastTo = to;
        return true;
    }
    bool available = true;
    int sends = 0;
    QStringList lastTo;
};

TEST(MailSender, OnlyTestMailsPassUntilVerified) {
    testing_support::TempSettings settings;
    CountingTransport transport;
    const CMailSender sender(&transport);
    monitoring::MailJob pager{QStringLiteral("p@x.test"), QStringLiteral("s"), QStringLiteral("s"),
                              false, nullptr};
    // Differs from the pager job only in the flag, so the flag alone explains the different
    // results.
    monitoring::MailJob test = pager;
    test.test = true;
    EXPECT_FALSE(sender.Send(pager));
    EXPECT_EQ(transport.sends, 0);
    EXPECT_TRUE(sender.Send(test));
    // The same sender object is used throughout, so the setting has to be read at each Send(), not
    // once at construction.
    settings.Store().WriteText(QStringLiteral("EmailTested"), QStringLiteral("N"));
    EXPECT_FALSE(sender.Send(pager));
    settings.Store().WriteText(QStringLiteral("EmailTested"), QStringLiteral("Y"));
    EXPECT_TRUE(sender.Send(pager));
    EXPECT_EQ(transport.lastTo, QStringList{QStringLiteral("p@x.test")});
    // An unavailable transport stops even a test mail, and so does a missing one below.
    transport.available = false;
    EXPECT_FALSE(sender.Send(test));
    EXPECT_FALSE(CMailSender(nullptr).Send(test));
}

TEST(SmtpMessage, HeadersCannotBeInjected) {
    const QByteArray message = platform::CSmtpTransport::BuildMessage(
        QStringLiteral("me@x.test"), {QStringLiteral("a@x.test")},
        QStringLiteral("Lab1\r\nBcc: evil@x.test"), QStringLiteral("line1\nline2"));
    // The first empty line divides headers from body.
    const qsizetype bodyStart = message.indexOf("\r\n\r\n");
    ASSERT_GT(bodyStart, 0);
    const QByteArray headers = message.left(bodyStart);
    EXPECT_FALSE(headers.contains("\r\nBcc:"));
    // CR and LF each become a blank, hence the two blanks; the rest stays as subject text.
    EXPECT_TRUE(headers.contains("Subject: Lab1  Bcc: evil@x.test"));
    EXPECT_TRUE(message.endsWith("line1\r\nline2\r\n"));
    EXPECT_FALSE(platform::CSmtpTransport::UsableAddress(QStringLiteral("a@x.test>\r\nRCPT")));
    EXPECT_FALSE(platform::CSmtpTransport::UsableAddress(QString()));
    EXPECT_TRUE(platform::CSmtpTransport::UsableAddress(QStringLiteral("ops")));
}

}  // namespace
