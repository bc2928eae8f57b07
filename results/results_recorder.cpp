#include "results/results_recorder.h"

#include <utility>

#include "monitoring/user_event_port.h"
#include "platform/named_lock.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

namespace results {

ResultsRecorder::ResultsRecorder(CVellMFCProjectSet& testRuns,
                                 std::shared_ptr<DefinitionsMap> definitions)
    : testRuns_(testRuns), database_(testRuns.Database()), definitions_(std::move(definitions)) {
    std::optional<qint32> groupTest;
    std::optional<qint32> testRun;
    initialised_ = testRuns_.Open() && testRuns_.LargestNumbers(&groupTest, &testRun);
    groupTest_ = groupTest.value_or(0) + 1;
    lastTestRun_ = testRun.value_or(0);
}

ResultsRecorder::~ResultsRecorder() = default;

const InstrumentTestRun* ResultsRecorder::OpenRun(const QString& instrumentName) const {
    const auto it = runs_.find(instrumentName);
    return it == runs_.end() ? nullptr : it->second.get();
}

bool ResultsRecorder::StartTestRun(const QString& instrumentName, const QString& location,
                                   qint64 startTime) {
    if (!testRuns_.Open()) {
        return false;
    }
    // A second start without an end replaces the run, which then never gets an end time.
    if (runs_.erase(instrumentName) > 0) {
        --openRuns_;
    }
    qint32 number = 0;
    const bool appended =
        testRuns_.AppendRun(groupTest_, instrumentName, location, startTime, &number);
    if (!appended) {
        return false;
    }
    lastTestRun_ = number;
    auto run = std::make_unique<InstrumentTestRun>();
    run->instrumentName = instrumentName;
    run->testRun = number;
    run->groupTest = groupTest_;
    ++openRuns_;

    bool opened = true;
    const auto definitions = definitions_->find(instrumentName);
    if (definitions != definitions_->end()) {
        for (const auto& [group, definition] : definitions->second) {
            auto writer =
                std::make_unique<MeasurementTableWriter>(database_, group, groupTest_, number);
            opened = writer->Open() && opened;
            run->writers.emplace(group, std::move(writer));
        }
    }
    runs_[instrumentName] = std::move(run);
    recording_ = opened;
    return opened;
}

bool ResultsRecorder::RecordBatch(const MeasurementBatch& batch) {
    if (batch.IsEmpty()) {
        return true;
    }
    const auto run = runs_.find(batch.Records().front().InstrumentName());
    if (run == runs_.end()) {
        return false;
    }
    std::map<MeasurementTableWriter*, std::vector<const MeasurementRecord*>> byWriter;
    std::vector<MeasurementTableWriter*> order;
    for (const MeasurementRecord& record : batch.Records()) {
        const auto writer = run->second->writers.find(record.Group());
        if (writer == run->second->writers.end()) {
            continue;
        }
        auto [it, inserted] = byWriter.try_emplace(writer->second.get());
        if (inserted) {
            order.push_back(writer->second.get());
        }
        it->second.push_back(&record);
    }
    if (order.empty()) {
        return true;
    }
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    {
        odbc::Transaction transaction(database_.Connection());
        if (!transaction.Began()) {
            database_.NoteError(database_.Connection().Error());
            return false;
        }
        for (MeasurementTableWriter* writer : order) {
            if (!writer->Write(byWriter[writer])) {
                return false;  // the transaction rolls back: nothing of the batch stays
            }
        }
        if (!transaction.Commit()) {
            database_.NoteError(database_.Connection().Error());
            return false;
        }
    }
    for (MeasurementTableWriter* writer : order) {
        writer->Evaluate(byWriter[writer]);
    }
    return true;
}

bool ResultsRecorder::EndTestRun(const QString& instrumentName, qint64 endTime) {
    const auto it = runs_.find(instrumentName);
    if (it == runs_.end()) {
        return false;
    }
    const qint32 number = it->second->testRun;
    runs_.erase(it);
    if (--openRuns_ <= 0) {
        openRuns_ = 0;
        ++groupTest_;
        recording_ = false;
    }
    return testRuns_.Open() && testRuns_.SetEndTime(number, endTime);
}

MeasurementTableWriter* ResultsRecorder::WriterOf(const AUserEventPort* event) {
    if (event == nullptr) {
        return nullptr;
    }
    const auto run = runs_.find(event->InstrumentName());
    if (run == runs_.end()) {
        return nullptr;
    }
    const auto writer = run->second->writers.find(event->Group());
    return writer != run->second->writers.end() ? writer->second.get() : nullptr;
}

bool ResultsRecorder::AddUserEvent(AUserEventPort* event) {
    MeasurementTableWriter* writer = WriterOf(event);
    if (writer == nullptr) {
        return false;
    }
    writer->AddUserEvent(event);
    return true;
}

bool ResultsRecorder::RemoveUserEvent(AUserEventPort* event) {
    MeasurementTableWriter* writer = WriterOf(event);
    return writer != nullptr && writer->RemoveUserEvent(event);
}

}  // namespace results
