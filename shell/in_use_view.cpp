/*
 * Shows the instrument collection as a table and carries out the operator's commands on the
 * selected row. The model reads the collection live, the delegate paints from the same
 * instruments, and the view owns both along with the selection. Menu triggers and posted messages
 * meet in OnCommand, which checks the command's rule, runs it and then repaints. Dialogs run their
 * own event loop, so after one closes the code looks the instrument up in the list again before
 * using it. Changes to the collection have to be bracketed by the model's begin and end calls so
 * that the rows stay in step.
 */
#include "shell/in_use_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "app/application_core.h"
#include "platform/posted_message.h"
#include "platform/ui_services.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
#include "shell/auto_reports_dialog.h"
#include "shell/config_property_sheet.h"
#include "shell/email_test_dlg.h"
#include "shell/instrument_dialog.h"
#include "shell/logging_dialogs.h"
#include "shell/measurements_window.h"
#include "shell/notify_dialog.h"
#include "shell/small_dialogs.h"
#include "shell/vell_app.h"
#include "shell/view_texts.h"

namespace shell {

namespace {

constexpr int kFirstSelectedColumn = 4;

// Null when there is no application object or it has no launcher, so callers test the result
// before use.
remotegui::CRemoteGuiLauncher* RemoteGuis() {
    CVellApp* app = CVellApp::Instance();
    return app != nullptr ? app->RemoteGuis() : nullptr;
}

// Without a launcher the count is zero, which lets the model and the delegate ask for texts and
// icons in the same way in either case.
int RemoteGuiCount(const CInstrument& instrument) {
    const remotegui::CRemoteGuiLauncher* launcher = RemoteGuis();
    return launcher != nullptr ? launcher->Count(instrument) : 0;
}
constexpr int kIconGap = 1;

}  // namespace

// ---------------------------------------------------------------- model

CInUseModel::CInUseModel(CInstrumentCollection& instruments, const CIconTable& icons,
                         QObject* parent)
    : QAbstractTableModel(parent), instruments_(instruments), icons_(icons) {}

// A valid parent means a cell, and cells of a flat table have no children. Qt's model rules want
// zero there.
int CInUseModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : instruments_.InstrumentCount();
}

int CInUseModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

CInstrument* CInUseModel::InstrumentAt(int row) const {
    return instruments_.InstrumentAt(row);
}

// Nothing is cached: each call reads the instrument again, so a change shows as soon as the view
// asks for the cell. Roles other than text and tool tip get an empty value because the delegate
// fetches icons and colours itself.
QVariant CInUseModel::data(const QModelIndex& index, int role) const {
    const CInstrument* instrument = InstrumentAt(index.row());
    if (instrument == nullptr) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return CellText(*instrument, index.column(), RemoteGuiCount(*instrument));
        case Qt::ToolTipRole: {
            QString tip = CellToolTip(*instrument, index.column(), RemoteGuiCount(*instrument));
            tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            // An empty tip is returned as an invalid value, which Qt takes as no tool tip.
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        default:
            return {};
    }
}

