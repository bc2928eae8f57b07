// Feeds arbitrary notify files to the notify reader for two instruments. Besides not crashing,
// what the reader made of a file must come back the same when it is written and read again:
// one write and read reach a fixed point.

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "monitoring/notify_file.h"

namespace notify_file = monitoring::notify_file;
using monitoring::CNotificationCriteria;
using monitoring::SessionNotifySettings;

namespace {

class FuzzInstrument final : public monitoring::AMonitoredInstrument {
public:
    explicit FuzzInstrument(QString name) : name_(std::move(name)) {}
    QString Name() const override { return name_; }
    QString Location() const override { return {}; }
    bool Connected() const override { return false; }
    bool HasCommandChannel() const override { return false; }
    QCoro::Task<std::optional<QString>> Query(int, QString) override { co_return std::nullopt; }
    bool TestRunning() const override { return false; }
    QString MrsLastRecord() const override { return {}; }
    void SetMrsLastRecord(const QString&) override {}
    bool MrsRunOpen() const override { return false; }
    void SetMrsRunOpen(bool) override {}
    SessionNotifySettings NotifySettings() const override { return settings_; }
    void SetNotifySettings(const SessionNotifySettings& settings) override { settings_ = settings; }

private:
    QString name_;
    SessionNotifySettings settings_;
};

struct Fleet {
    FuzzInstrument a{QStringLiteral("Lab 1")};
    FuzzInstrument b{QStringLiteral("core")};
    CNotificationCriteria criteriaA;
    CNotificationCriteria criteriaB;
    std::vector<monitoring::NotifyFileEntry> Entries() {
        return {{&a, &criteriaA}, {&b, &criteriaB}};
    }
    QString Text() {
        return notify_file::Block(a.Name(), a.NotifySettings(), criteriaA) +
               notify_file::Block(b.Name(), b.NotifySettings(), criteriaB);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const monitoring::CUserEventContext context;
    Fleet first;
    notify_file::ReadText(text, first.Entries(), &context);
    // Choice 3 without events is written as the connection line alone, which by design reads
    // back as no change of the choice: nothing to compare then.
    const auto unwritable = [](const FuzzInstrument& instrument,
                               const CNotificationCriteria& criteria) {
        return instrument.NotifySettings().mode == monitoring::notify_mode::kSpecific &&
               criteria.userEvents.empty();
    };
    if (unwritable(first.a, first.criteriaA) || unwritable(first.b, first.criteriaB)) {
        return 0;
    }
    const QString once = first.Text();
    Fleet second;
    notify_file::ReadText(once, second.Entries(), &context);
    if (second.Text() != once) {
        std::abort();
    }
    return 0;
}
