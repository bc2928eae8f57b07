/*
 * Keeps outgoing mails in order in memory and mirrors all but test mails to a journal on disk. A
 * sender asks NextDue for a copy of a mail, tries it without holding the lock, and reports back by
 * key through Done, Retry or HoldAll. Two waits work side by side: each entry's own due time, and
 * pausedUntil_, which holds back the whole queue. Entry keys are given anew in each run, while
 * journal ids tie an entry to its stored record.
 */
#include "monitoring/mail_queue.h"

#include <QDataStream>
#include <QDir>
#include <algorithm>

#include "platform/debug_output.h"
#include "platform/named_lock.h"

namespace monitoring {

const QString CMailQueue::kLockName = QStringLiteral("CEmailThread Mutex");

namespace {
constexpr quint8 kFormat = 1;
}  // namespace

QString CMailQueue::JournalPathIn(const QString& installDir) {
    return QDir(installDir).filePath(QStringLiteral("Journal/mail.journal"));
}

QByteArray CMailQueue::Encode(const MailJob& job) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version is pinned on both sides so that a journal stays readable when the program
    // runs on a newer Qt.
    out.setVersion(QDataStream::Qt_6_0);
    // Decode reads these fields in the same order. The test flag and the window are left out,
    // since a window pointer means nothing after a restart.
    out << kFormat << job.recipients << job.subject << job.body;
    return bytes;
}

bool CMailQueue::Decode(const QByteArray& bytes, MailJob* job) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 format = 0;
    in >> format;
    if (format != kFormat) {
        return false;
    }
    in >> job->recipients >> job->subject >> job->body;
    job->test = false;
    job->window = nullptr;
    // Requiring the end of the data also rejects a record with bytes left over.
    return in.status() == QDataStream::Ok && in.atEnd();
}

bool CMailQueue::OpenJournal(const QString& path, QString* notice) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return false;
    }
    if (!journal_.Open(path, notice)) {
        platform::DebugOutput(QStringLiteral("The mail journal cannot be opened: ") +
                              journal_.LastError());
        return false;
    }
    std::deque<Entry> earlier;
    qint64 after = 0;
    for (;;) {
        std::vector<platform::LocalJournal::Entry> entries;
        if (!journal_.After(after, 100, &entries) || entries.empty()) {
            break;
        }
        for (platform::LocalJournal::Entry& stored : entries) {
            // Moves on before decoding, so an unreadable record cannot be fetched again by the
            // next round of up to 100.
            after = stored.id;
            Entry entry;
            if (!Decode(stored.payload, &entry.job)) {
                platform::DebugOutput(QStringLiteral("A queued mail cannot be read back; dropped"));
                journal_.Remove(stored.id);
                continue;
            }
            entry.key = nextKey_++;
            entry.journalId = stored.id;
            earlier.push_back(std::move(entry));
        }
    }
    // Mails queued before the journal opened come after the ones it kept.
    for (Entry& entry : jobs_) {
        // Only mails without a journal record are appended, which keeps a mail from being stored
        // twice.
        if (!entry.job.test && entry.journalId == 0) {
            journal_.Append(Encode(entry.job), &entry.journalId);
        }
        earlier.push_back(std::move(entry));
    }
    jobs_ = std::move(earlier);
    return true;
}

bool CMailQueue::Queue(MailJob job) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return false;
    }
    Entry entry;
    entry.key = nextKey_++;
    // A failed append is only logged: the mail still goes into the memory queue and can be sent in
    // this run.
    if (!job.test && journal_.IsOpen() && !journal_.Append(Encode(job), &entry.journalId)) {
        platform::DebugOutput(QStringLiteral("A mail cannot be kept in the mail journal: ") +
                              journal_.LastError());
    }
    entry.job = std::move(job);
    jobs_.push_back(std::move(entry));
    return true;
}

std::optional<CMailQueue::Queued> CMailQueue::NextDue(Clock::time_point now) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return std::nullopt;
    }
    // A test mail never waits: the operator is looking at its outcome.
    const bool paused = now < pausedUntil_;
    for (const Entry& entry : jobs_) {
        // During a common pause a test mail is picked even if its own due time lies ahead;
        // otherwise the first entry that is due wins, so one put off by Retry is passed over.
        if (paused ? entry.job.test : entry.due <= now) {
            return Queued{entry.key, entry.job, entry.attempts};
        }
    }
    return std::nullopt;
}

void CMailQueue::Forget(const Entry& entry) {
    if (entry.journalId != 0 && !journal_.Remove(entry.journalId)) {
        platform::DebugOutput(QStringLiteral("A sent mail cannot be taken off the mail journal: ") +
                              journal_.LastError());
    }
}

void CMailQueue::Done(quint64 key) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return;
    }
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [key](const Entry& entry) { return entry.key == key; });
    if (it != jobs_.end()) {
        Forget(*it);
        jobs_.erase(it);
    }
    // A finished mail ends the run of unanswered attempts, so the next HoldAll starts again from
    // the first pause.
    awayAttempts_ = 0;
}

std::chrono::seconds CMailQueue::Pause(int attempts, std::chrono::seconds cap) {
    std::chrono::seconds pause = kFirstPause;
    // With a cap of 10 s, attempts 1 to 4 give 2, 4, 8 and 10 s. Stopping at the cap also keeps
    // the doubling from overflowing after many attempts.
    for (int i = 1; i < attempts && pause < cap; ++i) {
        pause *= 2;
    }
    return std::min(pause, cap);
}

void CMailQueue::HoldAll(quint64 key, Clock::time_point now, std::chrono::seconds cap) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return;
    }
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [key](const Entry& entry) { return entry.key == key; });
    if (it != jobs_.end()) {
        // Retry uses this same counter: a mail held twice here waits 8 s at its first Retry, if
        // the cap allows.
        ++it->attempts;
    }
    pausedUntil_ = now + Pause(++awayAttempts_, cap);
}

void CMailQueue::Retry(quint64 key, Clock::time_point now, std::chrono::seconds cap) {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns()) {
        return;
    }
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [key](const Entry& entry) { return entry.key == key; });
    if (it == jobs_.end()) {
        return;
    }
    it->due = now + Pause(++it->attempts, cap);
    awayAttempts_ = 0;
}

std::optional<MailJob> CMailQueue::TakeFirst() {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    if (!lock.Owns() || jobs_.empty()) {
        return std::nullopt;
    }
    // The journal record goes first, while the entry still carries its id; a mail taken this way
    // does not come back after a restart.
    Forget(jobs_.front());
    MailJob job = std::move(jobs_.front().job);
    jobs_.pop_front();
    return job;
}

int CMailQueue::Size() {
    platform::NamedLockGuard lock(kLockName, kLockWait);
    return lock.Owns() ? static_cast<int>(jobs_.size()) : 0;
}

}  // namespace monitoring
