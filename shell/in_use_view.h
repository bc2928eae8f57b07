#pragma once

// The Instrument Manager list: one row per instrument of the application's collection, in its
// order, with icon columns for remote GUIs, periodic upload, notifications, control, status and
// the running test, and text columns. Every instrument command is given here, for the selected
// row, from the menus, the toolbar or the row's context menu.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <map>

#include "shell/command_rules.h"
#include "shell/icon_table.h"

class CApplicationCore;
class CInstrument;
class CInstrumentCollection;
class CMonitoringWiring;
class QAction;

namespace shell {

// Rows over the collection; it never holds instrument data of its own.
class CInUseModel : public QAbstractTableModel {
    Q_OBJECT

public:
    CInUseModel(CInstrumentCollection& instruments, const CIconTable& icons,
                QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    CInstrument* InstrumentAt(int row) const;
    void BeginAppend();
    void EndAppend();
    void BeginRemove(int row);
    void EndRemove();
    void RefreshAll();
    // After the collection changed as a whole.
    void Reset();

private:
    CInstrumentCollection& instruments_;
    const CIconTable& icons_;
};

// Column dividers cannot be dragged below each column's minimum width.
class CInUseHeaderCtrl : public QHeaderView {
    Q_OBJECT

public:
    explicit CInUseHeaderCtrl(QWidget* parent = nullptr);

private:
    void SectionResized(int logicalIndex, int oldSize, int newSize);
};

// Draws a row: the selection colour from the status column on, so the four icon columns keep
// the window background; icons centred side by side; texts cut with "...".
class CInUseDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    CInUseDelegate(const CInUseModel& model, const CIconTable& icons, QObject* parent = nullptr);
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

    explicit CInUseView(CApplicationCore& core, QWidget* parent = nullptr);

    // Reads the instrument list into rows; with an empty list the New Instrument dialog follows
    // once the window is up.
    void Start();

    CInstrument* SelectedInstrument() const;
    int SelectedRow() const;
    void SelectRow(int row);
    SelectionState State() const;
    CommandUi CommandState(Command command, int position = 0) const;
    // Acts only when the command's rule holds.
    void OnCommand(Command command, int position = 0);
    void Repaint();

    // The menu texts of the selected instrument's remote GUIs, in their order.
    QStringList RemoteGuiTexts() const;
    // The context menu's entries as they would show for the current selection.
    std::map<Command, CommandUi> ContextMenuStates() const;
    // Where the context menu's actions come from (texts and triggers of the main frame's).
    void SetCommandActions(std::map<Command, QAction*> actions) { actions_ = std::move(actions); }

    CInUseModel& Model() { return *model_; }
    const CIconTable& Icons() const { return icons_; }

signals:
    void SelectionChangedSignal();
    // The operator added an instrument, or is about to remove one.
    void InstrumentAdded(CInstrument* instrument);
    void InstrumentRemoving(CInstrument* instrument);

protected:
    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void NewInstrument();
    void RemoveInstrument(CInstrument& instrument);
    void EditProperties(CInstrument& instrument);
    void LockControl(CInstrument& instrument);
    bool OperatorConnect(CInstrument& instrument);
    // The results and notification side; null while the program runs without it.
    CMonitoringWiring* Monitoring() const;
    // Connects when needed; false when the connection failed or the instrument is only
    // partly compatible.
    bool EnsureConnectedAndCompatible(CInstrument& instrument);
    bool Contains(const CInstrument* instrument) const;

    CApplicationCore& core_;
    CIconTable icons_;
    CInUseModel* model_;
    std::map<Command, QAction*> actions_;
};

}  // namespace shell
