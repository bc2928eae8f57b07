// A child for the rewrite crash tests: runs one of the program's file writers on a path, once or
// over and over, so the test can kill it at any point of a write or give it a full disk.
//
//   rewrite_child WRITER PATH once-a|once-b   write content A or B once; exit 0 when written
//   rewrite_child WRITER PATH loop            write A, B, A, ... forever, a line on stdout each
//   rewrite_child WRITER PATH full-b|full-m   write B, or a content of 6 to 16 KB, with a 4 KB
//                                             file size limit; exit 0 when the writer reported
//                                             the failure
//
// Contents A and B differ but are about as large, so kills fall into writes of both; each takes
// a while to write and passes the size limit. The medium content fits in a file's write buffer,
// so only the final flush meets the limit, as a small file on a full disk does.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/app_settings.h"
#include "app/instrument_collection.h"
#include "app/monitored_instrument_adapter.h"
#include "monitoring/notify_file.h"
#include "platform/safe_file.h"
#include "platform/settings_store.h"
#include "results/report_settings.h"
#include "session/settings_file.h"

using app::CAppSettings;
using app::CInstrumentCollection;
using app::CMonitoredInstrumentAdapter;

using session::CInstrument;

namespace {

enum class Variant { A, B, Medium };

// Instruments in a content; the medium count is the writer's, to land between 6 and 16 KB.
int Count(Variant variant, int medium) {
    switch (variant) {
        case Variant::A:
            return 2000;
        case Variant::B:
            return 2001;
        case Variant::Medium:
            break;
    }
    return medium;
}

QString Name(int index) {
    return QStringLiteral("Instrument %1").arg(index);
}

// The list file is the installation folder's: the path names the file in that folder.
bool WriteList(const QString& path, Variant variant) {
    session::CSessionContext context;
    context.installDir = QFileInfo(path).absolutePath();
    CInstrumentCollection collection(context);
    for (int index = 0; index < Count(variant, 100); ++index) {
        CInstrument& instrument = collection.AddNew();
        instrument.SetName(Name(index));
        instrument.SetIpAddress(QStringLiteral("10.0.%1.%2").arg(index / 250).arg(index % 250));
        instrument.SetLocation(QString(variant == Variant::B ? 40 : 4, QLatin1Char('l')));
    }
    return QFileInfo(collection.ListFilePath()).absoluteFilePath() ==
               QFileInfo(path).absoluteFilePath() &&
           collection.SaveList();
}

bool WriteNotify(const QString& path, Variant variant) {
    session::CSessionContext context;
    std::vector<std::unique_ptr<CInstrument>> instruments;
    std::vector<std::unique_ptr<CMonitoredInstrumentAdapter>> monitors;
    std::vector<std::unique_ptr<monitoring::CNotificationCriteria>> criteria;
    std::vector<monitoring::NotifyFileEntry> entries;
    for (int index = 0; index < Count(variant, 60); ++index) {
        instruments.push_back(std::make_unique<CInstrument>(context));
        instruments.back()->SetName(Name(index));
        monitors.push_back(std::make_unique<CMonitoredInstrumentAdapter>(*instruments.back()));
        monitoring::SessionNotifySettings settings;
        settings.mode = 2;
        settings.email = QStringLiteral("ops%1@example.org").arg(index);
        settings.pager = variant == Variant::B ? QString(30, QLatin1Char('p')) : QString();
        monitors.back()->SetNotifySettings(settings);
        criteria.push_back(std::make_unique<monitoring::CNotificationCriteria>());
        entries.push_back({monitors.back().get(), criteria.back().get()});
    }
    return monitoring::notify_file::Write(path, entries);
}

bool WriteReport(const QString& path, Variant variant) {
    results::CReportSettings settings;
    for (int index = 0; index < Count(variant, 600); ++index) {
        settings.AddInstrument(Name(index));
    }
    settings.mode = variant == Variant::B ? results::CReportSettings::kPeriodic
                                          : results::CReportSettings::kEndOnly;
    settings.emailRecipients = variant == Variant::B ? QStringLiteral("a@example.org") : QString();
    return settings.Save(path);
}

QByteArray Payload(Variant variant) {
    QByteArray bytes;
    const int size =
        variant == Variant::Medium ? 9000 : (1 << 20) + (variant == Variant::B ? 1000 : 0);
    bytes.reserve(size);
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>('A' + (i * 7 + (variant == Variant::B ? 3 : 0)) % 26));
    }
    return bytes;
}

// A settings file as the instrument's reply becomes one (".per"), written as the transfer does.
bool WriteSettingsFile(const QString& path, Variant variant) {
    QByteArray payload = Payload(variant);
    if (variant == Variant::Medium) {
        payload.truncate(8000);
    }
    const QByteArray hex = payload.toHex();
    const QByteArray reply = "#" + QByteArray::number(QByteArray::number(hex.size()).size()) +
                             QByteArray::number(hex.size()) + hex;
    return platform::WriteFileSafely(
        path,
        session::settings_file::FromReply(QStringLiteral("1.0"), QStringLiteral("slot"), reply));
}

// A logging file's copied bytes, written as the logging transfer does.
bool WriteLoggingFile(const QString& path, Variant variant) {
    return platform::WriteFileSafely(path, Payload(variant));
}

// The application's settings file, written as at exit.
bool WriteAppSettings(const QString& path, Variant variant) {
    platform::SettingsStore::UseFile(path);
    CAppSettings settings;
    settings.SetUserName(variant == Variant::B ? QString(200, QLatin1Char('u'))
                                               : QStringLiteral("anna"));
    const int emailLength =
        variant == Variant::Medium ? 8000 : (variant == Variant::B ? 20001 : 20000);
    settings.SetLastEmail(
        QString(emailLength, variant == Variant::B ? QLatin1Char('e') : QLatin1Char('a')));
    settings.SetLastPager(QStringLiteral("pager"));
    return settings.Save();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: rewrite_child WRITER PATH once-a|once-b|loop|full-b\n");
        return 2;
    }
    const std::map<QString, std::function<bool(const QString&, Variant)>> writers = {
        {QStringLiteral("instrument-list"), WriteList},
        {QStringLiteral("notify"), WriteNotify},
        {QStringLiteral("report-settings"), WriteReport},
        {QStringLiteral("settings-file"), WriteSettingsFile},
        {QStringLiteral("logging-file"), WriteLoggingFile},
        {QStringLiteral("app-settings"), WriteAppSettings},
    };
    const auto writer = writers.find(QString::fromLocal8Bit(argv[1]));
    if (writer == writers.end()) {
        std::fprintf(stderr, "unknown writer %s\n", argv[1]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QString mode = QString::fromLocal8Bit(argv[3]);
    if (mode == QLatin1String("once-a") || mode == QLatin1String("once-b")) {
        return writer->second(path, mode.endsWith(QLatin1Char('b')) ? Variant::B : Variant::A) ? 0
                                                                                               : 1;
    }
    if (mode == QLatin1String("full-b") || mode == QLatin1String("full-m")) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 4096, 4096 };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 2;
        }
        return writer->second(path, mode.endsWith(QLatin1Char('b')) ? Variant::B : Variant::Medium)
                   ? 1
                   : 0;
    }
    if (mode == QLatin1String("loop")) {
        for (bool b = true;; b = !b) {
            if (!writer->second(path, b ? Variant::B : Variant::A)) {
                return 1;
            }
            std::printf("written\n");
            std::fflush(stdout);
        }
    }
    return 2;
}