QVariant CInUseModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    // The first two columns are headed by a picture instead of a title, and their title moves to
    // the tool tip so that it can still be read.
    const bool picture = section == 0 || section == 1;
    switch (role) {
        case Qt::DisplayRole:
            return picture ? QString() : ColumnTitle(section);
        case Qt::DecorationRole:
            if (section == 0) {
                return icons_.Icon(QStringLiteral("VI"));
            }
            if (section == 1) {
                return icons_.Icon(QStringLiteral("LogUpload"));
            }
            return {};
        case Qt::ToolTipRole:
            return picture ? QVariant(ColumnTitle(section)) : QVariant();
        case Qt::TextAlignmentRole:
            return picture ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

// Call this before the collection grows: the row announced is the current count, so with 3
// instruments the new one is row 3. EndAppend follows once the instrument is in the collection.
void CInUseModel::BeginAppend() {
    const int row = instruments_.InstrumentCount();
    beginInsertRows(QModelIndex(), row, row);
}

void CInUseModel::EndAppend() {
    endInsertRows();
}

// The row is the instrument's position before it is taken out. Remove it from the collection
// between this call and EndRemove, since Qt adjusts its selection and persistent indexes around
// that pair.
void CInUseModel::BeginRemove(int row) {
    beginRemoveRows(QModelIndex(), row, row);
}

void CInUseModel::EndRemove() {
    endRemoveRows();
}

// The collection has already changed when this is called, so nothing stands between the two calls.
// Views drop their selection on a reset, and the caller has to select a row again.
void CInUseModel::Reset() {
    beginResetModel();
    endResetModel();
}

void CInUseModel::RefreshAll() {
    // With no rows the last index would be row -1, which is invalid, so an empty table sends no
    // signal.
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

// ---------------------------------------------------------------- header

CInUseHeaderCtrl::CInUseHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setMinimumSectionSize(1);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, &CInUseHeaderCtrl::SectionResized);
}

void CInUseHeaderCtrl::SectionResized(int logicalIndex, int /*oldSize*/, int newSize) {
    const int minimum = ColumnMinimumWidth(logicalIndex);
    if (newSize < minimum) {
        // This sends sectionResized once more, but with the minimum itself as the new size, so the
        // second call stops at the test above.
        resizeSection(logicalIndex, minimum);
    }
}

// ---------------------------------------------------------------- delegate

CInUseDelegate::CInUseDelegate(const CInUseModel& model, const CIconTable& icons, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), icons_(icons) {}

// Paints the whole cell without the base class: background first, then either a centred group of
// icons with an optional count, or elided text. The painter is shared between cells, so its pen
// and font are saved and restored.
void CInUseDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const CInstrument* instrument = model_.InstrumentAt(index.row());
    if (instrument == nullptr) {
        return;
    }
    const int column = index.column();
    const QPalette& palette = option.palette;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    // Full highlight needs both an active window and the keyboard focus in the list. Otherwise the
    // selected row gets the paler Midlight background and keeps the normal text colour.
    const bool focused = (option.state & QStyle::State_Active) != 0 && option.widget != nullptr &&
                         option.widget->hasFocus();
    QColor background = palette.color(QPalette::Base);
    QColor foreground = palette.color(QPalette::Text);
    if (selected && column >= kFirstSelectedColumn) {
        if (focused) {
            background = palette.color(QPalette::Active, QPalette::Highlight);
            foreground = palette.color(QPalette::Active, QPalette::HighlightedText);
        } else {
            background = palette.color(QPalette::Midlight);
        }
    }
    painter->save();
    painter->fillRect(option.rect, background);

    const int remoteGuis = RemoteGuiCount(*instrument);
    const QStringList names = CellIconNames(*instrument, column, remoteGuis, EmailVerified());
    const int size = CIconTable::kIconSize;
    if (!names.isEmpty()) {
        const QString count = CellText(*instrument, column, remoteGuis);
        // The two extra pixels leave space around the number, which is drawn one pixel to the
        // right of where the next icon would go.
        const int countWidth =
            count.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(count) + 2;
        // Gaps stand only between icons, so three icons take three sizes and two gaps.
        const int groupWidth =
            static_cast<int>(names.size()) * size + (static_cast<int>(names.size()) - 1) * kIconGap;
        // Icons and count are centred as one group. In a column too narrow for them the offset
        // turns negative and the group sticks out on both sides.
        int x = option.rect.left() + (option.rect.width() - groupWidth - countWidth) / 2;
        const int y = option.rect.top() + (option.rect.height() - size) / 2;
        for (const QString& name : names) {
            icons_.Icon(name).paint(painter, QRect(x, y, size, size));
            x += size + kIconGap;
        }
        if (!count.isEmpty()) {
            painter->setPen(foreground);
            painter->drawText(QRect(x + 1, option.rect.top(), countWidth, option.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, count);
        }
    } else if (column >= 6) {
        // Columns below 6 that have no icon get only their background. From column 6 on the text
        // is drawn with 4 pixels free on each side, and the eliding uses that reduced width.
        const QRect textRect = option.rect.adjusted(4, 0, -4, 0);
        const QString text = ElideWithDots(CellText(*instrument, column, remoteGuis),
                                           option.fontMetrics, textRect.width());
        painter->setPen(foreground);
        painter->setFont(option.font);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter->restore();
}

// ---------------------------------------------------------------- view

CInUseView::CInUseView(CApplicationCore& core, QWidget* parent) : QTableView(parent), core_(core) {
    setObjectName(QStringLiteral("InUseView"));
    model_ = new CInUseModel(core_.Instruments(), icons_, this);
    setHorizontalHeader(new CInUseHeaderCtrl(this));
    // This has to come before the selection model is used further down, because setModel gives the
    // view a new selection model and a connection to an earlier one would be lost.
    setModel(model_);
    setItemDelegate(new CInUseDelegate(*model_, icons_, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    setIconSize(QSize(CIconTable::kIconSize, CIconTable::kIconSize));
    // The hidden vertical header still sets the row height: the larger of icon and font height
    // plus 4 pixels, fixed so that rows do not adapt to their contents.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(
        qMax(CIconTable::kIconSize + 4, fontMetrics().height() + 4));
    for (int column = 0; column < kColumnCount; ++column) {
        horizontalHeader()->resizeSection(column, ColumnInitialWidth(column));
    }
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit SelectionChangedSignal(); });
}

