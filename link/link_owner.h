#pragma once

// Where the response readers put what they parsed: the instrument that owns the link implements
// this, so the link never depends on the session layer.

#include <QByteArray>
#include <QString>

enum class ReplyField {
    Product,
    Serial,
    Version,
    StatusSummary,
    LoggingCatalogue,
    AutoLoggingOn,
    Options,
    TestRunning,
    SettingsLabel,
    SettingsLabelReady,
    FatalError,
    FatalErrorLog,
    MrsCatalogText,
    MrsDefinitionsText,
    MrsTypeText,
    MrsRangeText,
    MrsDataText,
    RemoteGuiClients,
    SignalStandard,
    Connections,
};

// The field's name as the instrument record calls it.
QString ReplyFieldName(ReplyField field);

class ALinkOwner {
public:
    virtual ~ALinkOwner() = default;

    virtual void StoreText(ReplyField field, const QString& value) = 0;
    virtual void StoreNumber(ReplyField field, qint32 value) = 0;
    virtual void StoreFlag(ReplyField field, bool value) = 0;

    // The whole reply of the settings query (a definite-length block of hexadecimal text).
    virtual void WriteSettingsFile(const QByteArray& reply) = 0;
    // The whole reply of the logging file query (a definite-length block of the file's bytes).
    virtual void WriteLoggingFile(const QByteArray& reply) = 0;
};
