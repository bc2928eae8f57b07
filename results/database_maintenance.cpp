/*
 * Compares the size of the database on disk with a configured limit and lets the operator trim old
 * test runs when it is exceeded. RunSizeCheck works through a chain of early exits, asks the
 * question, fetches the run lists from the catalogue and hands the operator's choice to
 * DeleteInBatches. A missing file, a size within the limit, a refusal and an empty choice all
 * count as success.
 */
#include "results/database_maintenance.h"

#include <QFileInfo>
#include <QThread>
#include <utility>

#include "platform/install_dir.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "results/table_catalogue.h"

namespace results {

namespace {

// Also works without a chooser: the question then goes to the installed services, but no runs can
// be picked.
platform::AUiServices& UiOf(ADatabaseCleanChooser* chooser) {
    return chooser != nullptr ? chooser->Ui() : platform::Ui();
}

}  // namespace

platform::AUiServices& ADatabaseCleanChooser::Ui() {
    return platform::Ui();
}

DatabaseMaintenance::DatabaseMaintenance(TableCatalogue& catalogue, ADatabaseCleanChooser* chooser,
                                         std::function<void(int)> pause)
    : catalogue_(catalogue), chooser_(chooser), pause_(std::move(pause)) {
    if (!pause_) {
        pause_ = [](int milliseconds) {
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        };
    }
}

QString DatabaseMaintenance::DataFilePath() {
    return platform::InstallPath(QStringLiteral("\\Database\\VellDatabase.mdb"));
}

QString DatabaseMaintenance::Question(qint64 sizeBytes) {
    // Integer division drops the fraction, so 1,999,999 bytes is shown as 1 MB.
    return QStringLiteral(
               "The results database has reached %1 MB. Do you want to select some results to "
               "remove?")
        .arg(sizeBytes / kBytesPerMegabyte);
}

bool DatabaseMaintenance::RunSizeCheck(const QString& dataFile) {
    const QFileInfo file(dataFile);
    if (!file.exists()) {
        return true;
    }
    const qint64 limit =
        static_cast<qint64>(platform::SettingsStore().Number(platform::setting::kDatabaseWarn)) *
        kBytesPerMegabyte;
    // An embedded database keeps its newest pages in a write-ahead log beside the file.
    const QFileInfo log(dataFile + QStringLiteral("-wal"));
    const qint64 size = file.size() + (log.exists() ? log.size() : 0);
    // Reaching the limit exactly is still accepted: with a setting of 500, the question first
    // appears at 500,000,001 bytes, log included.
    if (size <= limit) {
        return true;
    }
    const platform::MessageAnswer answer =
        UiOf(chooser_).MessageBox(Question(size), QStringLiteral("Results"),
                                  platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer != platform::MessageAnswer::Yes) {
        return true;
    }
    QStringList numbers;
    QStringList descriptions;
    if (!catalogue_.TestRunNumbers(&numbers) || !catalogue_.TestRunDescriptions(&descriptions)) {
        return false;
    }
    QStringList chosen;
    if (chooser_ == nullptr || !chooser_->Choose(numbers, descriptions, &chosen) ||
        chosen.isEmpty()) {
        return true;
    }
    return DeleteInBatches(chosen);
}

bool DatabaseMaintenance::DeleteInBatches(QStringList chosen) {
    platform::AUiServices& ui = UiOf(chooser_);
    ui.BeginWaitCursor();
    const auto total = static_cast<int>(chosen.size());
    if (chooser_ != nullptr) {
        chooser_->Removed(0, total);
    }
    bool ok = true;
    while (!chosen.isEmpty()) {
        // With 23 runs chosen the batches hold 10, 10 and 3, Removed reports 0, 10, 20 and 23, and
        // there are two pauses.
        const QStringList batch = chosen.mid(0, kBatchSize);
        chosen = chosen.mid(batch.size());
        // The deletion stands before "&& ok" so that a failed batch does not keep later ones from
        // being tried; one failure still makes the final result false.
        ok = catalogue_.DeleteTestRuns(batch) && ok;
        if (chooser_ != nullptr) {
            chooser_->Removed(total - static_cast<int>(chosen.size()), total);
        }
        if (!chosen.isEmpty()) {
            pause_(1000);
        }
    }
    ui.EndWaitCursor();
    return ok;
}

}  // namespace results