// The collection is loaded first and the model reset afterwards, as the rows are read straight
// from the collection. The last instrument is then selected.
void CInUseView::Start() {
    core_.LoadInstruments();
    model_->Reset();
    if (model_->rowCount() > 0) {
        SelectRow(model_->rowCount() - 1);
    }
    if (model_->rowCount() == 0) {
        // Posted, not called directly, so that Start returns before the dialog opens. customEvent
        // receives the number and passes it on as the New Instrument command.
        platform::PostNumberedMessage(this, kNewInstrumentMessage);
    }
}

// Gives -1 when nothing is selected. Selection is by whole rows and single, so the first entry is
// the only one.
int CInUseView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

CInstrument* CInUseView::SelectedInstrument() const {
    const int row = SelectedRow();
    return row < 0 ? nullptr : model_->InstrumentAt(row);
}

// A row out of range clears the selection instead of being ignored; RemoveInstrument relies on
// this when it passes -1.
void CInUseView::SelectRow(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Takes a snapshot of everything the command rules look at. With no selection the defaults of
// SelectionState are returned, and without a launcher its two fields keep theirs.
SelectionState CInUseView::State() const {
    SelectionState state;
    const CInstrument* instrument = SelectedInstrument();
    if (instrument == nullptr) {
        return state;
    }
    state.selected = true;
    state.connected = instrument->Connected();
    state.fullyCompatible = instrument->FullyCompatible() != 0;
    state.lost = instrument->Background() != 0;
    state.inControl = instrument->ControlledByMe();
    state.locked = instrument->LockedByMe();
    state.periodicUpload = instrument->LogUpload();
    state.lockHolderEmpty = instrument->LockHolder().isEmpty();
    if (const remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
        state.launching = launcher->LaunchInProgress();
        state.remoteGuis = launcher->Count(*instrument);
    }
    return state;
}

// Judged afresh on each call from the current selection, so the result is out of date once the
// instrument's state or the selection changes.
CommandUi CInUseView::CommandState(Command command, int position) const {
    return CommandRule(command, State(), position);
}

QStringList CInUseView::RemoteGuiTexts() const {
    const CInstrument* instrument = SelectedInstrument();
    const remotegui::CRemoteGuiLauncher* launcher = RemoteGuis();
    return instrument != nullptr && launcher != nullptr ? launcher->EntryTexts(*instrument)
                                                        : QStringList();
}

std::map<Command, CommandUi> CInUseView::ContextMenuStates() const {
    return ContextMenuRules(State());
}

void CInUseView::Repaint() {
    model_->RefreshAll();
    viewport()->update();
}

// Compares addresses only and never looks into the instrument, so it can be asked about one that
// may have been removed while a dialog was open.
bool CInUseView::Contains(const CInstrument* instrument) const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->InstrumentAt(row) == instrument) {
            return true;
        }
    }
    return false;
}

