/*
 * Builds two multisets of the same Row type, one from a simulator's replies and one from the
 * results tables, so that a test can compare them with ==. Both sides pass values through
 * Normalised and Number, because a row matches only if its text is identical. Duplicates, Listing
 * and Difference turn those multisets into text for a failed assertion. PrivatePostgres runs a
 * throwaway server through its command-line tools: Create picks the binaries and the port and
 * makes the cluster, and Start and Stop then reuse them.
 */
#include "recording_oracle.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <map>

#include "results/odbc.h"
#include "tests/integration/simulator/sim_fixture.h"

namespace recording_test {

namespace {

// Strips one surrounding pair of double quotes; spaces inside the quotes stay. The size check
// leaves a lone quote character as it is.
QString Unquoted(QString text) {
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text = text.mid(1, text.size() - 2);
    }
    return text;
}

// A status as the simulator writes it.
QString Normalised(const QString& text) {
    // Accepts the spellings a boolean or an integer column can come back in: "t", "TRUE" and "1"
    // give "1". Text that is not a whole number, such as "f" or an empty string, converts to 0 and
    // gives "0".
    const QString value = text.trimmed().toLower();
    const bool on =
        value == QLatin1String("true") || value == QLatin1String("t") || value.toLongLong() != 0;
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A count or a ratio, exactly: the whole numbers and the ratios share the "Count" columns.
QString Number(double value) {
    // 17 significant digits tell any two different doubles apart, so equal text means equal value.
    // Whole numbers stay short: 3 gives "3".
    return QString::number(value, 'g', 17);
}

}  // namespace

// Asks for the first session in the catalogue, then its definitions, and walks each definition's
// values from from to to, inserting a row only where the value changes. On failure error is set,
// and rows may already hold the items read before it. With to below from no values are requested
// and no rows result.
bool ExpectedRows(const QString& address, qint64 from, qint64 to, Rows* rows, QString* error) {
    rows->clear();
    simtest::ScpiClient client;
    if (!client.Connect(address, 24789, error)) {
        return false;
    }
    const QStringList catalogue =
        QString::fromLatin1(client.QueryOr(":SENS:DATA:TEL:MRS:CAT?")).split(QLatin1Char(','));
    // Splitting an empty reply still yields one empty field, so fewer than two fields covers both
    // no reply and no session name.
    if (catalogue.size() < 2) {
        *error = QStringLiteral("no session in ") + catalogue.join(QLatin1Char(','));
        return false;
    }
    // The name may arrive with or without quotes; stripping and adding them again gives exactly
    // one pair.
    const QByteArray session = '"' + Unquoted(catalogue[1]).toLatin1() + '"';
    const QStringList definitions =
        QString::fromLatin1(client.QueryOr(":SENS:DATA:TEL:MRS:DEF? " + session))
            .split(QLatin1Char(','));
    for (qsizetype i = 1; i < definitions.size(); ++i) {
        const QByteArray definition = definitions[i].trimmed().toLatin1();
        // The quotes enclose the whole comma-separated reply, so they come off before the split;
        // otherwise they would stick to the first and last fields.
        const QStringList type =
            Unquoted(QString::fromLatin1(client.QueryOr(":SYST:LOGG:NAME? \"SDH\"," + definition)))
                .split(QLatin1Char(','));
        if (type.size() < 4) {
            continue;
        }
        // Field 3 is the kind of item. Kinds other than bit, int and float are passed over without
        // an error.
        const bool isBit = type[3].trimmed() == QLatin1String("bit");
        if (!isBit && type[3].trimmed() != QLatin1String("int") &&
            type[3].trimmed() != QLatin1String("float")) {
            continue;
        }
        // Declared outside the block loop so that the first record of a block is compared with the
        // last one of the block before. It starts afresh for each definition.
        QString previous;
        // Reads in blocks of at most 500 records, both ends included: 1000 to 1700 becomes
        // 1000..1499 and 1500..1700.
        for (qint64 start = from; start <= to; start += 500) {
            const qint64 end = qMin(to, start + 499);
            const QStringList values =
                QString::fromLatin1(client.QueryOr(":SENS:DATA:TEL:MRS:DATA? " + session + ',' +
                                                       definition + ',' +
                                                       QByteArray::number(start) + ',' +
                                                       QByteArray::number(end) + ",1,1",
                                                   10000))
                    .split(QLatin1Char(','));
            // A full reply has one leading field and then one value per record, so 500 records
            // make 501 fields. The check also keeps the indexing below within the list.
            if (values.size() != end - start + 2) {
                *error = QStringLiteral("short data reply for ") + QString::fromLatin1(definition);
                return false;
            }
            for (qint64 record = start; record <= end; ++record) {
                const QString value = values[record - start + 1].trimmed();
                // The first record has no predecessor and counts as changed unless it reads "0".
                // The values 0,3,3,0 therefore give two rows: the 3 at the second record and the 0
                // at the fourth.
                const bool changed =
                    record == from ? value != QLatin1String("0") : value != previous;
                if (changed) {
                    rows->insert({type[0].trimmed(), record + 2,
                                  isBit ? Normalised(value) : Number(value.toDouble())});
                }
                previous = value;
            }
        }
    }
    return true;
}

bool StoredRuns(const QString& connectString, std::vector<StoredRun>* runs, QString* error) {
    runs->clear();
    results::odbc::Connection connection;
    if (!connection.Open(connectString, 5)) {
        *error = connection.Error().ToString();
        return false;
    }
    results::odbc::Statement statement(connection, 30);
    if (!statement.ExecDirect(
            QStringLiteral("SELECT \"Test Run\", \"Instrument\", \"Start Time\", "
                           "\"End Time\" FROM \"TestRuns\" ORDER BY \"Test Run\""))) {
        *error = statement.Error().ToString();
        return false;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        results::SqlValue number, instrument, start, end;
        statement.GetValue(1, results::SqlType::Integer, &number);
        statement.GetValue(2, results::SqlType::Text, &instrument);
        statement.GetValue(3, results::SqlType::DateTime, &start);
        statement.GetValue(4, results::SqlType::DateTime, &end);
        // A run without an end time gets 0, which lets the caller tell an open run from an ended
        // one.
        runs->push_back({number.ToInt(), instrument.ToText().trimmed(), start.ToDateTime(),
                         end.IsNull() ? 0 : end.ToDateTime()});
    }
    return true;
}

// Takes the table names from the database's own list, then queries every table once for Count and
// once for Status, merging the results into one multiset. Repeated rows are kept, which is what
// lets Duplicates find them.
bool StoredRows(const QString& connectString, qint32 testRun, Rows* rows, QString* error) {
    rows->clear();
    results::odbc::Connection connection;
    if (!connection.Open(connectString, 5)) {
        *error = connection.Error().ToString();
        return false;
    }
    QStringList tables;
    {
        // The inner scope ends this statement before the per-table queries start on the same
        // connection.
        results::odbc::Statement statement(connection, 30);
        if (!statement.ExecDirect(
                QStringLiteral("SELECT \"Table Name\" FROM \"List Of Tables\""))) {
            *error = statement.Error().ToString();
            return false;
        }
        bool hasRow = false;
        while (statement.Fetch(&hasRow)) {
            results::SqlValue name;
            statement.GetValue(1, results::SqlType::Text, &name);
            tables << name.ToText().trimmed();
        }
    }
    for (const QString& table : tables) {
        // A row fills the value column of its item's result; the others stay NULL.
        for (const QString& column : {QStringLiteral("Count"), QStringLiteral("Status")}) {
            // The value column is selected twice so that it can be read as text from position 3
            // and as a double from position 4.
            results::odbc::Statement statement(connection, 30);
            if (!statement.ExecDirect(
                    QStringLiteral(
                        "SELECT \"Measurement\", \"Timestamp\", \"%2\", \"%2\" FROM \"%1\" "
                        "WHERE \"Test Run\" = ? AND \"%2\" IS NOT NULL")
                        .arg(table, column),
                    {results::SqlValue::Int(testRun)})) {
                continue;  // the table has no such column
            }
            bool hasRow = false;
            const bool isStatus = column == QLatin1String("Status");
            while (statement.Fetch(&hasRow)) {
                results::SqlValue measurement, time, text, number;
                statement.GetValue(1, results::SqlType::Text, &measurement);
                statement.GetValue(2, results::SqlType::DateTime, &time);
                // Read as text for Count as well, because the check below needs it. A literal also
                // passes IS NOT NULL, so without that check a table lacking the column would add a
                // false row for each of the run's records.
                statement.GetValue(3, results::SqlType::Text, &text);
                if (text.ToText() == column) {
                    continue;  // SQLite reads an unknown quoted name as a text literal
                }
                if (!isStatus) {
                    statement.GetValue(4, results::SqlType::Double, &number);
                }
                rows->insert({measurement.ToText().trimmed(), time.ToDateTime(),
                              isStatus ? Normalised(text.ToText()) : Number(number.ToDouble())});
            }
        }
    }
    return true;
}

QString Duplicates(const Rows& rows) {
    QStringList out;
    // upper_bound jumps past all rows equal to the current one, so a row stored three times is
    // listed once, with x3.
    for (auto it = rows.begin(); it != rows.end(); it = rows.upper_bound(*it)) {
        if (rows.count(*it) > 1) {
            out << QStringLiteral("%1@%2=%3 x%4")
                       .arg(it->measurement)
                       .arg(it->time)
                       .arg(it->value)
                       .arg(rows.count(*it));
        }
    }
    return out.join(QStringLiteral(", "));
}

QString Listing(const Rows& rows) {
    QStringList out;
    for (const Row& row : rows) {
        out << QStringLiteral("%1@%2=%3").arg(row.measurement).arg(row.time).arg(row.value);
    }
    return out.join(QStringLiteral(", "));
}

QString Difference(const Rows& expected, const Rows& stored) {
    QStringList out;
    for (const Row& row : expected) {
        // Tests presence only: a row stored twice but expected once is not listed here, though the
        // multisets differ. Duplicates shows that case.
        if (stored.count(row) == 0) {
            out << QStringLiteral("missing %1@%2=%3")
                       .arg(row.measurement)
                       .arg(row.time)
                       .arg(row.value);
        }
    }
    for (const Row& row : stored) {
        if (expected.count(row) == 0) {
            out << QStringLiteral("extra %1@%2=%3")
                       .arg(row.measurement)
                       .arg(row.time)
                       .arg(row.value);
        }
    }
    // The total is taken before the cut: 35 differences print 20 and then "... 35 in all". Missing
    // rows come first, so extra ones are the first to be cut.
    if (out.size() > 20) {
        const qsizetype total = out.size();
        out = out.mid(0, 20);
        out << QStringLiteral("... %1 in all").arg(total);
    }
    return out.join(QStringLiteral(", "));
}

PrivatePostgres::~PrivatePostgres() {
    // Runs before the members are destroyed, so the server is asked to stop while its data
    // directory still exists.
    Stop();
}

bool PrivatePostgres::Run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        // The server refuses to run as root.
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--"), program} +
                          arguments);
    } else {
        process.start(program, arguments);
    }
    // Success needs all three: finished within 60 seconds, no crash, and exit code 0. A program
    // that cannot be started fails at the wait.
    const bool ok = process.waitForFinished(60000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *output = QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return ok;
}

