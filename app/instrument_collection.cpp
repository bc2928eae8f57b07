/*
 * Owns the instruments in list order and moves them between two vectors: instruments_, which the
 * lookups, All and SaveList see, and retired_, for those removed while a call was pending. Remove
 * takes an instrument out of the first; ReleaseRetired, run by timer, destroys the parked ones
 * once they are idle. LoadList appends what the list file yields and keeps the refused lines for
 * SaveList.
 */
#include "app/instrument_collection.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "monitoring/notification_port.h"
#include "platform/ui_services.h"
#include "session/instrument_list_file.h"

using session::CInstrument;
namespace instrument_list = session::instrument_list;

namespace app {

// Only a reference is kept, so the context must outlive the collection.
CInstrumentCollection::CInstrumentCollection(const session::CSessionContext& context,
                                             QObject* parent)
    : QObject(parent), context_(context) {}

CInstrumentCollection::~CInstrumentCollection() {
    Clear();
    // Nothing waits any more once the collection goes: the event loop is not running.
    retired_.clear();
}

CInstrument* CInstrumentCollection::InstrumentAt(int index) const {
    // Checked before the cast, which would turn -1 into a huge index.
    if (index < 0 || index >= InstrumentCount()) {
        return nullptr;
    }
    return instruments_[static_cast<std::size_t>(index)].get();
}

// A snapshot of plain pointers: a later Remove does not change it, but may leave a pointer in it
// dangling.
QList<CInstrument*> CInstrumentCollection::All() const {
    QList<CInstrument*> all;
    all.reserve(static_cast<qsizetype>(instruments_.size()));
    for (const auto& instrument : instruments_) {
        all.append(instrument.get());
    }
    return all;
}

CInstrument& CInstrumentCollection::Add(std::unique_ptr<CInstrument> instrument) {
    instruments_.push_back(std::move(instrument));
    return *instruments_.back();
}

CInstrument& CInstrumentCollection::AddNew() {
    return Add(std::make_unique<CInstrument>(context_));
}

// Looks the pointer up by address before touching it, so an unknown one just gives false. An idle
// instrument is destroyed on return, so the caller must not use the pointer afterwards.
bool CInstrumentCollection::Remove(CInstrument* instrument) {
    const auto it = std::find_if(instruments_.begin(), instruments_.end(),
                                 [instrument](const auto& p) { return p.get() == instrument; });
    if (it == instruments_.end()) {
        return false;
    }
    std::unique_ptr<CInstrument> removed = std::move(*it);
    instruments_.erase(it);
    removed->SetRemoved();
    if (removed->IsBusy()) {
        // Its pending calls end soon as stopped; it goes once they have.
        removed->CancelWaits();
        retired_.push_back(std::move(removed));
        // Runs from the event loop, and is dropped if the collection is destroyed first.
        QTimer::singleShot(0, this, &CInstrumentCollection::ReleaseRetired);
    }
    return true;
}

void CInstrumentCollection::ReleaseRetired() {
    std::vector<std::unique_ptr<CInstrument>> keep;
    std::vector<std::unique_ptr<CInstrument>> release;
    for (auto& instrument : retired_) {
        (instrument->IsBusy() ? keep : release).push_back(std::move(instrument));
    }
    // The loop left null entries behind, so retired_ gets its new content before any destructor
    // runs.
    retired_ = std::move(keep);
    release.clear();
    if (!retired_.empty()) {
        // A call that went on after its wait ended may wait again: that wait ends too.
        for (auto& instrument : retired_) {
            instrument->CancelWaits();
        }
        QTimer::singleShot(50, this, &CInstrumentCollection::ReleaseRetired);
    }
}

// Looks every 20 ms and needs a running event loop, since the release comes by timer.
QCoro::Task<> CInstrumentCollection::WhenRemovalsDone() {
    // The release runs on its own timer; this only looks on.
    while (!retired_.empty()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
}

void CInstrumentCollection::Clear() {
    while (!instruments_.empty()) {
        Remove(instruments_.front().get());
    }
}

CInstrument* CInstrumentCollection::FindByName(const QString& name) const {
    for (const auto& instrument : instruments_) {
        if (instrument->Name().compare(name, Qt::CaseInsensitive) == 0) {
            return instrument.get();
        }
    }
    return nullptr;
}

CInstrument* CInstrumentCollection::FindByAddress(const QString& address) const {
    for (const auto& instrument : instruments_) {
        // Empty fields are skipped, or an empty search text would match any instrument lacking an
        // IP address or host name.
        if ((!instrument->IpAddress().isEmpty() &&
             instrument->IpAddress().compare(address, Qt::CaseInsensitive) == 0) ||
            (!instrument->Host().isEmpty() &&
             instrument->Host().compare(address, Qt::CaseInsensitive) == 0)) {
            return instrument.get();
        }
    }
    return nullptr;
}

QString CInstrumentCollection::ListFilePath() const {
    return context_.Path(QString::fromLatin1(instrument_list::kFileName));
}

int CInstrumentCollection::LoadList() {
    QStringList taken;
    for (const auto& instrument : instruments_) {
        taken.append(instrument->Name());
    }
    instrument_list::Refusals refusals;
    auto read = instrument_list::Read(ListFilePath(), context_, &refusals, taken);
    const int count = static_cast<int>(read.size());
    for (auto& instrument : read) {
        Add(std::move(instrument));
    }
    // Refused lines add up over several loads, while loadMessages_ is replaced each time.
    keptLines_ += refusals.keptLines;
    loadMessages_ = refusals.messages;
    // Said where the operator looks at start: the status bar and the event notifications.
    for (const QString& message : loadMessages_) {
        platform::Ui().SetStatusText(message);
        if (context_.notifications != nullptr) {
            context_.notifications->QueueEventText(message + QLatin1Char('\n'));
        }
    }
    return count;
}

// Removed instruments still waiting in retired_ are not written.
bool CInstrumentCollection::SaveList() const {
    std::vector<const CInstrument*> list;
    list.reserve(instruments_.size());
    for (const auto& instrument : instruments_) {
        list.push_back(instrument.get());
    }
    return instrument_list::Write(ListFilePath(), list, keptLines_);
}

}  // namespace app