void CInUseView::customEvent(QEvent* event) {
    if (event->type() == platform::CNumberedMessage::Type()) {
        const auto* message = static_cast<platform::CNumberedMessage*>(event);
        if (message->Message() == kNewInstrumentMessage) {
            OnCommand(Command::NewInstrument);
        } else if (message->Message() == kRepaintMessage ||
                   message->Message() == platform::kUserMessage + kRepaintMessage) {
            // The e-mail thread numbers its test-mail message in the user range.
            Repaint();
        }
        // Numbered messages end here even when the number is not one of ours; other custom events
        // go on to the base class.
        return;
    }
    QTableView::customEvent(event);
}

void CInUseView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid()) {
            // A right click selects the row under the pointer first, since the menu's states and
            // commands follow the selection. A click below the last row leaves the selection as it
            // was.
            SelectRow(index.row());
        }
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("IM"));
    const std::map<Command, CommandUi> states = ContextMenuStates();
    // Counts the commands already passed, including those without an action, so a missing action
    // does not shift the separators. At 4 the separator stands before the fifth command.
    int entry = 0;
    for (const Command command : kContextMenuCommands) {
        // Separators stand after "&Reconnect", "&Lock Control...", "&Notifications...",
        // "&Upload Logging File...".
        if (entry == 4 || entry == 7 || entry == 11 || entry == 13) {
            menu.addSeparator();
        }
        ++entry;
        const auto found = actions_.find(command);
        if (found == actions_.end()) {
            continue;
        }
        QAction* action = menu.addAction(found->second->text());
        // The lookup throws when the command is absent, so ContextMenuStates has to cover each
        // command of the menu that has an action.
        const CommandUi ui = states.at(command);
        action->setEnabled(ui.enabled);
        // Only a checked entry is made checkable, so unchecked ones show no empty box. This comes
        // before setChecked, which Qt ignores on an action that is not checkable.
        action->setCheckable(ui.checked);
        action->setChecked(ui.checked);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    if (CInstrument* selected = SelectedInstrument()) {
        menu.addSeparator();
        // The name is captured instead of the pointer and looked up when the entry is chosen, so
        // an instrument that has left the list by then is simply not found.
        connect(menu.addAction(QStringLiteral("M&easurements...")), &QAction::triggered, this,
                [this, name = selected->Name()] {
                    if (CInstrument* instrument = core_.Instruments().FindByName(name)) {
                        ShowMeasurements(Monitoring(), *instrument, window());
                    }
                });
    }
    // A menu opened from the keyboard has no useful pointer position and appears at the centre of
    // the current cell instead.
    const QPoint where = event->reason() == QContextMenuEvent::Mouse
                             ? event->globalPos()
                             : viewport()->mapToGlobal(visualRect(currentIndex()).center());
    menu.exec(where);
}

bool CInUseView::OperatorConnect(CInstrument& instrument) {
    // A connection loss leaves the automatic attempts quiet; the operator's own is never so.
    instrument.SetQuietConnect(0);
    return instrument.Connect();
}

CMonitoringWiring* CInUseView::Monitoring() const {
    CVellApp* app = CVellApp::Instance();
    return app != nullptr ? app->Monitoring() : nullptr;
}

// Gate for commands that need a working connection: it tries to connect once and repaints so that
// the new state shows. The list is searched before the instrument is read again, and that order
// matters if it was removed in the meantime.
bool CInUseView::EnsureConnectedAndCompatible(CInstrument& instrument) {
    if (!instrument.Connected() && !OperatorConnect(instrument)) {
        return false;
    }
    Repaint();
    return Contains(&instrument) && instrument.Connected() && instrument.FullyCompatible() != 0;
}

