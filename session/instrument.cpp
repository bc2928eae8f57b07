#include "session/instrument.h"

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "platform/event_wait.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"

using scpi::LinkReply;

namespace session {

CInstrument::BusyScope::BusyScope(CInstrument& instrument) : instrument_(instrument) {
    ++instrument_.busyDepth_;
}

CInstrument::BusyScope::~BusyScope() {
    if (--instrument_.busyDepth_ == 0) {
        instrument_.retiredLinks_.clear();
    }
}

namespace {

qint32 ConfiguredScpiPort() {
    const QString text = platform::SettingsStore().Text(platform::setting::kScpiPort).trimmed();
    if (text.isEmpty()) {
        return CInstrument::kStandardPort;
    }
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : CInstrument::kStandardPort;
}

}  // namespace

CInstrument::CInstrument(const CSessionContext& context)
    : context_(context), scpiPort_(ConfiguredScpiPort()) {
    portInUse_ = scpiPort_;
}

CInstrument::~CInstrument() {
    background_ = 0;
    Disconnect(false);
    link_.reset();
}

void CInstrument::SetOptions(const QString& v) {
    options_ = scpi::TrimTrailingBlanks(v);
}

void CInstrument::SetRunFollower(std::unique_ptr<monitoring::ARunFollower> follower) {
    follower_ = std::move(follower);
}

QString CInstrument::StatusColourName() const {
    switch (status_) {
        case 1:
            return QStringLiteral("Green");
        case 3:
            return QStringLiteral("Red");
        default:
            return QStringLiteral("Unknown");
    }
}

QString CInstrument::ToRecord() const {
    QString line;
    if (!ipAddress_.isEmpty()) {
        line += QStringLiteral("IP=") + ipAddress_ + QLatin1Char(',');
    }
    if (!host_.isEmpty()) {
        line += QStringLiteral("Host=") + host_ + QLatin1Char(',');
    }
    line += QStringLiteral("Addr=%1,").arg(useIpAddress_);
    line += QStringLiteral("Name=") + name_ + QLatin1Char(',');
    line += QStringLiteral("Last=") + lastConnected_ + QLatin1Char(',');
    line += QStringLiteral("Location=") + location_ + QLatin1Char(',');
    line += QStringLiteral("Version=") + version_ + QLatin1Char(',');
    line += QStringLiteral("Serial=") + serial_ + QLatin1Char(',');
    line += QStringLiteral("Product=") + product_ + QLatin1Char(',');
    QString options = options_;
    options.replace(QLatin1Char(','), QLatin1Char(':'));
    line += QStringLiteral("Options=") + options;
    line += QStringLiteral(",LogPeriod=%1").arg(logPeriodMinutes_);
    return line;
}

void CInstrument::KeepReply(const LinkReply& reply) {
    namespace k = scpi::reply_kind;
    switch (reply.kind) {
        case k::kIdentification:
            if (const auto id = reply.Identity()) {
                product_ = id->product;
                serial_ = id->serial;
                version_ = id->version;
            }
            break;
        case k::kOptions:
            if (const auto text = reply.Text()) {
                SetOptions(*text);
            }
            break;
        case k::kStatusSummary:
            if (const auto text = reply.Text()) {
                statusSummary_ = *text;
            }
            break;
        case k::kGating:
            if (const auto flag = reply.Flag()) {
                testRunning_ = *flag;
            }
            break;
        case k::kAutoLogging:
            if (const auto flag = reply.Flag()) {
                autoLoggingOn_ = *flag;
            }
            break;
        case k::kFatalError:
            if (const auto number = reply.Number()) {
                fatalError_ = *number;
            }
            break;
        case k::kRemoteClients:
            if (const auto number = reply.Number()) {
                remoteGuiClients_ = *number;
            }
            break;
        default:
            break;
    }
}

void CInstrument::CreateLink() {
    DestroyLink();
    link_ = std::make_unique<scpi::CInstrumentLink>(*this);
    link_->Transport().SetHealth(&health_);
    if (context_.socketTimeoutSeconds > 0) {
        link_->Transport().SetTimeoutSeconds(context_.socketTimeoutSeconds);
    }
}

void CInstrument::DestroyLink() {
    if (!link_) {
        return;
    }
    link_->Disconnect();
    if (busyDepth_ > 0) {
        retiredLinks_.push_back(std::move(link_));
    } else {
        link_.reset();
    }
}

LinkReply CInstrument::Transact(int id, const QString& argument) {
    if (!link_) {
        return {};
    }
    BusyScope busy(*this);
    scpi::CInstrumentLink* const link = link_.get();
    LinkReply reply = link->Transact(id, argument);
    // A reply that arrives after its link was dropped belongs to a session that has ended.
    if (link_.get() == link) {
        KeepReply(reply);
    }
    return reply;
}

bool CInstrument::Exec(int id, const QString& argument) {
    return Transact(id, argument).ok;
}

void CInstrument::SetCheckErrors(bool on) {
    if (link_) {
        link_->SetCheckErrors(on);
    }
}

void CInstrument::Wait(int milliseconds) {
    BusyScope busy(*this);
    platform::PumpingWait(milliseconds);
}

void CInstrument::Post(QObject* window, int message, bool result) const {
    platform::PostNumberedMessage(window, platform::kUserMessage + message, result ? 1 : 0, 0);
}

void CInstrument::PollMeasurements() {
    if (follower_) {
        follower_->PollMeasurements();
    }
}

}  // namespace session
