#pragma once

// What happened during one test run, read back from the results database and put in time order:
// the recorded values of chosen items (for the plots), and the run's episodes, "no data"
// intervals and control changes (for the digest mail and file that replace one mail per event).

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "monitoring/user_event.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

class CVellDatabase;

// One item of a run: the group's table, the measurement and its value column.
struct SeriesKey {
    QString table;
    QString measurement;
    QString result;
    // "bit" items are alarms (on/off), the others counts or values.
    bool alarm = false;

    QString Label() const { return measurement + QLatin1Char(' ') + result; }
};

struct SeriesPoint {
    qint64 time = 0;
    double value = 0.0;
};

// The values of one item as recorded: only changes are stored, so a value holds until the next
// point. The first point may stand before the span (the value in force at its start).
struct RunSeries {
    SeriesKey key;
    std::vector<SeriesPoint> points;
};

struct RunSpan {
    qint32 testRun = 0;
    qint64 start = 0;
    qint64 end = 0;  // 0 while the run is open
};

// An interval without data: the values in it are unknown, so plots break their lines there.
// from is the last record stored before it, to the first stored after it.
struct NoDataInterval {
    qint64 from = 0;
    qint64 to = 0;
    QString reason{};  // why the records were never read; empty when nobody knows

    bool operator==(const NoDataInterval&) const = default;
};

// One line of the digest.
struct DigestEntry {
    qint64 time = 0;
    QString text;
};

class RunDigest {
public:
    // The newest run of the instrument; false on a failed read, run->testRun 0 when there is none.
    static bool LatestRun(CVellDatabase& database, const QString& instrument, RunSpan* run);

    // The item's points recorded in [from, to], led by the value in force at `from`.
    static bool ReadSeries(CVellDatabase& database, qint32 testRun, const SeriesKey& key,
                           qint64 from, qint64 to, RunSeries* series);

    // Splits a series at the no-data intervals: each piece is drawn as its own line, and a value
    // is never carried across a gap.
    static std::vector<std::vector<SeriesPoint>> Segments(const RunSeries& series,
                                                          const std::vector<NoDataInterval>& gaps,
                                                          qint64 from, qint64 to);

    explicit RunDigest(QString instrument = {});

    void AddEpisode(qint64 start, const QString& summaryText);
    void AddNoData(const NoDataInterval& interval);
    void AddControlChange(qint64 time, const QString& text);
    bool Empty() const { return entries_.empty(); }
    // Takes the collected entries for a digest and starts collecting anew.
    std::vector<DigestEntry> Take();

    // The digest's text: a title line, the line naming the clock, then the entries in time
    // order, each with its time. now is in the instrument's clock.
    static QString Text(const QString& instrument, const RunSpan& run,
                        std::vector<DigestEntry> entries, qint64 now);

private:
    QString instrument_;
    std::vector<DigestEntry> entries_;
};

// Where digests go: one mail to the events' e-mail recipients and one file under "Results".
struct DigestSink {
    monitoring::ANotificationPort* mail = nullptr;
    // Empty: the "InstallDir" setting's.
    QString installDir;
    // Told of each digest file written.
    std::function<void(const QString& path)> written;
};

// The episodes of every instrument whose events send a digest, kept until its digest goes out:
// at the end of the run, and every few hours of a long run when its events ask for that.
class DigestCollector {
public:
    // May run on the tick thread.
    void EpisodeEnded(const monitoring::EpisodeNote& note);
    void RunStarted(const QString& instrument, qint64 startTime);
    // An event of the instrument's run asks for a digest (hours as EpisodeNote::digestHours):
    // the digest goes out even when no episode ends, listing the gaps and control changes.
    void DigestWanted(const QString& instrument, qint32 hours, const QString& recipients);

    // The run ended (its row carries the end): its digest goes out when its events asked for
    // one. False when it was due and could not be written. now is in the instrument's clock, as
    // every time of the run is.
    bool RunEnded(CVellDatabase* database, const QString& instrument, const DigestSink& sink,
                  qint64 now);
    // A digest of what happened since the last one, when its period has run out.
    bool Periodic(CVellDatabase* database, const QString& instrument, const DigestSink& sink,
                  qint64 now);

    // The digest's file name for a run of an instrument.
    static QString FileName(const QString& instrument, qint32 testRun, qint64 time);

private:
    struct Pending {
        std::vector<DigestEntry> episodes;
        QString recipients;
        qint32 hours = -1;
        qint64 since = 0;  // start of the span the next digest covers
    };
    static void Merge(Pending& pending, qint32 hours, const QString& recipients);
    bool Send(CVellDatabase* database, const QString& instrument, Pending pending,
              const DigestSink& sink, qint64 now);

    // Guards pending_.
    std::mutex mutex_;
    std::map<QString, Pending> pending_;
};

}  // namespace results