// Single entry point for commands. The rule is checked again here because a trigger or a posted
// message may arrive after the state has changed. Position is the index of a remote GUI and
// matters to the rule and to ActivateRemoteGui.
void CInUseView::OnCommand(Command command, int position) {
    if (!CommandState(command, position).enabled) {
        return;
    }
    // The next three commands need no selected instrument, so they are handled before the
    // selection is looked up.
    if (command == Command::NewInstrument) {
        NewInstrument();
        return;
    }
    if (command == Command::VerifyEmail) {
        RunVerifyEmail(core_, Monitoring(), this, this);
        return;
    }
    if (command == Command::MonitorReports) {
        RunMonitorReports(core_, Monitoring(), this, this);
        Repaint();
        return;
    }
    CInstrument* instrument = SelectedInstrument();
    if (instrument == nullptr) {
        return;
    }
    switch (command) {
        case Command::Connect:
            // Connecting by hand also ends the background state, which State reports as a lost
            // connection.
            if (instrument->Background() != 0) {
                instrument->SetBackground(0);
            }
            OperatorConnect(*instrument);
            break;
        case Command::Disconnect:
            instrument->Disconnect(false);
            break;
        case Command::Reconnect:
            instrument->SetBackground(0);
            // Automatic reconnection is over: the operator's next connect is heard again.
            instrument->SetQuietConnect(0);
            CApplicationCore::SetStatusText(QStringLiteral("Reconnection to ") +
                                            instrument->Name() + QStringLiteral(" cancelled"));
            break;
        case Command::TakeControl:
            instrument->TakeControl();
            break;
        case Command::ReleaseControl:
            instrument->ReleaseControl();
            break;
        case Command::LockControl:
            LockControl(*instrument);
            break;
        case Command::ViewUsers: {
            CUsersDialog dialog(*instrument, this);
            dialog.exec();
            break;
        }
        case Command::ScpiUtility: {
            CSCPIDialog dialog(*instrument, this);
            dialog.exec();
            break;
        }
        case Command::RemoveInstrument:
            RemoveInstrument(*instrument);
            break;
        case Command::Properties:
            EditProperties(*instrument);
            break;
        case Command::ConfigurationManager:
            // The dialog opens only if the connection stands and the instrument is fully
            // compatible; otherwise the command just ends with the repaint below. Notifications
            // and the logging upload follow the same pattern.
            if (EnsureConnectedAndCompatible(*instrument)) {
                RunConfigurationManager(core_, *instrument, this);
            }
            break;
        case Command::Notifications:
            if (EnsureConnectedAndCompatible(*instrument)) {
                RunNotifications(core_, Monitoring(), *instrument, this);
            }
            break;
        case Command::UploadLoggingFile:
            if (EnsureConnectedAndCompatible(*instrument)) {
                RunUploadLoggingFile(core_, *instrument, this);
            }
            break;
        case Command::Logging:
            RunLoggingSetup(*instrument, this);
            break;
        case Command::NewRemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                launcher->RequestNewRemoteGui(*instrument);
            }
            break;
        case Command::RemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                // Brings the first open remote GUI to the front when there is one, and asks for a
                // new one only when the count is zero.
                if (launcher->Count(*instrument) > 0) {
                    launcher->Activate(*instrument, 0);
                } else {
                    launcher->RequestNewRemoteGui(*instrument);
                }
            }
            break;
        case Command::ActivateRemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                launcher->Activate(*instrument, position);
            }
            break;
        // The first three have returned above and are listed only to complete the switch. MapView
        // has no action here.
        case Command::NewInstrument:
        case Command::VerifyEmail:
        case Command::MonitorReports:
        case Command::MapView:
            break;
    }
    // The instrument may have been removed by now, so nothing from here on uses the pointer.
    // Listeners get the signal even if the same row is still selected, since the command may have
    // changed its state.
    Repaint();
    emit SelectionChangedSignal();
}

