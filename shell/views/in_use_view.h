#pragma once

// The Instrument Manager list: one row per instrument of the application's collection, in its
// order, with icon columns for remote GUIs, periodic upload, notifications, control, status and
// the running test, and text columns. Every instrument command is given here, for the selected
// row, from the menus, the toolbar or the row's context menu.

#include <QAbstractTableModel>
#include <QCoro/QCoroTask>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>

#include "platform/async.h"
#include "shell/views/command_names.h"
#include "shell/views/icon_table.h"
#include "shell/views/view_texts.h"

namespace app {
class CApplicationCore;
class CInstrumentCollection;
class CMonitoringWiring;
}  // namespace app

namespace session {
class CInstrument;
}

class QAction;

namespace shell {

// The row's instrument (a CInstrument*), and the value a column sorts by.
inline constexpr int kInstrumentRole = Qt::UserRole + 1;
inline constexpr int kSortRole = Qt::UserRole + 2;

// Rows over the collection; it never holds instrument data of its own.
class CInUseModel : public QAbstractTableModel {
    Q_OBJECT

public:
    CInUseModel(app::CInstrumentCollection& instruments, const CIconTable& icons,
                QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    session::CInstrument* InstrumentAt(int row) const;
    void BeginAppend();
    void EndAppend();
    void BeginRemove(int row);
    void EndRemove();
    void RefreshAll();
    // After the collection changed as a whole.
    void Reset();

    void SetLampContext(const LampContext& lamp) { lamp_ = lamp; }
    const LampContext& Lamp() const { return lamp_; }

private:
    QVariant SortValue(const session::CInstrument& instrument, int column) const;

    app::CInstrumentCollection& instruments_;
    const CIconTable& icons_;
    LampContext lamp_;
};

// The rows the typed filter text lets through, in the collection's order or sorted by a column.
class CInUseFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit CInUseFilter(QObject* parent = nullptr);
    // Rows whose name, location, version or address contain the text, in any letter case.
    void SetFilterText(const QString& text);
    QString FilterText() const { return filterText_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString filterText_;
};

// Column dividers cannot be dragged below each column's minimum width.
// A click on a column's title sorts by it, a second click the other way round, a third brings
// back the collection's order.
class CInUseHeaderCtrl : public QHeaderView {
    Q_OBJECT

public:
    explicit CInUseHeaderCtrl(QWidget* parent = nullptr);

signals:
    // column -1: the collection's order.
    void SortRequested(int column, Qt::SortOrder order);

private:
    void SectionResized(int logicalIndex, int oldSize, int newSize);
    void SectionClicked(int logicalIndex);

    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// Draws a row: the selection colour from the status column on, so the four icon columns keep
// the window background; icons centred side by side; texts cut with "...".
class CInUseDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    CInUseDelegate(const CInUseModel& model, const CIconTable& icons, QObject* parent = nullptr);
    static const session::CInstrument* InstrumentOf(const QModelIndex& index);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    const CInUseModel& model_;
    const CIconTable& icons_;
};

class CInUseView : public QTableView {
    Q_OBJECT

public:
    static constexpr int kNewInstrumentMessage = 17;
    static constexpr int kRepaintMessage = 18;
    // How often the lamps look at the clock, so a late status reply shows while it is waited for.
    static constexpr int kLampRefreshMs = 1000;

    explicit CInUseView(app::CApplicationCore& core, QWidget* parent = nullptr);

    // Reads the instrument list into rows; with an empty list the New Instrument dialog follows
    // once the window is up.
    void Start();

    // The current row's instrument when it is selected, else the first selected one. Rows are
    // positions in the collection, whatever the sorting and filtering show.
    session::CInstrument* SelectedInstrument() const;
    int SelectedRow() const;
    void SelectRow(int row);
    // Every selected instrument, in the collection's order.
    QList<session::CInstrument*> SelectedInstruments() const;
    void SelectRows(const QList<int>& rows);
    SelectionState State() const;
    CommandUi CommandState(Command command, int position = 0) const;
    // Acts only when the command's rule holds: starts the command, which runs on while the event
    // loop serves the instruments.
    void OnCommand(Command command, int position = 0);
    // The command itself; ends when it has.
    QCoro::Task<> RunCommand(Command command, int position = 0);
    // Commands started and not yet ended.
    int CommandsRunning() const { return commands_.Running(); }
    // Ends once no command runs (at once when none does).
    QCoro::Task<> WhenCommandsEnd() { return commands_.WhenIdle(); }
    void Repaint();

