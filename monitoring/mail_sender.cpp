/*
 * Decides whether a mail may go out, splits its recipients text and hands it to the transport.
 * Send reduces the outcome to a bool, while Deliver maps it to a Result from which a caller can
 * choose between dropping the mail and trying again. Both check the verification gate before the
 * transport.
 */
#include "monitoring/mail_sender.h"

#include "platform/settings_store.h"
#include "platform/smtp_transport.h"

namespace monitoring {

CMailSender::CMailSender(platform::AMailTransport* transport) : transport_(transport) {}

bool CMailSender::EmailVerified() {
    return platform::SettingsStore().Text(platform::setting::kEmailTested) == QLatin1String("Y");
}

QStringList CMailSender::Recipients(const QString& text) {
    QString rest = text;
    if (rest.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive)) {
        rest = rest.mid(5);
    }
    QStringList addresses;
    QString piece;
    QChar quote;
    auto flush = [&] {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            addresses << trimmed;
        }
        piece.clear();
    };
    for (const QChar c : rest) {
        // Inside quotes, separators are plain text and only the same quote character closes; the
        // quotes stay in the piece. For example, SMTP:"a;b" c, ;d gives two pieces, "a;b" c and d.
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            piece += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            piece += c;
        } else if (c == QLatin1Char(';') || c == QLatin1Char(',')) {
            flush();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it and would be lost without this call.
    flush();
    return addresses;
}

bool CMailSender::Send(const MailJob& job) const {
    if (!job.test && !EmailVerified()) {
        return false;
    }
    if (transport_ == nullptr || !transport_->Available()) {
        return false;
    }
    return transport_->Send(Recipients(job.recipients), job.subject, job.body);
}

CMailSender::Result CMailSender::Deliver(const MailJob& job, QString* reply) const {
    // Cleared first, so a mail that never reaches the transport leaves no words from an earlier
    // attempt; reply must not be null.
    reply->clear();
    if (!job.test && !EmailVerified()) {
        return Result::HeldBack;
    }
    if (transport_ == nullptr || !transport_->Available()) {
        return Result::NotSent;
    }
    switch (transport_->Deliver(Recipients(job.recipients), job.subject, job.body, reply)) {
        case platform::MailOutcome::Sent:
            return Result::Sent;
        case platform::MailOutcome::Deferred:
            return Result::TryAgain;
        case platform::MailOutcome::Unreachable:
            return Result::ServerAway;
        case platform::MailOutcome::Refused:
            return Result::Refused;
    }
    return Result::TryAgain;
}

}  // namespace monitoring
