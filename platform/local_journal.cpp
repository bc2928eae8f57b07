/*
 * Keeps payloads as numbered rows of one SQLite table and hands them back in number order. Open
 * has to succeed first: it runs OpenFile, which checks the file and loads count_, and after damage
 * it renames the file and runs OpenFile once more. Append and Remove then change the table and
 * count_ together, and Oldest reads through After. OpenFile and ErrorText run with mutex_ held; it
 * is not recursive, so they must not call a method that locks it.
 */
#include "platform/local_journal.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/debug_output.h"

namespace platform {

namespace {

// A statement that finalises itself.
class Query {
public:
    Query(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool Prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* Get() const { return stmt_; }
    int Step() { return rc_ = sqlite3_step(stmt_); }
    int Code() const { return rc_; }

private:
    // Must stay declared before rc_: members initialise in this order, and the prepare call that
    // initialises rc_ writes stmt_. The other way round, this nullptr would overwrite the prepared
    // statement.
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

bool Damaged(int code) {
    // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267
    // & 0xff gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

LocalJournal::~LocalJournal() {
    Close();
}

bool LocalJournal::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_ != nullptr;
}

void LocalJournal::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ != nullptr) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    count_ = 0;
}

QString LocalJournal::ErrorText() const {
    return db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("not open");
}

QString LocalJournal::LastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

bool LocalJournal::Open(const QString& path, QString* notice) {
    // Close locks mutex_ itself, so it has to run before the lock below is taken, or this thread
    // would deadlock.
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (OpenFile(&error)) {
        return true;
    }
    // OpenFile leaves db_ null for trouble other than damage, such as missing access rights, so
    // the file stays in place with its entries.
    if (db_ == nullptr) {
        lastError_ = error;
        return false;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    // What the file held cannot be read back: it is kept aside for a look, and new entries go to
    // a fresh journal rather than being refused.
    const QString aside = path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // SQLite finds a rollback journal by the database's name; left behind, it could be rolled back
    // into the new file. Often there is none, so a failed rename here is ignored.
    QFile::rename(path + QStringLiteral("-journal"), aside + QStringLiteral("-journal"));
    if (!QFile::rename(path, aside)) {
        lastError_ = QStringLiteral("the damaged journal ") + path +
                     QStringLiteral(" cannot be moved aside");
        return false;
    }
    const QString text =
        QStringLiteral("The local journal ") + path + QStringLiteral(" was damaged (") + error +
        QStringLiteral("); it was moved to ") + aside + QStringLiteral(" and a new journal begins");
    DebugOutput(text);
    if (notice != nullptr) {
        *notice = text;
    }
    if (OpenFile(&error)) {
        return true;
    }
    if (db_ != nullptr) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    lastError_ = error;
    return false;
}

// Opens the file and checks it; on failure error says why and db_ stays open only when the file
// itself is damaged.
bool LocalJournal::OpenFile(QString* error) {
    const QByteArray file = QFile::encodeName(path_);
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *error = ErrorText();
        // A failed open usually still yields a handle, which holds the message read above and has
        // to be closed; closing null does nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    int failure = SQLITE_OK;
    auto run = [&](const char* sql) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            failure = rc;
            *error = ErrorText();
        }
        return rc == SQLITE_OK;
    };
    // Every commit reaches the disk before it returns: an entry appended is never lost.
    bool ok = run("PRAGMA synchronous=FULL") &&
              run("CREATE TABLE IF NOT EXISTS journal_entries (id INTEGER PRIMARY KEY "
                  "AUTOINCREMENT, payload BLOB NOT NULL)");
    if (ok) {
        Query check(db_, "PRAGMA quick_check");
        if (!check.Prepared() || check.Step() != SQLITE_ROW) {
            failure = check.Code();
            *error = ErrorText();
            ok = false;
        } else if (const auto* text =
                       reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0));
                   text == nullptr || qstrcmp(text, "ok") != 0) {
            // The check reports problems as a row of text while Step itself succeeds, so the code
            // is set by hand for Damaged to recognise.
            failure = SQLITE_CORRUPT;
            *error = text != nullptr ? QString::fromUtf8(text) : QStringLiteral("check failed");
            ok = false;
        }
    }
    if (ok) {
        Query count(db_, "SELECT COUNT(*) FROM journal_entries");
        if (count.Prepared() && count.Step() == SQLITE_ROW) {
            count_ = sqlite3_column_int64(count.Get(), 0);
        } else {
            failure = count.Code();
            *error = ErrorText();
            ok = false;
        }
    }
    // The Query objects above are finalised by now, as sqlite3_close refuses while a statement is
    // open. A lock that outlasts the 5000 ms timeout gives SQLITE_BUSY, which is not damage, so
    // Open will not move the file.
    if (!ok && !Damaged(failure)) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return ok;
}

