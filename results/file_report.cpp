/*
 * Saves the summary text as a file in the Results folder. The constructor settles folder, name and
 * path once, so each Deliver of the same object writes to the same path. Deliver completes the
 * text, makes sure the folder exists, writes, and then reports the path.
 */
#include "results/file_report.h"

#include "platform/install_dir.h"
#include "platform/local_time.h"
#include "platform/safe_file.h"
#include "results/report_request.h"

namespace results {

// Host "PC1" and a start on 5 March 2024 at 14:07:09 give "PC1  2024, Mar 05 14-07-09.txt" before
// cleaning.
QString FileReport::MakeFileName(const QString& hostName, qint64 sessionStart) {
    return platform::CleanFileName(hostName + QStringLiteral("  ") +
                                   platform::FormatLocalTime(sessionStart, "%Y, %b %d %H-%M-%S") +
                                   QStringLiteral(".txt"));
}

FileReport::FileReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
                       qint64 sessionStart, qint32 outputs, QString reasons,
                       std::function<void(const QString&, bool)> written, const QString& installDir)
    : SummaryReport(hostName, reportTime, firstRunStart),
      fileName_(MakeFileName(hostName, sessionStart)),
      outputs_(outputs),
      reasons_(std::move(reasons)),
      written_(std::move(written)) {
    folder_ =
        (installDir.isEmpty() ? platform::InstallDir() : installDir) + QStringLiteral("/Results");
    filePath_ = folder_ + QLatin1Char('/') + fileName_;
}

bool FileReport::Deliver() {
    CompleteText(reasons_);
    if (!platform::EnsureFolder(folder_)) {
        return false;
    }
    if (!platform::WriteFileSafely(filePath_, text_.toUtf8(), platform::FileMode::Text)) {
        return false;
    }
    // Calling an empty std::function throws, hence the test.
    if (written_) {
        written_(filePath_, (outputs_ & report_output::kWindow) != 0);
    }
    return true;
}

}  // namespace results
