#pragma once

// Another program holding the whole results database, from a connection of the test's own: on
// SQLite an exclusive transaction, on PostgreSQL every table locked, readers and writers alike
// held off.

#include <QString>

#include "results/odbc.h"
#include "tests/integration/results/engine_fixture.h"

namespace testing_support {

class DatabaseLocker {
public:
    // False when the database cannot be opened or locked.
    bool Lock(const QString& connectString, TestEngine engine);
    // Ends the hold; false when the lock could not be given back in order.
    bool Unlock();

private:
    results::odbc::Connection connection_;
    TestEngine engine_ = TestEngine::Sqlite;
};

}  // namespace testing_support
