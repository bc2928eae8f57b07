#include "monitoring/measurement_follower.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "link/command_catalogue.h"
#include "monitoring/mrs_parsing.h"
#include "monitoring/notification_port.h"
#include "platform/debug_output.h"
#include "platform/local_time.h"

namespace command_id = scpi::command_id;

namespace monitoring {

namespace {

bool WholeNumber(const QString& text, qint64* value) {
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok);
    return ok;
}

// The value of one record as its item's kind; a text that is none of that kind, or a whole
// number past what the kind holds, becomes the kind's null marker, never 0.
std::unique_ptr<CVellValueType> ParsedValue(MeasurementType kind, const QString& text) {
    qint64 whole = 0;
    const bool isWhole = WholeNumber(text, &whole);
    if (kind == MeasurementType::Bit) {
        return std::make_unique<CVellBoolType>(!isWhole     ? CVellBoolType::kNull
                                               : whole != 0 ? 1
                                                            : 0);
    }
    if (kind == MeasurementType::Int) {
        const bool fits = isWhole && whole >= std::numeric_limits<qint32>::min() &&
                          whole <= std::numeric_limits<qint32>::max() &&
                          whole != CVellLongType::kNull;
        return std::make_unique<CVellLongType>(fits ? static_cast<qint32>(whole)
                                                    : CVellLongType::kNull);
    }
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    return std::make_unique<CVellDoubleType>(ok && std::isfinite(number) ? number
                                                                         : CVellDoubleType::kNull);
}

// Whether every value of a data reply (after its count) is a number of the item's kind.
bool AllNumbersOfKind(MeasurementType kind, const QStringList& reply) {
    if (kind == MeasurementType::Other) {
        return true;
    }
    for (qsizetype i = 1; i < reply.size(); ++i) {
        if (ParsedValue(kind, reply[i])->Format().isEmpty()) {
            return false;
        }
    }
    return true;
}

// When the session chosen from a catalogue began (the newest one for "LATEST"); empty when the
// catalogue gives no time for it.
std::optional<qint64> SessionStart(const QString& catalogueReply, const QString& session) {
    const QStringList elements = mrs::SplitReply(catalogueReply);
    const bool latest = session == QLatin1String("LATEST");
    std::optional<qint64> found;
    // Each entry: the name, the running flag, then year, month, day, hour, minute, second.
    for (qsizetype index = 1; index + 7 < elements.size(); index += 8) {
        int parts[6] = {};
        bool allNumbers = true;
        for (int part = 0; part < 6; ++part) {
            bool ok = false;
            parts[part] = elements[index + 2 + part].toInt(&ok);
            allNumbers = allNumbers && ok;
        }
        if (!allNumbers) {
            return std::nullopt;  // not the layout expected: no time is better than a wrong one
        }
        const qint64 time = platform::LocalTimeToSeconds(parts[0], parts[1], parts[2], parts[3],
                                                         parts[4], parts[5]);
        const QString name = mrs::StripQuotes(elements[index]);
        if (time >= 0 && (name == session || (latest && time > found.value_or(-1)))) {
            found = time;
            if (!latest) {
                break;
            }
        }
    }
    return found;
}

}  // namespace

CMeasurementFollower::CMeasurementFollower(std::unique_ptr<AMonitoredInstrument> instrument,
                                           const CMonitoringContext* context)
    : instrument_(std::move(instrument)), context_(context) {}

CMeasurementFollower::~CMeasurementFollower() {
    // Registered events must leave the writers before they are deleted with the criteria.
    if (instrument_->MrsRunOpen()) {
        DeactivateUserEvents();
    }
}

QString CMeasurementFollower::OutOfContextText(const QString& instrument, const QString& list) {
    return QStringLiteral("Instrument ") + instrument +
           QStringLiteral(" : Specific Event notifications are currently out of context: ") + list +
           QLatin1Char('\n');
}

