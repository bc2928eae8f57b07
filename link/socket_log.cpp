/*
 * Appends time-stamped lines to a text file per host, framing each session with a header from Open
 * and a footer from Close. Every write goes through WriteRaw, and without the setting Open leaves
 * the file closed, so the other calls do nothing.
 */
#include "link/socket_log.h"

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/settings_store.h"

namespace scpi {

namespace {
const QByteArray kRule = QByteArray(85, '=') + '\n';
}

CSocketLog::CSocketLog()
    : enabled_(platform::SettingsStore().Flag(platform::setting::kSocketLog)) {}

CSocketLog::~CSocketLog() {
    Close();
}

QString CSocketLog::FileNameFor(const QString& host) {
    // Host lab.scope gives VellSocketLoglab_scope.dat.
    QString name = host;
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("VellSocketLog") + name + QStringLiteral(".dat");
}

QString CSocketLog::Now() {
    return platform::FormatLocalTime(platform::NowSeconds(), "%x  %H:%M:%S");
}

void CSocketLog::Open(const QString& host) {
    if (!enabled_) {
        return;
    }
    // The earlier session needs its footer, and QFile cannot take a new name while open.
    if (isOpen_) {
        Close();
    }
    file_.setFileName(FileNameFor(host));
    isOpen_ = file_.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!isOpen_) {
        return;
    }
    WriteRaw(kRule + "Vell Socket Log\n" + "Session begins : " + Now().toLocal8Bit() + '\n' +
             kRule);
}

void CSocketLog::WriteLine(const QString& text) {
    if (!Active()) {
        return;
    }
    WriteRaw(Now().toLocal8Bit() + " : " + text.toLatin1() + " \n");
}

void CSocketLog::Close() {
    if (!isOpen_) {
        return;
    }
    WriteRaw(kRule + "Session Terminates : " + Now().toLocal8Bit() + '\n' + kRule);
    file_.close();
    isOpen_ = false;
}

void CSocketLog::WriteRaw(const QByteArray& bytes) {
    file_.write(bytes);
    // Flushing each record keeps it out of QFile's buffer, so a crash of the program loses none
    // already written.
    file_.flush();
}

}  // namespace scpi
