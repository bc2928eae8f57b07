/*
 * Turns the text of a connections reply into a user list plus the lock and control holders. The
 * fields are split and trimmed first, their number then decides the record layout, and one pass
 * over the records fills the result. The caller's own records are kept apart from those of others
 * by comparing names without regard to case.
 */
#include "session/connections_reply.h"

#include <QSet>
#include <utility>

#include "link/reply_parsing.h"

namespace session {

ConnectionsReply ParseConnectionsReply(const QString& reply, const QString& userName,
                                       const QString& clientIdentifier) {
    ConnectionsReply result;
    const qsizetype comma = reply.indexOf(QLatin1Char(','));
    if (reply.isEmpty() || comma < 0) {
        return result;
    }
    result.count = static_cast<int>(scpi::LeadingNumber(reply.left(comma)));
    QStringList fields = scpi::SplitOutsideQuotes(reply.mid(comma + 1), QLatin1Char(','));
    for (QString& field : fields) {
        field = field.trimmed();
    }
    result.fields = fields;
    // The header count settles the layout: 2 followed by eight fields (2 * 4) means four per
    // record, while 2 followed by six is read as three per record.
    result.fourFieldForm = fields.size() == static_cast<qsizetype>(result.count) * 4;
    if (fields.size() < 3) {
        return result;
    }
    result.parsed = true;

    const qsizetype width = result.fourFieldForm ? 4 : 3;
    QSet<std::pair<QString, QString>> seen;
    // An incomplete last record is dropped: with width 3 and seven fields, the loop ends at 6
    // because 6 + 3 exceeds 7.
    for (qsizetype at = 0; at + width <= fields.size(); at += width) {
        QString user = fields.at(at);
        const QString client = result.fourFieldForm ? fields.at(at + 1) : QString();
        const qint64 control = scpi::LeadingNumber(fields.at(at + width - 2));
        const qint64 lock = scpi::LeadingNumber(fields.at(at + width - 1));
        bool own = false;
        if (result.fourFieldForm) {
            own = user.compare(userName, Qt::CaseInsensitive) == 0 &&
                  client.compare(clientIdentifier, Qt::CaseInsensitive) == 0;
            // A record without a client identifier is listed each time and never enters seen, so
            // it does not add to the final count either.
            bool listed = client.isEmpty();
            if (!listed) {
                const std::pair<QString, QString> key(user, client);
                listed = !seen.contains(key);
                seen.insert(key);
            }
            if (listed) {
                if (user == userName && !own) {
                    user += QStringLiteral(" (on other PC)");
                }
                result.users.append(user);
            }
        } else {
            own = user.compare(userName, Qt::CaseInsensitive) == 0;
            result.users.append(user);
        }
        // Own flags accumulate over the records, while for others the last holder wins. A record
        // with both flags set names only the lock holder.
        if (own) {
            result.myLock = result.myLock || lock == 1;
            result.myControl = result.myControl || control == 1;
        } else if (lock > 0) {
            result.lockHolder = user;
            result.lockUser = fields.at(at);
            result.lockPc = client;
        } else if (control > 0) {
            result.controlHolder = user;
            result.controlUser = fields.at(at);
            result.controlPc = client;
        }
    }
    result.count = result.fourFieldForm ? static_cast<int>(seen.size()) : 0;
    return result;
}

}  // namespace session