QCoro::Task<bool> CMeasurementFollower::LoadMeasurementDefinitions() {
    AMonitoredInstrument& in = *instrument_;
    // Without a results database the items serve the alarms of a running test only.
    if (!in.Connected() || !in.HasCommandChannel() || (Results() == nullptr && !in.TestRunning())) {
        co_return false;
    }
    std::map<QString, MeasurementTableDefinition> definitions;
    std::vector<QString> groupOrder;

    const QString standard = mrs::QuotedStandard(
        (co_await in.Query(command_id::kSignalStandard, QString())).value_or(QString()));

    items_.clear();
    mrsSession_.clear();
    sessionStart_.reset();

    const auto catalog = co_await in.Query(command_id::kMrsCatalog, QString());
    bool result = catalog.has_value();
    if (result) {
        mrsSession_ = mrs::ChooseSession(*catalog);
        sessionStart_ = SessionStart(*catalog, mrsSession_);
        if (!mrsSession_.isEmpty()) {
            const auto elementList = co_await in.Query(
                command_id::kMrsDefinitions, QLatin1Char('"') + mrsSession_ + QLatin1Char('"'));
            result = elementList.has_value();
            if (result) {
                const QStringList elements = mrs::SplitReply(*elementList);
                for (qsizetype i = 1; i < elements.size(); ++i) {
                    const auto type = co_await in.Query(command_id::kMrsType,
                                                        standard + QLatin1Char(',') + elements[i]);
                    result = type.has_value();
                    if (!result) {
                        break;
                    }
                    const QStringList fields = mrs::SplitReply(mrs::StripQuotes(*type));
                    if (fields.size() < 4 ||
                        (fields[2].compare(QLatin1String("Count"), Qt::CaseInsensitive) != 0 &&
                         fields[2].compare(QLatin1String("Status"), Qt::CaseInsensitive) != 0)) {
                        continue;
                    }
                    auto found = definitions.find(fields[1]);
                    if (found == definitions.end()) {
                        found =
                            definitions.emplace(fields[1], MeasurementTableDefinition(fields[1]))
                                .first;
                        groupOrder.push_back(fields[1]);
                    }
                    found->second.AddColumn(MeasurementTableDefinition::Bracketed(fields[2]),
                                            fields[3]);
                    items_.push_back(MeasurementItem{elements[i], fields[0], fields[1], fields[2],
                                                     fields[3], MeasurementTypeOf(fields[3])});
                }
                std::vector<MeasurementTableDefinition> list;
                for (const QString& group : groupOrder) {
                    list.push_back(definitions[group]);
                }
                if (Results() != nullptr) {
                    Results()->RegisterDefinitions(in.Name(), list);
                }
            }
        }
    }
    co_return result;
}

QStringList CMeasurementFollower::EventMeasurements() const {
    QStringList measurements;
    for (const auto& event : criteria_.userEvents) {
        measurements << event->Measurement();
    }
    return measurements;
}

QCoro::Task<> CMeasurementFollower::PollMeasurements() {
    if (!instrument_->MrsRunOpen()) {
        co_await LoadMeasurementDefinitions();
    }
    co_await FetchMeasurements();
}

QCoro::Task<bool> CMeasurementFollower::ReadBlock(qint64 from, qint64 to, bool firstRead,
                                                  MeasurementBatch* batch,
                                                  std::map<QString, QString>* texts) {
    AMonitoredInstrument& in = *instrument_;
    const qint64 expected = to - from + 1;
    // Every item's first attempt goes out at once; only a reply asked again waits on its own.
    blockQueries_.resize(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        blockQueries_[i].commandId = command_id::kMrsData;
        blockQueries_[i].argument = mrs::DataArgument(mrsSession_, items_[i].definition, from, to);
        blockQueries_[i].reply.reset();
    }
    co_await in.QueryAll(blockQueries_);
    if (blockQueries_.size() != items_.size()) {
        co_return false;  // the items were learnt anew meanwhile
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const MeasurementItem& item = items_[i];
        QStringList fields;
        bool accepted = false;
        for (int attempt = 0; attempt < kDataAttempts; ++attempt) {
            std::optional<QString> data;
            if (attempt == 0) {
                data = std::move(blockQueries_[i].reply);
            } else {
                data = co_await in.Query(command_id::kMrsData, blockQueries_[i].argument);
            }
            if (!data) {
                co_return false;
            }
            QStringList reply = mrs::SplitReply(*data);
            qint64 count = 0;
            if (reply.size() < 2 || !WholeNumber(reply[0], &count) || count != expected) {
                continue;
            }
            // A reply garbled on the way can still have the right count: it is asked again, and
            // only a value the instrument keeps sending garbled is stored as none.
            const bool whole = AllNumbersOfKind(item.kind, reply);
            if (!accepted || whole) {
                fields = std::move(reply);
                accepted = true;
            }
            if (whole) {
                break;
            }
        }
        if (!accepted) {
            co_return false;
        }
        const QStringList values = fields.mid(1);
        if (item.kind == MeasurementType::Other) {
            continue;
        }
        const auto last = lastTexts_.find(item.definition);
        const QString* previous = firstRead || last == lastTexts_.end() ? nullptr : &last->second;
        const std::vector<int> changed = mrs::ChangedValues(values, firstRead, previous);
        if (!values.isEmpty()) {
            (*texts)[item.definition] = values.last();
        }
        for (const int j : changed) {
            const QString& text = values[j - 1];
            std::unique_ptr<CVellValueType> value = ParsedValue(item.kind, text);
            if (value->Format().isEmpty()) {
                if (garbledValues_++ == 0) {
                    platform::DebugOutput(QStringLiteral("A value of ") + in.Name() +
                                          QStringLiteral(" is no number of its kind (") +
                                          item.measurement + QStringLiteral(": \"") + text +
                                          QStringLiteral("\"): such values are stored as none"));
                }
            }
            MeasurementRecord record(in.Name(), item.group, item.measurement,
                                     mrs::RecordTime(from, j));
            record.AddValue(item.result, std::move(value));
            batch->Add(std::move(record));
        }
    }
    co_return true;
}

