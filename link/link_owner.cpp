#include "link/link_owner.h"

QString ReplyFieldName(ReplyField field) {
    switch (field) {
        case ReplyField::Product:
            return QStringLiteral("Product");
        case ReplyField::Serial:
            return QStringLiteral("Serial");
        case ReplyField::Version:
            return QStringLiteral("Version");
        case ReplyField::StatusSummary:
            return QStringLiteral("StatusSummary");
        case ReplyField::LoggingCatalogue:
            return QStringLiteral("LoggingCatalogue");
        case ReplyField::AutoLoggingOn:
            return QStringLiteral("AutoLoggingOn");
        case ReplyField::Options:
            return QStringLiteral("Options");
        case ReplyField::TestRunning:
            return QStringLiteral("TestRunning");
        case ReplyField::SettingsLabel:
            return QStringLiteral("SettingsLabel");
        case ReplyField::SettingsLabelReady:
            return QStringLiteral("SettingsLabelReady");
        case ReplyField::FatalError:
            return QStringLiteral("FatalError");
        case ReplyField::FatalErrorLog:
            return QStringLiteral("FatalErrorLog");
        case ReplyField::MrsCatalogText:
            return QStringLiteral("MrsCatalogText");
        case ReplyField::MrsDefinitionsText:
            return QStringLiteral("MrsDefinitionsText");
        case ReplyField::MrsTypeText:
            return QStringLiteral("MrsTypeText");
        case ReplyField::MrsRangeText:
            return QStringLiteral("MrsRangeText");
        case ReplyField::MrsDataText:
            return QStringLiteral("MrsDataText");
        case ReplyField::RemoteGuiClients:
            return QStringLiteral("RemoteGuiClients");
        case ReplyField::SignalStandard:
            return QStringLiteral("SignalStandard");
        case ReplyField::Connections:
            return QStringLiteral("Connections");
    }
    return {};
}
