#pragma once

// The reply to the connections query: a count, then per connection either three fields (user,
// control flag, lock flag) or four (user, client identifier, control flag, lock flag).

#include <QString>
#include <QStringList>

namespace session {

struct ConnectionsReply {
    bool parsed = false;  // false when the reply has no "," or fewer than three fields
    bool fourFieldForm = false;
    int count = 0;       // distinct users and PCs (four-field form), else the header or 0
    QStringList fields;  // the fields after the count
    QStringList users;   // as the users dialog lists them
    QString lockHolder;  // another connection holding the lock
    QString controlHolder;
    // The holders' names as sent and their PCs (empty in the three-field form).
    QString lockUser, lockPc, controlUser, controlPc;
    bool myLock = false;  // one of this program's own connections holds it
    bool myControl = false;
};

// userName: the name this program registered; clientIdentifier: this PC's.
ConnectionsReply ParseConnectionsReply(const QString& reply, const QString& userName,
                                       const QString& clientIdentifier);

}  // namespace session