    // The menu texts of the selected instrument's remote GUIs, in their order.
    QStringList RemoteGuiTexts() const;
    // The context menu's entries as they would show for the current selection.
    std::map<Command, CommandUi> ContextMenuStates() const;
    // Where the context menu's actions come from (texts and triggers of the main frame's).
    void SetCommandActions(std::map<Command, QAction*> actions) { actions_ = std::move(actions); }

    CInUseModel& Model() { return *model_; }
    CInUseFilter& Filter() { return *filter_; }
    const CIconTable& Icons() const { return icons_; }

    void SetFilterText(const QString& text);
    // "12 of 100 shown", "Nothing matches", or empty while the filter is empty.
    QString FilterCountText() const;
    // The rows keep their places while the pointer is over the list or a menu is open, so a
    // click lands on the instrument the operator aimed at; they sort again after.
    bool OrderHeld() const { return !filter_->dynamicSortFilter(); }
    // The status period after which a missing status reply counts as late.
    void SetStatusPeriodSeconds(int seconds);
    // "connected 75/100 · red 6 · lost 12".
    QString FleetSummary() const;
    // At program exit, before the instruments go: the lamps stop looking at them.
    void StopLampRefresh() { lampTimer_.stop(); }

    // Connects the instruments one after another with no box in between; their failures and
    // upgrade notices go to the event window and one summary box. The outcomes stand in the
    // collection's order, however the connects finished.
    QCoro::Task<std::vector<ConnectOutcome>> ConnectMany(QList<session::CInstrument*> instruments);
    bool ConnectingMany() const { return connectingMany_; }

    // The tooltip a cell shows: its own, or its whole text when the cell cuts it.
    QString ToolTipAt(const QModelIndex& index) const;
    // The collection row shown at a row of the list, and back (-1 when filtered out).
    int SourceRow(int viewRow) const;
    int ViewRow(int sourceRow) const;

signals:
    void SelectionChangedSignal();
    void FleetSummaryChanged(const QString& summary);
    void FilterCountChanged(const QString& text);
    // The operator added an instrument, or is about to remove one.
    void InstrumentAdded(session::CInstrument* instrument);
    void InstrumentRemoving(session::CInstrument* instrument);

protected:
    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void NewInstrument();
    QCoro::Task<> RemoveInstrument(session::CInstrument* instrument);
    void EditProperties(session::CInstrument& instrument);
    QCoro::Task<> LockControl(session::CInstrument* instrument);
    static QCoro::Task<bool> OperatorConnect(session::CInstrument* instrument);
    // One connect of a batch: none for an instrument gone, connected or busy meanwhile.
    QCoro::Task<bool> ConnectOne(session::CInstrument* instrument);
    // The results and notification side; null while the program runs without it.
    app::CMonitoringWiring* Monitoring() const;
    // Connects when needed; false when the connection failed or the instrument is only
    // partly compatible.
    QCoro::Task<bool> EnsureConnectedAndCompatible(session::CInstrument* instrument);
    bool Contains(const session::CInstrument* instrument) const;
    // The name and location columns share the width the other columns leave.
    void FitColumns();
    void RefreshLamps();
    void ConnectSelected();
    void UpdateOrderHold();
    // outcome: how the e-mail thread's delivery ended.
    QCoro::Task<> TellTestMailFailed(qint64 outcome);

    app::CApplicationCore& core_;
    CIconTable icons_;
    CInUseModel* model_;
    CInUseFilter* filter_;
    std::map<Command, QAction*> actions_;
    QTimer lampTimer_;
    int statusPeriodSeconds_ = 5;
    bool connectingMany_ = false;
    bool fitting_ = false;
    bool pointerOver_ = false;
    int menusOpen_ = 0;
    // Last: the commands under way, which the program's exit awaits before the instruments go.
    platform::CTaskGroup commands_;
};

}  // namespace shell
