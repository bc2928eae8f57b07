#pragma once

// Follows the running test's measurement record session of one instrument: chooses the session,
// learns its items, reads new records in blocks of 60, keeps only changed values and hands them
// to the user events and then to the results subsystem; opens and closes the test run and
// (re)builds the user events at each run start. Runs on the user-interface thread, called by the
// instrument's session; it follows the run without a results database as well.

#include <QCoro/QCoroTask>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "monitoring/measurement_item.h"
#include "monitoring/measurement_results_port.h"
#include "monitoring/monitored_instrument.h"
#include "monitoring/notification_criteria.h"
#include "monitoring/run_follower_port.h"
#include "monitoring/user_event_registry.h"

namespace monitoring {

// Shared by every follower; owned by the application. results is null while no results manager
// exists.
struct CMonitoringContext {
    AMeasurementResultsPort* results = nullptr;
    CUserEventContext events;
    // The events of the open runs, which judge the values as they are read; not owned.
    CUserEventRegistry* userEvents = nullptr;
};

class CMeasurementFollower final : public ARunFollower {
public:
    // Blocks of 60 records step by 59: each block starts with the previous block's last record.
    static constexpr qint64 kBlockStep = 59;
    // At most 3721 records are caught up after a gap.
    static constexpr qint64 kCatchUpLimit = 3720;
    // The first read of a run starts at most 20 records back.
    static constexpr qint64 kFirstReadBack = 20;
    static constexpr int kDataAttempts = 3;

    CMeasurementFollower(std::unique_ptr<AMonitoredInstrument> instrument,
                         const CMonitoringContext* context);
    ~CMeasurementFollower() override;
    CMeasurementFollower(const CMeasurementFollower&) = delete;
    CMeasurementFollower& operator=(const CMeasurementFollower&) = delete;

    QCoro::Task<bool> LoadMeasurementDefinitions() override;
    QCoro::Task<> PollMeasurements() override;
    QStringList EventMeasurements() const override;
    void DeactivateUserEvents() override;
    QCoro::Task<> FetchMeasurements();
    void ActivateUserEvents();
    // A results database came after the run had opened (it could not be reached before): the
    // run starts there from the last record read, its events are told for the digest.
    void ResultsArrived();

    AMonitoredInstrument& Instrument() { return *instrument_; }
    CNotificationCriteria& Criteria() { return criteria_; }
    const CNotificationCriteria& Criteria() const { return criteria_; }
    // Where the instrument's user events deliver; events made for it elsewhere take this too.
    const CUserEventContext* EventContext() const { return context_ ? &context_->events : nullptr; }
    const QString& MrsSession() const { return mrsSession_; }
    const std::vector<MeasurementItem>& MeasurementItems() const { return items_; }
    bool HasMeasurementItems() const { return !items_.empty(); }
    // The newest record the instrument said it holds at the last read; 0 before the first.
    qint64 NewestRecord() const { return newestRecord_; }
    // Values the instrument sent that were no number of their item's kind: stored as no value.
    quint64 GarbledValues() const { return garbledValues_; }

    // The text posted when events name measurements the instrument does not report.
    static QString OutOfContextText(const QString& instrument, const QString& list);

    // The events that choices 0, 1 and 2 watch, built from the instrument's current settings
    // (none for choices 3 and 4).
    std::vector<std::unique_ptr<CUserEvent>> GeneratedEvents() const;

private:
    AMeasurementResultsPort* Results() const { return context_ ? context_->results : nullptr; }
    // Reads one block; false when a query failed or the replies never matched. texts receives
    // each item's last value text, kept once the block's values are stored.
    QCoro::Task<bool> ReadBlock(qint64 from, qint64 to, bool firstRead, MeasurementBatch* batch,
                                std::map<QString, QString>* texts);

    std::unique_ptr<AMonitoredInstrument> instrument_;
    const CMonitoringContext* context_;
    CNotificationCriteria criteria_;
    QString mrsSession_;
    // When the followed session began, as the catalogue lists it; empty when it does not.
    std::optional<qint64> sessionStart_;
    std::vector<MeasurementItem> items_;
    // The text of each item's last record read, by definition.
    std::map<QString, QString> lastTexts_;
    // The data queries of one block, kept from block to block.
    std::vector<AMonitoredInstrument::BatchQuery> blockQueries_;
    qint64 newestRecord_ = 0;
    quint64 garbledValues_ = 0;
    // Reads in a row that failed at the edge where the instrument ages its records out.
    int edgeReadsFailed_ = 0;
    // The run's first block has not been stored yet (the database refused it): it is read
    // again as a first read.
    bool firstBlockPending_ = false;
    // The last block read was refused by the results database: a gap it leaves is the
    // database's, not the link's.
    bool storeRefused_ = false;
    // The newest record time the user events judged in a block the database refused: read
    // again, those records are stored, not judged twice.
    qint64 judgedNotStoredUpTo_ = 0;
    // The newest record time the user events judged in this run.
    qint64 lastJudged_ = 0;
    // The recording was taken over from another program: the next first read continues its
    // run and keeps what was judged meanwhile.
    bool takingOver_ = false;
    // Hands the block's values to the user events (those not judged already) and wakes the
    // tick; the newest record time of the block.
    qint64 EvaluateBlock(const MeasurementBatch& batch, qint64 newestRecord);
};

}  // namespace monitoring
