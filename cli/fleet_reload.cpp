/*
 * Works out what a changed instrument list means for a running fleet. ReadListForReload turns the
 * file into either a refusal or a set of new instrument objects, and PlanFleetReload matches such
 * a set against the supervised instruments. The reading half touches no supervised instrument, so
 * a refused list leaves the fleet alone.
 */
#include "cli/fleet_reload.h"

#include <QFile>

#include <sys/stat.h>

using session::CInstrument;
namespace instrument_list = session::instrument_list;

namespace cli {

namespace {

bool SameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Location and log upload are left out on purpose of the match: a change in those alone keeps the
// instrument. Case is ignored, so "Lab1" and "LAB1" are one name.
bool SameInstrument(const CInstrument& a, const CInstrument& b) {
    return SameText(a.Name(), b.Name()) && SameText(a.IpAddress(), b.IpAddress()) &&
           SameText(a.Host(), b.Host()) && a.UseIpAddress() == b.UseIpAddress() &&
           a.ScpiPort() == b.ScpiPort();
}

}  // namespace

// With A and B supervised and B and C listed, A is removed, B kept and C added. The pointers in
// kept and removed own nothing; added owns its instruments.
FleetReload PlanFleetReload(const QList<CInstrument*>& current,
                            std::vector<std::unique_ptr<CInstrument>> listed) {
    FleetReload plan;
    for (CInstrument* instrument : current) {
        bool found = false;
        for (auto it = listed.begin(); it != listed.end(); ++it) {
            if (SameInstrument(*instrument, **it)) {
                // What the operator sets in the list takes effect; what the instrument told
                // (version, serial, last connection) stays as learned.
                instrument->SetLocation((*it)->Location());
                instrument->SetLogUpload((*it)->LogUpload());
                instrument->SetLogPeriodMinutes((*it)->LogPeriodMinutes());
                // Erasing destroys the listed twin and invalidates the iterator, so its settings
                // are copied first and the loop is left at once. It also keeps one listed entry
                // from matching two supervised instruments.
                listed.erase(it);
                found = true;
                break;
            }
        }
        (found ? plan.kept : plan.removed).push_back(instrument);
    }
    plan.added = std::move(listed);
    return plan;
}

std::optional<QString> ListNotWhole(const QByteArray& bytes) {
    if (bytes.trimmed().isEmpty()) {
        return QStringLiteral("it is empty");
    }
    // Tested before the line end, so that a file ending in NUL bytes is reported for those.
    if (bytes.contains('\0')) {
        return QStringLiteral("it holds NUL bytes, as a file cut short by a crash does");
    }
    // Every writer of the list ends each line, the last one too.
    if (!bytes.endsWith('\n')) {
        return QStringLiteral("its last line has no line end, as a list still being written");
    }
    return std::nullopt;
}

namespace {

struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = -1;
    qint64 changedNs = -1;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        return std::nullopt;
    }
    // Whole seconds are scaled to nanoseconds: 2 s and 5 ns give 2000000005. The change time also
    // moves when a writer sets the modification time back.
    return FileStamp{static_cast<qint64>(info.st_size),
                     static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

}  // namespace

ReloadedList ReadListForReload(const QString& path, const session::CSessionContext& context) {
    ReloadedList list;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        list.refusal = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        return list;
    }
    // A file written in place while it is read shows it in its size or its times.
    const std::optional<FileStamp> before = StampOf(file.handle());
    const QByteArray bytes = file.readAll();
    const std::optional<FileStamp> after = StampOf(file.handle());
    // readAll has no failure result of its own; a failed read just yields fewer bytes, so the
    // error is asked for here.
    if (file.error() != QFileDevice::NoError) {
        list.refusal = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        return list;
    }
    // The byte count is compared too: 480 bytes read from a file of 500 are refused even when both
    // stamps agree.
    if (!before || !after || !(*before == *after) || before->size != bytes.size()) {
        list.refusal = QStringLiteral("it changed while it was read");
        return list;
    }
    if (const std::optional<QString> problem = ListNotWhole(bytes)) {
        list.refusal = problem;
        return list;
    }
    list.instruments = instrument_list::ReadText(bytes, context, &list.refusals);
    if (list.instruments.empty()) {
        // The count goes into the message before the refusals are cleared below.
        list.refusal = QStringLiteral("none of its %1 lines makes an instrument")
                           .arg(list.refusals.keptLines.size());
        list.refusals = {};
    }
    return list;
}

}  // namespace cli
