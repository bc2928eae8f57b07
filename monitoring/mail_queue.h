#pragma once

// The e-mail queue the e-mail thread empties, guarded by "CEmailThread Mutex". A job whose lock
// is not obtained within 100000 ms is discarded. With a journal, every queued mail but a test mail
// is also kept on disk until it was sent or refused for good, so a restart sends what an earlier
// start left; a mail put off by the server waits a growing pause before its next attempt while
// the mails behind it go on.

#include <chrono>
#include <deque>
#include <optional>

#include "monitoring/mail_job.h"
#include "platform/local_journal.h"

namespace monitoring {

class CMailQueue {
public:
    // Guards the waiting jobs.
    static const QString kLockName;
    static constexpr std::chrono::milliseconds kLockWait{100000};
    // The pause after the first failed attempt; it doubles with every further one.
    static constexpr std::chrono::seconds kFirstPause{2};
    using Clock = std::chrono::steady_clock;

    struct Queued {
        quint64 key = 0;
        MailJob job;
        int attempts = 0;  // failed attempts so far
    };

    // The journal file in an installation folder.
    static QString JournalPathIn(const QString& installDir);
    // Keeps the mails in the journal at path from now on, behind the ones an earlier start left
    // there (queued first); notice receives the text about a damaged journal. False when no journal
    // can be had: the queue then lives in memory only.
    bool OpenJournal(const QString& path, QString* notice = nullptr);

    // False when the job was discarded.
    bool Queue(MailJob job);
    // The oldest mail whose time has come; it stays queued until Done or Retry.
    std::optional<Queued> NextDue(Clock::time_point now);
    // Sent, or given up: off the queue and the journal.
    void Done(quint64 key);
    // Tried again after a pause that doubles with every attempt, at most cap; the others go on.
    void Retry(quint64 key, Clock::time_point now, std::chrono::seconds cap);
    // No server answered: every mail waits, in its order, a pause that doubles with every such
    // attempt in a row, at most cap.
    void HoldAll(quint64 key, Clock::time_point now, std::chrono::seconds cap);
    std::optional<MailJob> TakeFirst();
    int Size();
    // Mails kept in the journal.
    qint64 Journaled() const { return journal_.Count(); }

    static QByteArray Encode(const MailJob& job);
    static bool Decode(const QByteArray& bytes, MailJob* job);

private:
    struct Entry {
        quint64 key = 0;
        qint64 journalId = 0;  // 0: in memory only
        MailJob job;
        int attempts = 0;
        Clock::time_point due{};
    };
    void Forget(const Entry& entry);
    static std::chrono::seconds Pause(int attempts, std::chrono::seconds cap);

    std::deque<Entry> jobs_;
    platform::LocalJournal journal_;
    quint64 nextKey_ = 1;
    int awayAttempts_ = 0;
    Clock::time_point pausedUntil_{};
};

}  // namespace monitoring
