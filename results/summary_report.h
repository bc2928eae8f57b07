#pragma once

// The summary text shared by the file and the e-mail outputs: header, state lines, one block per
// instrument with its measurement lines, then the reasons.

#include <QString>
#include <map>

#include "results/report_output.h"

namespace results {

class SummaryReport : public ReportOutput {
public:
    SummaryReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart);

    void AddInstrumentState(const QString& name, const QString& state) override;
    void AddTestRun(const QString& name, const QString& location, const QString& state,
                    qint64 startTime, qint64 endTime, std::optional<qint64> clockOffset) override;
    void AddMeasurements(const QString& name, const QString& table,
                         const QString& measurements) override;
    void AddRunHistory(const QString& name, const QStringList& lines) override;
    bool Deliver() override;

    const QString& Title() const { return title_; }
    const QString& Text() const { return text_; }

    // "%D Days, %H hours, %M mins, %S secs" of a span in seconds.
    static QString FormatSpan(qint64 seconds, const QString& pattern);
    static QString TestTime(qint64 reportTime, qint64 startTime, qint64 endTime,
                            std::optional<qint64> clockOffset);
    // Blanks before the name so that it ends in the column.
    static QString RightAligned(const QString& name, int column);
    static QString Rule();

protected:
    // Completes the text with the state lines, the blocks and the reasons.
    void CompleteText(const QString& reasons);

    qint64 reportTime_;
    QString title_;
    QString reportTimeText_;
    QString text_;
    QString instrumentList_;
    QString stateLines_;
    std::map<QString, QString> blocks_;
    std::map<QString, QString> measurementLines_;
    std::map<QString, QString> historyLines_;
};

}  // namespace results
