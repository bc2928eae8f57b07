#pragma once

// The report file under the installation folder's "Results": one file per monitoring session,
// each report replacing the previous content.

#include <functional>

#include "results/summary_report.h"

namespace results {

class FileReport final : public SummaryReport {
public:
    // written(path, showWindow) runs after the file was written; an empty installDir is the
    // "InstallDir" setting's folder.
    FileReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart,
               qint64 sessionStart, qint32 outputs, QString reasons,
               std::function<void(const QString&, bool)> written,
               const QString& installDir = QString());

    bool Deliver() override;

    const QString& FileName() const { return fileName_; }
    const QString& FilePath() const { return filePath_; }
    static QString MakeFileName(const QString& hostName, qint64 sessionStart);

private:
    QString fileName_;
    QString folder_;
    QString filePath_;
    qint32 outputs_;
    QString reasons_;
    std::function<void(const QString&, bool)> written_;
};

}  // namespace results
