#pragma once

// The monitor report settings with their autoreport file "M318V_QVM_autoreport.txt": six lines
// "Key=Value", CR LF between them and none after the last.

#include <QString>
#include <QStringList>

#include "results/report_request.h"

namespace results {

class ReportGeneratorThread;

class CReportSettings {
public:
    static constexpr const char* kFileName = "\\M318V_QVM_autoreport.txt";

    enum Mode { kPeriodic = 0, kEndOnly = 1, kNoReport = 2 };

    QString instruments;
    int mode = kNoReport;
    QString period = QStringLiteral("30");
    qint32 outputs = report_output::kWindow;
    QString emailRecipients;
    QString pagerRecipients;

    // Without a readable file every listed instrument is added and the rest keeps its defaults;
    // false then.
    bool Load(const QString& path, const QStringList& instrumentList);
    // Applies the lines of a file's text.
    void LoadText(const QString& text);
    // Replaces the file as a whole.
    bool Save(const QString& path) const;
    QByteArray FileText() const;

    void AddInstrument(const QString& name);
    void RemoveInstrument(const QString& name);

    void Apply(ReportGeneratorThread& generator) const;
    // The period as a number; text that is not one gives 0.
    qint32 PeriodMinutes() const;
};

}  // namespace results
