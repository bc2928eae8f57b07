#pragma once

// The "Measurements" window of one instrument: the counters and alarms of its running (or last)
// test run as recorded in the results database, error counts as lines or bars over a time axis
// and alarms as on/off bands, with the intervals without data left as gaps. The last hour is
// followed live; any earlier span of the run is read back on request. The same plot serves the
// monitor report window.

#include <QChartView>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <vector>

#include "monitoring/measurement_item.h"
#include "results/run_digest.h"

namespace session {
class CInstrument;
}

namespace app {
class CMonitoringWiring;
}  // namespace app

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QMdiSubWindow;
class QPushButton;
class QTimer;

namespace results {
class CVellDatabase;
}

namespace shell {

// The chart: one line (or filled bars) per piece of a count between gaps, one band per alarm.
class CRunPlotView : public QChartView {
    Q_OBJECT

public:
    enum class Style { Lines, Bars };

    explicit CRunPlotView(QWidget* parent = nullptr);

    void Show(const std::vector<results::RunSeries>& series,
              const std::vector<results::NoDataInterval>& gaps, qint64 from, qint64 to,
              Style style);
    // Saves the chart as drawn; false when the file could not be written.
    bool SavePng(const QString& path);

    // What was drawn, for the tests: pieces of count lines and alarm bands.
    int CountPieces() const { return countPieces_; }
    int AlarmBands() const { return alarmBands_; }
    // The largest count drawn.
    double Highest() const { return highest_; }

private:
    int countPieces_ = 0;
    int alarmBands_ = 0;
    double highest_ = 0.0;
};

class CMeasurementsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLiveSeconds = 3600;
    static constexpr int kRefreshMs = 2000;
    enum Span { kLastHour = 0, kWholeRun = 1, kChosenSpan = 2 };

    // items: the instrument's measurement items; the window keeps only the name of the
    // instrument, so it outlives a removed one harmlessly.
    CMeasurementsWindow(results::CVellDatabase* database, QString instrument,
                        std::vector<monitoring::MeasurementItem> items, QWidget* parent = nullptr);

    // Reads the chosen span again and redraws; false when the database could not be read.
    bool Refresh();
    // Becomes a page of another window, showing the whole run.
    void Embed();
    // Asks for a file name and saves the plot there.
    void SaveAs();

    CRunPlotView* Plot() const { return plot_; }
    const results::RunSpan& Run() const { return run_; }
    const QString& InstrumentName() const { return instrument_; }

private:
    void SpanChanged();
    std::vector<results::SeriesKey> ChosenKeys() const;

    results::CVellDatabase* database_;
    QString instrument_;
    std::vector<monitoring::MeasurementItem> items_;
    results::RunSpan run_;

    QListWidget* itemList_;
    QComboBox* span_;
    QDateTimeEdit* from_;
    QDateTimeEdit* to_;
    QComboBox* style_;
    QPushButton* show_;
    QPushButton* save_;
    QLabel* status_;
    CRunPlotView* plot_;
    QTimer* live_;
};

// The plots of a monitor report's runs under the report's text: one page per instrument the
// report names, each the whole of its newest run.
class CReportPlots : public QTabWidget {
    Q_OBJECT

public:
    explicit CReportPlots(app::CMonitoringWiring* monitoring, QWidget* parent = nullptr);

    void ShowReport(const QString& reportText);
    // The instruments of the report's "Instrument Under Test" lines, in their order.
    static QStringList InstrumentsOf(const QString& reportText);
    CMeasurementsWindow* Page(const QString& instrument) const;

private:
    app::CMonitoringWiring* monitoring_;
};

// Puts the plots under the monitor report window's text (once per window) and shows the runs
// of the report.
CReportPlots* ShowReportPlots(QMdiSubWindow* reportWindow, const QString& reportText,
                              app::CMonitoringWiring* monitoring);

// "Measurements" from the context menu or the Tools menu: opens the instrument's window, or
// brings up the one already open.
CMeasurementsWindow* ShowMeasurements(app::CMonitoringWiring* monitoring,
                                      session::CInstrument& instrument, QWidget* parent);

}  // namespace shell