// Nothing is touched until the dialog is accepted, so cancelling leaves both the list and its
// stored copy alone.
void CInUseView::NewInstrument() {
    CInstrumentDialog dialog(CInstrumentDialog::Mode::New, core_.Instruments(), nullptr, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The row is announced before AddNew and closed only after the fields are set, so the view
    // first reads the new row with its name and address in place.
    model_->BeginAppend();
    CInstrument& instrument = core_.Instruments().AddNew();
    instrument.SetName(dialog.Name());
    instrument.SetLocation(dialog.Location());
    instrument.SetUseIpAddress(dialog.UseIpAddress() ? 1 : 0);
    instrument.SetIpAddress(dialog.IpAddress());
    instrument.SetHost(dialog.Host());
    model_->EndAppend();
    emit InstrumentAdded(&instrument);
    SelectRow(model_->rowCount() - 1);
    // The results side is optional: the starting state is recorded only when it exists and its
    // database is ready.
    if (AResultsPort* results = core_.Context().results;
        results != nullptr && results->DatabaseInitialised()) {
        results->SetInstrumentState(instrument.Name(), QStringLiteral("Not Connected"));
    }
    core_.Instruments().SaveList();
}

void CInUseView::RemoveInstrument(CInstrument& instrument) {
    const platform::MessageAnswer answer =
        platform::Ui().MessageBox(QStringLiteral("Are you sure you wish to remove instrument ") +
                                      instrument.Name() + QLatin1Char('?'),
                                  QStringLiteral("Confirm Remove"), platform::MessageIcon::Question,
                                  platform::MessageButtons::YesNo);
    // The instrument is looked for again because it could have left the list while the question
    // was on screen.
    if (answer != platform::MessageAnswer::Yes || !Contains(&instrument)) {
        return;
    }
    if (instrument.Connected()) {
        instrument.Disconnect(true);
        // Disconnecting may end with the instrument gone from the list, so its address is checked
        // before the reference is used again.
        if (!Contains(&instrument)) {
            return;
        }
    }
    // The position is searched only now, after the question and the disconnect, as an earlier row
    // number could be out of date. The check above ensures that the loop finds it.
    int row = -1;
    for (int r = 0; r < model_->rowCount(); ++r) {
        if (model_->InstrumentAt(r) == &instrument) {
            row = r;
        }
    }
    // Sent while the instrument is still in the collection, so listeners can read it and let go of
    // their pointers. From Remove on, the reference must not be used.
    emit InstrumentRemoving(&instrument);
    model_->BeginRemove(row);
    core_.Instruments().Remove(&instrument);
    model_->EndRemove();
    core_.Instruments().SaveList();
    // Selects the row above: removing row 3 selects row 2. Removing row 0 passes -1 and leaves
    // nothing selected, even if other rows remain.
    SelectRow(row > 0 ? row - 1 : -1);
}

void CInUseView::EditProperties(CInstrument& instrument) {
    CInstrumentDialog dialog(CInstrumentDialog::Mode::Properties, core_.Instruments(), &instrument,
                             this);
    // The fields are written only after acceptance and only if the instrument is still listed. The
    // caller repaints, so no model signal is needed here.
    if (dialog.exec() != QDialog::Accepted || !Contains(&instrument)) {
        return;
    }
    instrument.SetName(dialog.Name());
    instrument.SetLocation(dialog.Location());
    instrument.SetIpAddress(dialog.IpAddress());
    instrument.SetUseIpAddress(dialog.UseIpAddress() ? 1 : 0);
    instrument.SetHost(dialog.Host());
    core_.Instruments().SaveList();
}

void CInUseView::LockControl(CInstrument& instrument) {
    CRequestControlDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted || !Contains(&instrument)) {
        return;
    }
    // The reason has to be accepted before the lock is requested. The list is checked a second
    // time in between, in case the instrument went away during that call.
    if (instrument.SetReason(dialog.Reason()) && Contains(&instrument)) {
        instrument.Lock();
    }
}

}  // namespace shell
