#include "link/link_reply.h"

#include "link/command_catalogue.h"

namespace scpi {

namespace {

// The name of the one part that a reply of the kind carries.
QString PartName(int kind) {
    namespace k = reply_kind;
    switch (kind) {
        case k::kStatusSummary:
            return QStringLiteral("StatusSummary");
        case k::kLoggingCatalogue:
            return QStringLiteral("LoggingCatalogue");
        case k::kAutoLogging:
            return QStringLiteral("AutoLoggingOn");
        case k::kOptions:
            return QStringLiteral("Options");
        case k::kGating:
            return QStringLiteral("TestRunning");
        case k::kSettingsLabel1:
        case k::kSettingsLabel2:
        case k::kSettingsLabel3:
        case k::kSettingsLabel4:
            return QStringLiteral("SettingsLabel");
        case k::kFatalError:
            return QStringLiteral("FatalError");
        case k::kFatalErrorLog:
            return QStringLiteral("FatalErrorLog");
        case k::kMrsCatalog:
            return QStringLiteral("MrsCatalogText");
        case k::kMrsDefinitions:
            return QStringLiteral("MrsDefinitionsText");
        case k::kMrsType:
            return QStringLiteral("MrsTypeText");
        case k::kMrsRange:
            return QStringLiteral("MrsRangeText");
        case k::kMrsData:
            return QStringLiteral("MrsDataText");
        case k::kRemoteClients:
            return QStringLiteral("RemoteGuiClients");
        case k::kSignalStandard:
            return QStringLiteral("SignalStandard");
        case k::kConnections:
            return QStringLiteral("Connections");
        default:
            return {};
    }
}

}  // namespace

QList<std::pair<QString, QVariant>> NamedReplyParts(const LinkReply& reply) {
    QList<std::pair<QString, QVariant>> parts;
    if (const auto id = reply.Identity()) {
        parts.append({QStringLiteral("Product"), id->product});
        parts.append({QStringLiteral("Serial"), id->serial});
        parts.append({QStringLiteral("Version"), id->version});
        return parts;
    }
    const QString name = PartName(reply.kind);
    if (name.isEmpty()) {
        return parts;
    }
    if (const auto text = reply.Text()) {
        parts.append({name, *text});
        if (name == QLatin1String("SettingsLabel")) {
            parts.append({QStringLiteral("SettingsLabelReady"), true});
        }
    } else if (const auto flag = reply.Flag()) {
        parts.append({name, *flag});
    } else if (const auto number = reply.Number()) {
        parts.append({name, *number});
    }
    return parts;
}

}  // namespace scpi