QCoro::Task<> CMeasurementFollower::FetchMeasurements() {
    AMonitoredInstrument& in = *instrument_;
    AMeasurementResultsPort* results = Results();
    if (!in.Connected() || !in.HasCommandChannel()) {
        co_return;
    }
    // The database may arrive or go while a query waits (its handler runs meanwhile, and restarts
    // the run's reading when it arrives): this read then ends, and the next one goes on from where
    // that left it.
    const auto resultsChanged = [this, results] { return Results() != results; };
    const auto rangeText =
        co_await in.Query(command_id::kMrsRange, QLatin1Char('"') + mrsSession_ + QLatin1Char('"'));
    if (!rangeText || resultsChanged()) {
        co_return;
    }
    const QStringList range = mrs::SplitReply(*rangeText);
    if (range.size() != 2) {
        co_return;
    }
    qint64 first = 0;
    qint64 last = 0;
    if (!WholeNumber(range[0], &first) || !WholeNumber(range[1], &last) || first < 0 || last < 0) {
        co_return;
    }
    newestRecord_ = last;
    if (results != nullptr && results->RunTakenOver(in.Name()) && in.MrsRunOpen()) {
        // This program records the run from now on, in place of another that stopped: read
        // as at a first read, which goes on from that program's last stored record.
        in.SetMrsLastRecord(QString());
        takingOver_ = true;
    }
    if (first != 0 && last != 0) {
        const bool firstRead = in.MrsLastRecord().isEmpty();
        const qint64 rangeFirst = first;
        // Records after the last one stored that will never be read, told once the first
        // block after them is stored (a failed read finds the same gap again).
        std::optional<std::pair<qint64, QString>> gapAfter;
        qint64 lastRead = 0;
        if (firstRead) {
            lastTexts_.clear();
            first = std::max(first, last - kFirstReadBack);
            in.SetMrsLastRecord(QString::number(first));
        } else {
            WholeNumber(in.MrsLastRecord(), &lastRead);
            first = std::max(first, lastRead);
        }
        if (last - first >= kCatchUpLimit) {
            first = last - kCatchUpLimit;
        }
        const bool agedOut = !firstRead && first == rangeFirst && first > lastRead + 1;
        if (agedOut && edgeReadsFailed_ > 0) {
            // The oldest records go while they are read: start past them, further each time.
            first = std::min(last, first + (kBlockStep << std::min(edgeReadsFailed_, 6)));
        }
        if (!firstRead && first > lastRead + 1) {
            const QString& reason = agedOut         ? no_data_reason::kRecordsAgedOut
                                    : storeRefused_ ? no_data_reason::kDatabaseUnavailable
                                                    : no_data_reason::kConnectionLost;
            gapAfter.emplace(lastRead, reason);
        }
        if (firstRead) {
            const int year = platform::FormatLocalTime(first, "%Y").toInt();
            if (year < 1981 || year > 2037) {
                // A garbage first record: try again at the next tick.
                in.SetMrsLastRecord(QString());
                co_return;
            }
            // A run of this test that an earlier program left open goes on from its last
            // stored record, as after a lost connection; it may have begun before the oldest
            // record the instrument still holds.
            const qint64 sessionFirst = std::min(rangeFirst, sessionStart_.value_or(rangeFirst));
            const RunResumption resumption =
                results != nullptr
                    ? results->ResumeTestRun(in.Name(), in.Location(), sessionFirst, last)
                    : RunResumption{};
            if (resumption.pending) {
                in.SetMrsLastRecord(QString());
                co_return;
            }
            const std::optional<qint64> resumeFrom = resumption.from;
            if (takingOver_) {
                // Judged while the other program recorded them: caught up, not judged again.
                judgedNotStoredUpTo_ = lastJudged_;
            } else {
                judgedNotStoredUpTo_ = 0;
                lastJudged_ = 0;
            }
            if (resumeFrom) {
                first = std::max({rangeFirst, *resumeFrom, last - kCatchUpLimit});
                in.SetMrsLastRecord(QString::number(first));
                if (first > *resumeFrom + 1) {
                    gapAfter.emplace(*resumeFrom, no_data_reason::kProgramStopped);
                }
            } else if (results != nullptr) {
                results->TestRunStarted(in.Name(), in.Location(), first);
            }
            firstBlockPending_ = !resumeFrom.has_value();
            if (!takingOver_) {
                ActivateUserEvents();  // a run taken over keeps its armed events
            }
            takingOver_ = false;
            in.SetMrsRunOpen(true);
        }
        for (qint64 start = first; start <= last; start += kBlockStep) {
            MeasurementBatch batch;
            std::map<QString, QString> texts;
            const qint64 to = std::min(last, start + kBlockStep);
            const bool read = co_await ReadBlock(start, to, firstBlockPending_, &batch, &texts);
            if (resultsChanged()) {
                co_return;
            }
            if (!read) {
                firstBlockPending_ = false;  // a failed query retries as a later read does
                edgeReadsFailed_ = agedOut && start == first ? edgeReadsFailed_ + 1 : 0;
                break;
            }
            edgeReadsFailed_ = 0;
            // Judged before they are stored, so no alarm waits for the database.
            const qint64 judged = EvaluateBlock(batch, last);
            if (results != nullptr && results->DatabaseConnected() && in.MrsRunOpen()) {
                if (!results->RecordMeasurements(batch)) {
                    // Not stored: the instrument still holds the records, read again next tick.
                    storeRefused_ = true;
                    judgedNotStoredUpTo_ = std::max(judgedNotStoredUpTo_, judged);
                    break;
                }
                storeRefused_ = false;
                judgedNotStoredUpTo_ = 0;
                results->UpdateClockOffset(in.Name(), last);
            }
            if (gapAfter && results != nullptr) {
                results->NoDataSeen(in.Name(), gapAfter->first, start, gapAfter->second);
                gapAfter.reset();
            }
            for (auto& [definition, text] : texts) {
                lastTexts_[definition] = std::move(text);
            }
            firstBlockPending_ = false;
            in.SetMrsLastRecord(QString::number(to));
            if (to == last) {
                break;
            }
        }
    }
    if (!in.TestRunning()) {
        qint64 stored = 0;
        const bool anyStored = WholeNumber(in.MrsLastRecord(), &stored);
        if (last == 0) {
            last = stored;
        } else if (in.MrsRunOpen() && results != nullptr && anyStored && stored < last) {
            // The test is over and its last records could not be read: the run ends where the
            // test did, with the records that were never stored told.
            results->NoDataSeen(in.Name(), stored, last,
                                storeRefused_ ? no_data_reason::kDatabaseUnavailable
                                              : no_data_reason::kConnectionLost);
        }
        // Released first, so that episodes still open end within the run and reach its digest.
        DeactivateUserEvents();
        if (in.MrsRunOpen() && results != nullptr) {
            results->TestRunEnded(in.Name(), last);
        }
        in.SetMrsRunOpen(false);
    }
}

