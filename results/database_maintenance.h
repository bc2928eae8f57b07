#pragma once

// The size check after the database connection is made: when the data file has grown past
// "DatabaseWarn" megabytes, the operator may pick test runs to delete, in batches of 10.

#include <QString>
#include <QStringList>
#include <functional>

namespace platform {
class AUiServices;
}

namespace results {

class TableCatalogue;

// The "Database Maintenance" dialog, supplied by the front end: given the numbers and the
// descriptions, fills chosen with the numbers to delete; false when cancelled.
class ADatabaseCleanChooser {
public:
    virtual ~ADatabaseCleanChooser() = default;
    virtual bool Choose(const QStringList& numbers, const QStringList& descriptions,
                        QStringList* chosen) = 0;
    // How many of the chosen runs have been dealt with: 0 before the first batch, then after
    // each batch, the last time with removed equal to total.
    virtual void Removed(int /*removed*/, int /*total*/) {}
    // Where the size question and the wait cursor go: the installed services, unless the check
    // runs on a thread of its own that must hand them to the user-interface thread.
    virtual platform::AUiServices& Ui();
};

class DatabaseMaintenance {
public:
    static constexpr qint64 kBytesPerMegabyte = 1000000;
    static constexpr int kBatchSize = 10;

    // pause: waits between two batches (one second in use; tests count the calls instead).
    DatabaseMaintenance(TableCatalogue& catalogue, ADatabaseCleanChooser* chooser,
                        std::function<void(int milliseconds)> pause = {});

    // The data file: the installation folder's "\Database\VellDatabase.mdb".
    static QString DataFilePath();

    // Returns false only when the database failed while the lists were read or rows deleted.
    bool RunSizeCheck(const QString& dataFile);
    bool RunSizeCheck() { return RunSizeCheck(DataFilePath()); }

    // Deletes the chosen runs in batches of 10, pausing between two batches.
    bool DeleteInBatches(QStringList chosen);

    static QString Question(qint64 sizeBytes);

private:
    TableCatalogue& catalogue_;
    ADatabaseCleanChooser* chooser_;
    std::function<void(int)> pause_;
};

}  // namespace results
