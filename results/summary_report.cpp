/*
 * Gathers the parts of a summary report as they arrive and joins them into one plain text at the
 * end. The constructor writes the header straight into the text, while state lines, run blocks,
 * measurement lines and history lines wait in members of their own, the last three keyed by
 * instrument name. CompleteText appends them and then the reasons, so whatever is added after it
 * is missing from the text, and a second call would append everything again. The blocks come out
 * sorted by name, not in the order they were added.
 */
#include "results/summary_report.h"

#include "platform/local_time.h"

namespace results {

namespace {

const QString kRestoredSuffix = QStringLiteral(" (Connection Restored)");
// Instruments keep clocks of their own: a run's times, its control changes and gaps included, are
// read in the clock its records carry, while the session belongs to this PC.
const QString kClockText =
    QStringLiteral("session and report times this PC's, test run times the instrument's");

QString TimeText(qint64 seconds) {
    // Zero stands for a time that was not recorded and gives an empty text, by which AddTestRun
    // knows to leave out the end line.
    return seconds == 0 ? QString() : platform::FormatLocalTime(seconds, "%x %H:%M:%S");
}

QString TwoDigits(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

}  // namespace

SummaryReport::SummaryReport(const QString& hostName, qint64 reportTime, qint64 firstRunStart)
    : reportTime_(reportTime),
      title_(QStringLiteral("Summary Report from ") + hostName),
      reportTimeText_(platform::FormatLocalTime(reportTime, "%x %H:%M:%S")) {
    text_ = Rule() + title_ + QLatin1Char('\n') + Rule();
    text_ += QStringLiteral("Monitoring Session Started : ") +
             platform::FormatLocalTime(firstRunStart, "%x %H:%M:%S") + QLatin1Char('\n');
    text_ += QStringLiteral("Report Generated           : ") + reportTimeText_ + QLatin1Char('\n');
    text_ += QStringLiteral("Clock                      : ") + kClockText + QLatin1Char('\n');
}

QString SummaryReport::Rule() {
    return QString(64, QLatin1Char('=')) + QLatin1Char('\n');
}

QString SummaryReport::RightAligned(const QString& name, int column) {
    // A name longer than the column gets no blanks and is not cut, so its line merely sticks out
    // to the right.
    const qsizetype blanks = std::max<qsizetype>(0, column - name.size());
    return QString(blanks, QLatin1Char(' ')) + name;
}

QString SummaryReport::FormatSpan(qint64 seconds, const QString& pattern) {
    // Days are the whole count and the other parts are remainders: 93784 seconds give 1 day, 2
    // hours, 3 minutes and 4 seconds, printed by TestTime as "1 Days, 02 hours, 03 mins, 04 secs".
    const qint64 days = seconds / 86400;
    const qint64 hours = (seconds / 3600) % 24;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 secs = seconds % 60;
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A percent sign at the very end has no code after it and is copied as it stands.
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const QChar code = pattern[++i];
        if (code == QLatin1Char('D')) {
            out += QString::number(days);
        } else if (code == QLatin1Char('H')) {
            out += TwoDigits(hours);
        } else if (code == QLatin1Char('M')) {
            out += TwoDigits(minutes);
        } else if (code == QLatin1Char('S')) {
            out += TwoDigits(secs);
        } else if (code == QLatin1Char('%')) {
            out += QLatin1Char('%');
        } else {
            // An unknown code stays in the output together with its percent sign.
            out += c;
            out += code;
        }
    }
    return out;
}

QString SummaryReport::TestTime(qint64 reportTime, qint64 startTime, qint64 endTime,
                                std::optional<qint64> clockOffset) {
    static const QString kPattern = QStringLiteral("%D Days, %H hours, %M mins, %S secs");
    if (clockOffset) {
        // The offset turns this PC's report time into the instrument's clock, in which the start
        // was recorded. With a report time of 10000, an offset of -100 and a start of 9000, the
        // run has lasted 900 seconds. A given offset takes precedence over any end time.
        return FormatSpan(reportTime + *clockOffset - startTime, kPattern);
    }
    if (endTime > 0) {
        return FormatSpan(endTime - startTime, kPattern);
    }
    return QStringLiteral("No End Time Recorded");
}

void SummaryReport::AddInstrumentState(const QString& name, const QString& state) {
    instrumentList_ += name + QLatin1Char(',');
    stateLines_ += RightAligned(name, 26) + QStringLiteral(" : ") + state + QLatin1Char('\n');
}

void SummaryReport::AddTestRun(const QString& name, const QString& location, const QString& state,
                               qint64 startTime, qint64 endTime,
                               std::optional<qint64> clockOffset) {
    QString heading = state;
    // The heading shows the bare state, without the note that the connection came back.
    heading.remove(kRestoredSuffix);
    QString block = QStringLiteral("\n\n");
    block += QStringLiteral("Instrument Under Test : ") + name + QStringLiteral(" (") + heading +
             QStringLiteral(")\n");
    block += Rule();
    block += QStringLiteral("Monitoring Started    : ") + TimeText(startTime) + QLatin1Char('\n');
    const QString endText = TimeText(endTime);
    if (!endText.isEmpty()) {
        block += QStringLiteral("Monitoring Ended      : ") + endText + QLatin1Char('\n');
    }
    block += QStringLiteral("Monitored Test Time   : ") +
             TestTime(reportTime_, startTime, endTime, clockOffset) + QLatin1Char('\n');
    block += QStringLiteral("Location              : ") + location + QStringLiteral("\n\n");
    // A second run under the same name replaces the block, whereas measurement and history lines
    // accumulate.
    blocks_[name] = block;
}

void SummaryReport::AddMeasurements(const QString& name, const QString& table,
                                    const QString& measurements) {
    if (measurements.isEmpty()) {
        return;
    }
    QString list = measurements;
    // The list may arrive with separators at its end: "a,b,," becomes "a,b".
    while (list.endsWith(QLatin1Char(','))) {
        list.chop(1);
    }
    measurementLines_[name] +=
        RightAligned(table, 21) + QStringLiteral(" : ") + list + QLatin1Char('\n');
}

void SummaryReport::AddRunHistory(const QString& name, const QStringList& lines) {
    for (const QString& line : lines) {
        historyLines_[name] += QStringLiteral("    ") + line + QLatin1Char('\n');
    }
}

void SummaryReport::CompleteText(const QString& reasons) {
    text_ += QLatin1Char('\n');
    text_ += stateLines_;
    // The blocks lead: measurement or history lines stored under a name without a block do not
    // reach the text.
    for (const auto& [name, block] : blocks_) {
        text_ += block;
        if (const auto lines = measurementLines_.find(name); lines != measurementLines_.end()) {
            text_ += lines->second;
        }
        if (const auto lines = historyLines_.find(name); lines != historyLines_.end()) {
            text_ += lines->second;
        }
    }
    text_ += QStringLiteral("\n\n") + Rule();
    text_ += QStringLiteral("Reason(s) For Generating Report : \n");
    text_ += Rule();
    text_ += reasons;
}

bool SummaryReport::Deliver() {
    // Nothing is sent or written at this level, so there is nothing that could fail.
    return true;
}

}  // namespace results
