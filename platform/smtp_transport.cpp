/*
 * Builds a plain-text mail and hands it to an SMTP server in one blocking libcurl transfer.
 * Deliver checks the recipients, reads the settings and has BuildMessage make the whole text,
 * which libcurl then pulls through ReadMessage; Send is Deliver with the reason dropped. Nothing
 * is sent unless libcurl's global start in the constructor succeeded. The transfer's result and
 * the last SMTP reply code together decide whether a failure is final or may pass.
 */
#include "platform/smtp_transport.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QUuid>
#include <cstring>

#include "platform/settings_store.h"

namespace platform {

namespace {

struct UploadState {
    QByteArray bytes;
    qsizetype offset = 0;
};

// libcurl calls this until it returns 0, which ends the message. Each call copies the smaller of
// the buffer's room and what is left: 100000 bytes into a 65536-byte buffer go as 65536, then
// 34464, then 0.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<UploadState*>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype left = state->bytes.size() - state->offset;
    const qsizetype n = std::min(room, left);
    if (n > 0) {
        std::memcpy(buffer, state->bytes.constData() + state->offset, static_cast<size_t>(n));
        state->offset += n;
    }
    return static_cast<size_t>(n);
}

// Header texts lose their line breaks so nothing from an instrument can add a header.
QString OneLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// Plain ASCII goes out as it is; one character above 126 turns the whole text into a Base64
// encoded word, so "é" becomes "=?UTF-8?B?w6k=?=".
QByteArray EncodedHeaderText(const QString& text) {
    const QString line = OneLine(text);
    bool ascii = true;
    for (const QChar c : line) {
        if (c.unicode() > 126) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return line.toLatin1();
    }
    return "=?UTF-8?B?" + line.toUtf8().toBase64() + "?=";
}

// A named file takes precedence over the environment: if it cannot be opened the password is
// empty, with no fallback to the variable.
QByteArray ReadPassword() {
    const QString file = SettingsStore().Text(setting::kSmtpPasswordFile).trimmed();
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            QByteArray bytes = f.readLine(1024);
            // Only line ends are cut; blanks at the end stay part of the password.
            while (bytes.endsWith('\n') || bytes.endsWith('\r')) {
                bytes.chop(1);
            }
            return bytes;
        }
        return {};
    }
    return qgetenv(kSmtpPasswordVariable);
}

}  // namespace

CSmtpTransport::CSmtpTransport() {
    // Each successful global start needs one matching cleanup, so the destructor goes by this
    // flag.
    available_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CSmtpTransport::~CSmtpTransport() {
    if (available_) {
        curl_global_cleanup();
    }
}

// Checks length and characters only; no "@" is required. Refusing everything up to 32 also keeps
// CR and LF out of the envelope commands.
bool CSmtpTransport::UsableAddress(const QString& address) {
    if (address.isEmpty() || address.size() > 254) {
        return false;
    }
    for (const QChar c : address) {
        if (c.unicode() <= 32 || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c.unicode() == 127) {
            return false;
        }
    }
    return true;
}

QByteArray CSmtpTransport::BuildMessage(const QString& sender, const QStringList& recipients,
                                        const QString& subject, const QString& body) {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The sign is written separately, so hours and minutes come from the absolute offset: -12600 s
    // is 210 minutes and gives "-0330".
    const int minutes = std::abs(offset) / 60;
    QByteArray message;
    message += "Date: " +
               QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
               QStringLiteral("%1%2%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'))
                   .toLatin1() +
               "\r\n";
    message += "From: <" + OneLine(sender).toUtf8() + ">\r\n";
    QByteArrayList to;
    for (const QString& r : recipients) {
        to << "<" + OneLine(r).toUtf8() + ">";
    }
    message += "To: " + to.join(", ") + "\r\n";
    message += "Subject: " + EncodedHeaderText(subject) + "\r\n";
    message += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() +
               "@linescope>\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    QString text = body;
    // All line ends become LF first, then CR LF. Pairs must go before lone CRs, or each CR LF
    // would turn into two breaks: "a\r\nb\rc" ends as "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QByteArray bytes = text.toUtf8();
    bytes.replace("\n", "\r\n");
    message += bytes;
    // An empty body adds nothing here, as the header block already ends in CR LF.
    if (!message.endsWith("\r\n")) {
        message += "\r\n";
    }
    return message;
}

bool CSmtpTransport::Send(const QStringList& recipients, const QString& subject,
                          const QString& body) {
    QString reply;
    return Deliver(recipients, subject, body, &reply) == MailOutcome::Sent;
}

MailOutcome CSmtpTransport::Deliver(const QStringList& recipients, const QString& subject,
                                    const QString& body, QString* reply) {
    // reply must not be null; it stays empty when the mail is sent.
    reply->clear();
    if (!available_) {
        *reply = QStringLiteral("no mail library");
        return MailOutcome::Deferred;
    }
    if (recipients.isEmpty()) {
        *reply = QStringLiteral("no recipient");
        return MailOutcome::Refused;
    }
    // One bad address refuses the mail for all recipients before any connection is made, since
    // trying again would not change it.
    for (const QString& r : recipients) {
        if (!UsableAddress(r)) {
            *reply = QStringLiteral("unusable address");
            return MailOutcome::Refused;
        }
    }
    const SettingsStore settings;
    const QString url = settings.Text(setting::kSmtpServer).trimmed();
    const QString sender = settings.Text(setting::kSmtpSender).trimmed();
    const QString user = settings.Text(setting::kSmtpUser).trimmed();
    if (url.isEmpty() || !UsableAddress(sender)) {
        // The settings may be mended while the mail waits.
        *reply = QStringLiteral("no usable server or sender in the settings");
        return MailOutcome::Deferred;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        *reply = QStringLiteral("the mail library cannot start");
        return MailOutcome::Deferred;
    }
    // Zeroed so that an empty text after a failure means libcurl gave no details and its generic
    // message is used. The buffer must outlive the handle, which keeps a pointer to it.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    UploadState upload{BuildMessage(sender, recipients, subject, body), 0};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray from = "<" + sender.toUtf8() + ">";
    // libcurl does not copy this list, so it may be freed only after the transfer.
    curl_slist* rcpt = nullptr;
    for (const QString& r : recipients) {
        rcpt = curl_slist_append(rcpt, ("<" + r.toUtf8() + ">").constData());
    }
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Time-outs must not rely on signals, which would affect the whole process. Ten seconds bound
    // the connecting, sixty the entire transfer.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    QByteArray userBytes;
    QByteArray password;
    if (!user.isEmpty()) {
        userBytes = user.toUtf8();
        password = ReadPassword();
        curl_easy_setopt(curl, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        if (!url.startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive)) {
            // A login never crosses the network in the clear.
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        }
    }
    const CURLcode result = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    password.fill('\0');
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (result == CURLE_OK) {
        return MailOutcome::Sent;
    }
    *reply = QString::fromUtf8(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    // Only the server's own permanent reply refuses the mail for good; whatever else went wrong
    // (no connection, a time-out, a 4xx reply, a broken session) may pass.
    if (code >= 500 && code < 600) {
        return MailOutcome::Refused;
    }
    // After a failure, code 0 means no reply ever came. A 451, or a session that broke after a 220
    // greeting, leaves a nonzero code and is deferred.
    return code == 0 ? MailOutcome::Unreachable : MailOutcome::Deferred;
}

}  // namespace platform
