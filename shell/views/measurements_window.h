#pragma once

// The "Measurements" window of one instrument: the counters and alarms of its running (or last)
// test run as recorded in the results database, error counts as lines or bars over a time axis
// and alarms as on/off bands, with the intervals without data left as gaps. The last hour is
// followed live; any earlier span of the run is read back on request. The same plot serves the
// monitor report window. The rows are read by the results worker, never on this thread: the
// window asks and shows the values when they come.

#include <QChartView>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "monitoring/measurement_item.h"
#include "results/run_digest.h"

namespace session {
class CInstrument;
}

namespace app {
class CMonitoringWiring;
}  // namespace app

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QKeyEvent;
class QLabel;
class QListWidget;
class QMdiSubWindow;
class QPushButton;
class QTimer;

namespace results {
class ResultsManager;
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
    // Counts on a logarithmic axis from the next Show on, so one large burst does not flatten
    // the small ones; a time without errors sits on the axis's floor.
    void SetLogScale(bool on) { logScale_ = on; }
    bool LogScale() const { return logScale_; }
    // Ratios (bit error ratio) are no counts: they get an axis of their own, always logarithmic.
    static bool IsRatio(const results::SeriesKey& key);
    static QString SeriesName(const results::SeriesKey& key);
    static constexpr double kLogCountFloor = 0.5;
    static constexpr double kRatioFloor = 1e-12;

    // What was drawn, for the tests: pieces of count lines and alarm bands.
    int CountPieces() const { return countPieces_; }
    int AlarmBands() const { return alarmBands_; }
    // The largest count drawn.
    double Highest() const { return highest_; }

private:
    int countPieces_ = 0;
    int alarmBands_ = 0;
    double highest_ = 0.0;
    bool logScale_ = false;
};

class CMeasurementsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLiveSeconds = 3600;
    static constexpr int kRefreshMs = 2000;
    enum Span { kLastHour = 0, kWholeRun = 1, kChosenSpan = 2 };

    // The results manager that reads for the window at the time of a read; null (or none) while
    // the database is not connected.
    using ManagerSource = std::function<results::ResultsManager*()>;

    // items: the instrument's measurement items; the window keeps only the name of the
    // instrument, so it outlives a removed one harmlessly.
    CMeasurementsWindow(ManagerSource manager, QString instrument,
                        std::vector<monitoring::MeasurementItem> items, QWidget* parent = nullptr);

    // Asks for the chosen span again and redraws once it is read; false when the database is not
    // connected.
    bool Refresh();
    // A read asked for has not been shown yet.
    bool Loading() const { return !reading_.expired() || again_; }
    // The last read that came back could be read and was drawn.
    bool ReadOk() const { return readOk_; }
    // Becomes a page of another window, showing the whole run.
    void Embed();
    // Asks for a file name and saves the plot there.
    void SaveAs();

    CRunPlotView* Plot() const { return plot_; }
    const results::RunSpan& Run() const { return run_; }
    const QString& InstrumentName() const { return instrument_; }

    // What one read brings back to the window.
    struct PlotRead;

signals:
    // A read came back and was shown; ok false when the database could not be read.
    void ReadEnded(bool ok);

protected:
    // Esc closes the window as it closes a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SpanChanged();
    std::vector<results::SeriesKey> ChosenKeys() const;
    // Posts a read of the chosen span; a live refresh leaves the text shown until the values come.
    bool Read(bool live);
    void Post(results::ResultsManager& manager);
    void ShowRead(const PlotRead& read);

    ManagerSource manager_;
    QString instrument_;
    std::vector<monitoring::MeasurementItem> items_;
    results::RunSpan run_;

    QListWidget* itemList_;
    QComboBox* span_;
    QDateTimeEdit* from_;
    QDateTimeEdit* to_;
    QComboBox* style_;
    QCheckBox* logScale_;
    QPushButton* show_;
    QPushButton* save_;
    QLabel* status_;
    CRunPlotView* plot_;
    QTimer* live_;
    // Alive while a read is on its way (held by the read and its continuation), so one that
    // never comes back (its manager went) does not hold up the next.
    std::weak_ptr<void> reading_;
    // Asked again while a read was on its way: the newer request replaces it.
    bool again_ = false;
    bool againLive_ = true;
    bool readOk_ = false;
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