qint64 CMeasurementFollower::EvaluateBlock(const MeasurementBatch& batch, qint64 newestRecord) {
    qint64 newest = 0;
    for (const MeasurementRecord& record : batch.Records()) {
        newest = std::max(newest, record.Time().GetTime());
    }
    if (context_ == nullptr || !instrument_->MrsRunOpen()) {
        return newest;
    }
    // Where another program records the run, that one tells its alarms, so they come once;
    // taken over, what was read here meanwhile is judged when it is read again.
    const AMeasurementResultsPort* results = Results();
    if (results == nullptr || !results->RecordedElsewhere(instrument_->Name())) {
        if (context_->userEvents != nullptr) {
            context_->userEvents->Evaluate(batch, judgedNotStoredUpTo_);
        }
        lastJudged_ = std::max(lastJudged_, newest);
    }
    if (context_->events.tick != nullptr) {
        context_->events.tick->NewMeasurements(newestRecord);
    }
    return newest;
}

void CMeasurementFollower::ResultsArrived() {
    AMeasurementResultsPort* results = Results();
    AMonitoredInstrument& in = *instrument_;
    qint64 lastRead = 0;
    if (results == nullptr || !in.MrsRunOpen() || !WholeNumber(in.MrsLastRecord(), &lastRead)) {
        return;
    }
    // The tables as the items were learnt, group by group in their order.
    std::vector<MeasurementTableDefinition> definitions;
    for (const MeasurementItem& item : items_) {
        auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const auto& d) { return d.GroupName() == item.group; });
        if (found == definitions.end()) {
            definitions.emplace_back(item.group);
            found = definitions.end() - 1;
        }
        found->AddColumn(MeasurementTableDefinition::Bracketed(item.result), item.type);
    }
    results->RegisterDefinitions(in.Name(), definitions);
    // From as far back as a first read goes; the records judged already are stored, not judged
    // again.
    const qint64 from = std::max<qint64>(0, lastRead - kFirstReadBack);
    in.SetMrsLastRecord(QString::number(from));
    firstBlockPending_ = true;
    judgedNotStoredUpTo_ = lastJudged_;
    results->TestRunStarted(in.Name(), in.Location(), from);
    for (const auto& event : criteria_.userEvents) {
        results->AddUserEvent(event.get());
    }
}

