#pragma once

// A link owner that keeps the blocks handed to its file writers, and a look-up of one named part
// of a reply, for tests and benchmarks.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "link/link_owner.h"
#include "link/link_reply.h"

namespace testing_support {

class RecordingOwner : public scpi::ALinkOwner {
public:
    void WriteSettingsFile(const QByteArray& reply) override { settingsReply = reply; }
    void WriteLoggingFile(const QByteArray& reply) override { loggingReply = reply; }

    QByteArray settingsReply;
    QByteArray loggingReply;
};

// The reply's part of that name ("Product", "StatusSummary"...); invalid when it has none.
inline QVariant ReplyPart(const scpi::LinkReply& reply, const QString& name) {
    for (const auto& [partName, value] : scpi::NamedReplyParts(reply)) {
        if (partName == name) {
            return value;
        }
    }
    return {};
}

}  // namespace testing_support
