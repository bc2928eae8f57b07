/*
 * Takes and gives back a hold on the results database through a connection of its own. Lock
 * remembers the engine it was given, because that decides how Unlock ends the transaction before
 * closing the connection.
 */
#include "database_locker.h"

namespace testing_support {

bool DatabaseLocker::Lock(const QString& connectString, TestEngine engine) {
    engine_ = engine;
    if (!connection_.Open(connectString, 5)) {
        return false;
    }
    results::odbc::Statement begin(connection_, 5);
    if (engine == TestEngine::Sqlite) {
        return begin.ExecDirect(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    // With autocommit on, the DO block would be a transaction of its own and its table locks would
    // end with the statement.
    return connection_.SetAutoCommit(false) &&
           begin.ExecDirect(QStringLiteral(
               "DO $$ DECLARE t record; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE "
               "schemaname = 'public' LOOP EXECUTE 'LOCK TABLE ' || "
               "quote_ident(t.tablename) || ' IN ACCESS EXCLUSIVE MODE'; END LOOP; END $$"));
}

bool DatabaseLocker::Unlock() {
    bool ok = true;
    if (engine_ == TestEngine::Sqlite) {
        // The statement's handle goes before the connection it belongs to.
        results::odbc::Statement commit(connection_, 5);
        ok = commit.ExecDirect(QStringLiteral("COMMIT"));
    } else {
        ok = connection_.Commit();
    }
    connection_.Close();
    return ok;
}

}  // namespace testing_support