std::vector<std::unique_ptr<CUserEvent>> CMeasurementFollower::GeneratedEvents() const {
    std::vector<std::unique_ptr<CUserEvent>> events;
    const SessionNotifySettings session = instrument_->NotifySettings();
    const qint32 mode = session.mode;
    if (mode != notify_mode::kErrors && mode != notify_mode::kAlarms &&
        mode != notify_mode::kErrorsAndAlarms) {
        return events;
    }
    for (const MeasurementItem& item : items_) {
        QString condition = QStringLiteral(">=");
        qint32 longValue = 1;
        if (item.kind == MeasurementType::Bit) {
            if (mode == notify_mode::kErrors) {
                continue;
            }
            condition = QStringLiteral("=");
        } else if (item.kind == MeasurementType::Int) {
            if (mode == notify_mode::kAlarms) {
                continue;
            }
            if (mode == notify_mode::kErrors) {
                condition = criteria_.notifyCondition;
                longValue = criteria_.notifyCountValue;
            }
        } else {
            continue;
        }
        auto event =
            CreateUserEvent(&context_->events, session.types, item.kind, instrument_->Name(),
                            item.group, item.measurement, item.result, condition, 1, longValue, 1.0,
                            criteria_.notifyDuration, criteria_.notifySingle, session.email,
                            session.pager, criteria_.notifyHoldOff, criteria_.digestHours);
        if (event) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

void CMeasurementFollower::ActivateUserEvents() {
    AMeasurementResultsPort* results = Results();
    if (instrument_->NotifySettings().mode != notify_mode::kSpecific) {
        DeactivateUserEvents();
        criteria_.DeleteAllUserEvents();
        criteria_.userEvents = GeneratedEvents();
    }
    QStringList outOfContext;
    for (const auto& event : criteria_.userEvents) {
        const QString measurement = event->Measurement();
        bool known = false;
        for (const MeasurementItem& item : items_) {
            if (item.measurement.compare(measurement, Qt::CaseInsensitive) == 0) {
                known = true;
                break;
            }
        }
        if (known) {
            // The previous run's writers are gone before its events are released, so the
            // re-arming that registration promises is done here.
            event->Reset();
            if (context_->userEvents != nullptr) {
                context_->userEvents->Add(event.get());
            }
            if (results != nullptr) {
                results->AddUserEvent(event.get());
            }
        } else {
            outOfContext << measurement;
        }
    }
    if (!outOfContext.isEmpty() && context_->events.notifications != nullptr) {
        context_->events.notifications->QueueEventText(
            OutOfContextText(instrument_->Name(), outOfContext.join(QStringLiteral(", "))));
    }
}

void CMeasurementFollower::DeactivateUserEvents() {
    if (context_ == nullptr) {
        return;
    }
    AMeasurementResultsPort* results = Results();
    for (const auto& event : criteria_.userEvents) {
        if (context_->userEvents != nullptr) {
            context_->userEvents->Remove(event.get());
        }
        if (results != nullptr) {
            results->RemoveUserEvent(event.get());
        }
        // Also when the run's writer had already gone: no ticks for an event of a closed run.
        event->Reset();
    }
}

}  // namespace monitoring
