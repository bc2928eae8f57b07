#pragma once

// Hands one message to an SMTP server. The server URL, the sender and an optional user name are
// settings; a password is read from the file named by a setting or from the environment at send
// time and never logged, shown or kept. smtps:// URLs use TLS from the start; on smtp:// a login
// is only sent after STARTTLS succeeded.

#include <QString>
#include <QStringList>

#include "platform/settings_table.h"

namespace platform {

namespace setting {
// clang-format off
inline constexpr SettingDef kSmtpServer       {"SmtpServer",       SettingKind::Text, "smtp://localhost:25", 0};
inline constexpr SettingDef kSmtpSender       {"SmtpSender",       SettingKind::Text, "linescope@localhost", 0};
inline constexpr SettingDef kSmtpUser         {"SmtpUser",         SettingKind::Text, "",                    0};
inline constexpr SettingDef kSmtpPasswordFile {"SmtpPasswordFile", SettingKind::Text, "",                    0};
// The longest pause, in seconds, between two attempts at a mail the server put off for now.
inline constexpr SettingDef kMailRetryCap     {"MailRetryCapSeconds", SettingKind::Number, nullptr,         600, 2, 65535};
// clang-format on
}  // namespace setting

// The environment variable that may carry the password instead of a file.
inline constexpr const char* kSmtpPasswordVariable = "LINESCOPE_SMTP_PASSWORD";

// What became of one message: taken for delivery, put off for now by the server (a 4xx reply or
// a broken session), not taken because no server answered (no connection, a time-out), or
// refused for good (a 5xx reply, an address no server takes).
enum class MailOutcome { Sent, Deferred, Unreachable, Refused };

class AMailTransport {
public:
    virtual ~AMailTransport() = default;
    // False when the transport cannot be used at all (no mail library).
    virtual bool Available() const = 0;
    // Bare addresses; true when the server accepted the message for delivery.
    virtual bool Send(const QStringList& recipients, const QString& subject,
                      const QString& body) = 0;
    // As Send, telling a failure that may pass from one that will not; reply receives the
    // server's or the library's words about a failure.
    virtual MailOutcome Deliver(const QStringList& recipients, const QString& subject,
                                const QString& body, QString* reply) {
        reply->clear();
        return Send(recipients, subject, body) ? MailOutcome::Sent : MailOutcome::Deferred;
    }
};

class CSmtpTransport final : public AMailTransport {
public:
    CSmtpTransport();
    ~CSmtpTransport() override;
    CSmtpTransport(const CSmtpTransport&) = delete;
    CSmtpTransport& operator=(const CSmtpTransport&) = delete;

    bool Available() const override { return available_; }
    bool Send(const QStringList& recipients, const QString& subject, const QString& body) override;
    MailOutcome Deliver(const QStringList& recipients, const QString& subject, const QString& body,
                        QString* reply) override;

    // The message text as it goes to the server (headers, blank line, CR LF lines); exposed for
    // the tests of header folding and injection.
    static QByteArray BuildMessage(const QString& sender, const QStringList& recipients,
                                   const QString& subject, const QString& body);
    // An address that can stand in an SMTP envelope: no blanks, controls or angle brackets.
    static bool UsableAddress(const QString& address);

private:
    bool available_ = false;
};

}  // namespace platform