bool PrivatePostgres::Create(QString* reason) {
    // Reversed name order tries 16 before 14, and the first directory that contains pg_ctl wins.
    for (const QString& candidate :
         QDir(QStringLiteral("/usr/lib/postgresql"))
             .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
        const QString bin =
            QStringLiteral("/usr/lib/postgresql/") + candidate + QStringLiteral("/bin");
        if (QFile::exists(bin + QStringLiteral("/pg_ctl"))) {
            bin_ = bin;
            break;
        }
    }
    if (bin_.isEmpty() || !dir_.isValid()) {
        *reason = QStringLiteral("no PostgreSQL server binaries");
        return false;
    }
    if (::geteuid() == 0) {
        // As root, Run switches to the postgres user, who must be able to write in the temporary
        // directory root has just created.
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:"), dir_.path()});
    }
    {
        // Listening on port 0 makes the system choose a free port. The scope closes the socket
        // again so that the database server can bind that port, and port_ keeps it for later
        // restarts.
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, 0)) {
            port_ = server.serverPort();
        }
    }
    QString output;
    if (!Run(bin_ + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")), QStringLiteral("-U"),
              QStringLiteral("postgres"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")},
             &output)) {
        *reason = QStringLiteral("initdb: ") + output;
        return false;
    }
    if (!Start()) {
        *reason = QStringLiteral("the server did not start");
        return false;
    }
    return true;
}

bool PrivatePostgres::Start() {
    QString output;
    // With -w pg_ctl waits for the server to be ready before it returns. The socket directory is
    // the temporary one, so the system's default is not needed. Data directory and port are the
    // same on each call, so a restart brings back the same databases at the same address.
    running_ =
        Run(bin_ + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-w"), QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")),
             QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
             QStringLiteral("start"), QStringLiteral("-o"),
             QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                 .arg(port_)
                 .arg(dir_.path())},
            &output);
    return running_;
}

bool PrivatePostgres::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop.
    if (!running_) {
        return true;
    }
    QString output;
    // Fast mode disconnects clients instead of waiting for them to leave, so a program still
    // connected does not hold up the stop. If pg_ctl fails, running_ stays true and a later call
    // tries again.
    running_ =
        !Run(bin_ + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")), QStringLiteral("-m"),
              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
             &output);
    return !running_;
}

}  // namespace recording_test
