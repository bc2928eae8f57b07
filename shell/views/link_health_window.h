#pragma once

// The "Link Health" window: one row per instrument with the figures its link has kept (round
// trips, time-outs, failed replies, stale bytes, failed error checks, connects, losses,
// reconnections, bytes and time connected), sortable by any column and refreshed whenever the
// Instrument Manager repaints its list. The rows are a copy taken at each refresh, so an
// instrument removed meanwhile leaves nothing behind.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QWidget>
#include <vector>

#include "link/link_health.h"

namespace session {
class CInstrument;
}

namespace app {
class CInstrumentCollection;
}  // namespace app

class QKeyEvent;
class QLabel;
class QTableView;

namespace shell {

class CInUseView;

// The value a cell sorts by: a number for the figures, the name for the first column.
inline constexpr int kHealthSortRole = Qt::UserRole + 1;

class CLinkHealthModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        kName,
        kLastRoundTrip,
        kMeanRoundTrip,
        kP95RoundTrip,
        kTransactions,
        kTimeouts,
        kFailedReplies,
        kStaleBytes,
        kErrorChecksFailed,
        kConnects,
        kLosses,
        kReconnections,
        kBytesIn,
        kBytesOut,
        kConnectedFor,
        kColumnCount
    };

    struct Row {
        QString name;
        bool connected = false;
        bool slow = false;  // past the slow-link threshold, as its notification said
        scpi::LinkHealthFigures figures;
        qint64 connectedSeconds = -1;  // -1 while not connected
    };

    explicit CLinkHealthModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes the figures of every instrument now (nowMs: the wall clock, as the links stamp their
    // connects). The same instruments in the same order keep their rows and the selection.
    void Refresh(const QList<session::CInstrument*>& instruments, qint64 nowMs);
    const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // The text of a cell and the value it sorts by.
    static QString CellText(const Row& row, int column);
    static qint64 CellNumber(const Row& row, int column);

private:
    std::vector<Row> rows_;
};

// Numbers sort as numbers, names as the Instrument Manager sorts them; equal keys keep the list's
// order, so a sorted window does not shuffle at each refresh.
class CLinkHealthSort : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit CLinkHealthSort(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class CLinkHealthWindow : public QWidget {
    Q_OBJECT

public:
    CLinkHealthWindow(app::CInstrumentCollection& instruments, QWidget* parent = nullptr);

    // Reads the figures again.
    void Refresh();
    // Selects the instrument's row, when it has one.
    void SelectInstrument(const QString& name);

    QTableView* Table() const { return table_; }
    CLinkHealthModel& Model() { return *model_; }
    CLinkHealthSort& Sorted() { return *sort_; }
    // "3 instruments · 1 slow (95th percentile past 500 ms)".
    QString SummaryText() const;
    int Refreshes() const { return refreshes_; }

protected:
    // Esc closes the window as it closes a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    app::CInstrumentCollection& instruments_;
    CLinkHealthModel* model_;
    CLinkHealthSort* sort_;
    QTableView* table_;
    QLabel* summary_;
    int refreshes_ = 0;
};

// "Link Health" from the Tools menu: opens the window, or brings up the one already open. It
// refreshes with the list's repaints (each status tick, and the lamps' clock).
CLinkHealthWindow* ShowLinkHealth(app::CInstrumentCollection& instruments, CInUseView* list,
                                  QWidget* parent);

}  // namespace shell