bool LocalJournal::Append(const QByteArray& payload, qint64* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) {
        lastError_ = QStringLiteral("not open");
        return false;
    }
    // Without an explicit transaction the insert has committed once Step returns SQLITE_DONE, so
    // id and count_ are touched only after that.
    Query insert(db_, "INSERT INTO journal_entries (payload) VALUES (?)");
    if (!insert.Prepared() ||
        sqlite3_bind_blob(insert.Get(), 1, payload.constData(), static_cast<int>(payload.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK ||
        insert.Step() != SQLITE_DONE) {
        lastError_ = ErrorText();
        return false;
    }
    if (id != nullptr) {
        *id = sqlite3_last_insert_rowid(db_);
    }
    ++count_;
    return true;
}

bool LocalJournal::Oldest(std::optional<Entry>* entry) {
    entry->reset();
    std::vector<Entry> entries;
    // Ids start at 1, so the first entry after 0 is the oldest. After takes mutex_, which is why
    // it is not locked here.
    if (!After(0, 1, &entries)) {
        return false;
    }
    if (!entries.empty()) {
        *entry = std::move(entries.front());
    }
    return true;
}

bool LocalJournal::After(qint64 afterId, int limit, std::vector<Entry>* entries) {
    entries->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) {
        lastError_ = QStringLiteral("not open");
        return false;
    }
    if (count_ == 0) {
        return true;
    }
    // AUTOINCREMENT does not reuse removed numbers, so a reader can go on from the last id it saw:
    // with rows 3, 5 and 8, afterId 3 and limit 1 give 5.
    Query select(db_, "SELECT id, payload FROM journal_entries WHERE id > ? ORDER BY id LIMIT ?");
    if (!select.Prepared() || sqlite3_bind_int64(select.Get(), 1, afterId) != SQLITE_OK ||
        sqlite3_bind_int(select.Get(), 2, limit) != SQLITE_OK) {
        lastError_ = ErrorText();
        return false;
    }
    while (select.Step() == SQLITE_ROW) {
        Entry entry;
        entry.id = sqlite3_column_int64(select.Get(), 0);
        // A zero-length blob comes back as a null pointer with 0 bytes, which makes an empty
        // payload.
        const void* bytes = sqlite3_column_blob(select.Get(), 1);
        entry.payload =
            QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(select.Get(), 1));
        entries->push_back(std::move(entry));
    }
    // The loop also ends on a read error; the entries gathered so far are then dropped rather than
    // returned as a full answer.
    if (select.Code() != SQLITE_DONE) {
        lastError_ = ErrorText();
        entries->clear();
        return false;
    }
    return true;
}

bool LocalJournal::Remove(qint64 id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) {
        lastError_ = QStringLiteral("not open");
        return false;
    }
    Query remove(db_, "DELETE FROM journal_entries WHERE id = ?");
    if (!remove.Prepared() || sqlite3_bind_int64(remove.Get(), 1, id) != SQLITE_OK ||
        remove.Step() != SQLITE_DONE) {
        lastError_ = ErrorText();
        return false;
    }
    // Deleting an absent id succeeds with zero changes: from count_ 3, removing entry 7 twice
    // gives 2 and then still 2.
    if (sqlite3_changes(db_) > 0 && count_ > 0) {
        --count_;
    }
    return true;
}

qint64 LocalJournal::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_ != nullptr ? count_ : 0;
}

}  // namespace platform
