#pragma once

// A link owner that keeps what the readers stored, by field, for tests and benchmarks.

#include <QByteArray>
#include <QVariant>
#include <map>

#include "link/link_owner.h"

namespace testing_support {

class RecordingOwner : public ALinkOwner {
public:
    void StoreText(ReplyField field, const QString& value) override { fields[field] = value; }
    void StoreNumber(ReplyField field, qint32 value) override { fields[field] = value; }
    void StoreFlag(ReplyField field, bool value) override { fields[field] = value; }
    void WriteSettingsFile(const QByteArray& reply) override { settingsReply = reply; }
    void WriteLoggingFile(const QByteArray& reply) override { loggingReply = reply; }

    bool Has(ReplyField field) const { return fields.count(field) != 0; }
    QVariant Get(ReplyField field) const {
        const auto it = fields.find(field);
        return it == fields.end() ? QVariant() : it->second;
    }

    std::map<ReplyField, QVariant> fields;
    QByteArray settingsReply;
    QByteArray loggingReply;
};

}  // namespace testing_support
