#pragma once

// A durable first-in first-out store of opaque entries in an embedded SQLite file: what could not
// be handed on now (a batch of results, a mail) waits here across restarts until it can. Every
// append and delete is one transaction synced to the disk before it returns. A file that is no
// journal is renamed aside and an empty journal begins. The count is kept in memory, so asking
// whether anything waits never touches the file.

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace platform {

class LocalJournal {
public:
    struct Entry {
        qint64 id = 0;
        QByteArray payload;
    };

    LocalJournal() = default;
    ~LocalJournal();
    LocalJournal(const LocalJournal&) = delete;
    LocalJournal& operator=(const LocalJournal&) = delete;

    // Opens or creates the file (its folder too). A damaged file is moved to
    // "<path>.damaged-<time>" and notice receives the operator's text about it; false (with
    // LastError) when no journal can be had at all.
    bool Open(const QString& path, QString* notice = nullptr);
    bool IsOpen() const;
    void Close();
    const QString& Path() const { return path_; }

    // Appends after every entry there; id receives its number (ever growing).
    bool Append(const QByteArray& payload, qint64* id = nullptr);
    // The oldest entry, or nothing when the journal is empty; false on a read failure.
    bool Oldest(std::optional<Entry>* entry);
    // Entries after the one numbered afterId, oldest first, at most limit of them.
    bool After(qint64 afterId, int limit, std::vector<Entry>* entries);
    bool Remove(qint64 id);
    // Entries waiting; 0 when the journal is not open.
    qint64 Count() const;
    bool IsEmpty() const { return Count() == 0; }

    QString LastError() const;

private:
    bool OpenFile(QString* error);
    QString ErrorText() const;

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    QString path_;
    qint64 count_ = 0;
    QString lastError_;
};

}  // namespace platform
