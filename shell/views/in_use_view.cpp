/*
 * Shows the collection's instruments as a sortable, filterable table and runs the operator's
 * commands on the selected ones. The model reads the shared collection by row, the filter proxy
 * sorts and narrows it, and the delegate paints icons and text; the view keeps rows as collection
 * positions and maps them to shown rows when it selects or scrolls. A timer refreshes the lamp
 * context and repaints, while the live sort is held as long as the pointer or a menu is over the
 * list. Commands pass the rule check in OnCommand and run as coroutines in RunCommand, so an
 * instrument can be removed while one waits; that is why Contains is asked again after waits. A
 * batch connect swaps the message-box service for a collector and ends with one summary.
 */
#include "shell/views/in_use_view.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "app/application_core.h"
#include "app/connect_many.h"
#include "monitoring/mail_sender.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"
#include "platform/smtp_transport.h"
#include "platform/ui_services.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
#include "shell/dialogs/auto_reports_dialog.h"
#include "shell/dialogs/config_property_sheet.h"
#include "shell/dialogs/email_test_dlg.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/dialogs/logging_setup_dialog.h"
#include "shell/dialogs/logging_upload_dialog.h"
#include "shell/dialogs/notify_dialog.h"
#include "shell/dialogs/request_control_dialog.h"
#include "shell/dialogs/scpi_dialog.h"
#include "shell/dialogs/users_dialog.h"
#include "shell/vell_app.h"
#include "shell/views/link_health_window.h"
#include "shell/views/measurements_window.h"
#include "shell/views/view_texts.h"

using app::CApplicationCore;
using app::CInstrumentCollection;
using app::CMonitoringWiring;

using session::CInstrument;

namespace shell {

namespace {

// The text with its access key moved to the first letter no earlier entry of the menu has, so
// each key of the menu picks one entry; the letters taken are added to used.
QString WithFreeAccessKey(const QString& text, QString& used) {
    // With "e" already used, "M&easurements..." loses its mark, the scan from the start finds "M"
    // free, and the entry becomes "&Measurements...". With "e" free, the text comes back as it
    // was.
    const qsizetype marked = text.indexOf(QLatin1Char('&'));
    const QString plain = marked < 0 ? text : QString(text).remove(marked, 1);
    // The letter is stored in lower case because the lookups below compare in lower case; "S" and
    // "s" are the same key to the operator.
    const auto take = [&](qsizetype at) {
        used += plain.at(at).toLower();
        return QString(plain).insert(at, QLatin1Char('&'));
    };
    // Removing the mark moves the marked letter to the mark's own position. A mark at the very end
    // leaves that position one past the text, hence the size test before at().
    if (marked >= 0 && marked < plain.size() && !used.contains(plain.at(marked).toLower())) {
        return take(marked);
    }
    for (qsizetype at = 0; at < plain.size(); ++at) {
        if (plain.at(at).isLetterOrNumber() && !used.contains(plain.at(at).toLower())) {
            return take(at);
        }
    }
    // With no free letter or digit left, the entry gets no access key rather than one that two
    // entries share.
    return plain;
}

// Selection colour starts at this column; the icon cells in columns 0 to 3 keep the plain
// background even in a selected row.
constexpr int kFirstSelectedColumn = 4;

// Null while there is no application object, so callers test the result before using it.
remotegui::CRemoteGuiLauncher* RemoteGuis() {
    CVellApp* app = CVellApp::Instance();
    return app != nullptr ? app->RemoteGuis() : nullptr;
}

// Without a launcher the count is 0, which lets cells be drawn and sorted before or without remote
// GUIs.
int RemoteGuiCount(const CInstrument& instrument) {
    const remotegui::CRemoteGuiLauncher* launcher = RemoteGuis();
    return launcher != nullptr ? launcher->Count(instrument) : 0;
}
constexpr int kIconGap = 1;
// Used both for painting text and in ToolTipAt, which works out from it whether the text was cut.
// The two must use the same margin.
constexpr int kTextMargin = 4;
// The name and location columns share the width the other columns leave over; see FitColumns.
constexpr int kNameColumn = 6;
constexpr int kLocationColumn = 7;

// Message boxes of connects that run as one batch are kept for the summary instead of shown;
// every other box (questions included) still reaches the operator.
class CConnectMessageCollector final : public platform::AUiServices {
public:
    // Each chosen name gets an empty entry up front. Collect looks owners up without adding any,
    // so these entries decide whose boxes are held back.
    CConnectMessageCollector(platform::AUiServices& screen, const QList<CInstrument*>& instruments)
        : screen_(screen) {
        for (const CInstrument* instrument : instruments) {
            shown_[instrument->Name()];
        }
    }

    // A kept box answers Ok at once. That is a true answer because Collect accepts boxes whose
    // sole button is Ok.
    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override {
        if (Collect(text, caption, buttons)) {
            return platform::MessageAnswer::Ok;
        }
        return screen_.MessageBox(text, caption, icon, buttons);
    }
    // The strings are taken by value because the coroutine can still be waiting for the operator
    // after the caller's own strings are gone.
    QCoro::Task<platform::MessageAnswer> Ask(QString text, QString caption,
                                             platform::MessageIcon icon,
                                             platform::MessageButtons buttons) override {
        if (Collect(text, caption, buttons)) {
            co_return platform::MessageAnswer::Ok;
        }
        const platform::MessageAnswer answer =
            co_await screen_.Ask(std::move(text), std::move(caption), icon, buttons);
        co_return answer;
    }
    void SetStatusText(const QString& text) override { screen_.SetStatusText(text); }
    void BeginWaitCursor() override { screen_.BeginWaitCursor(); }
    void EndWaitCursor() override { screen_.EndWaitCursor(); }
    void RequestRepaint() override { screen_.RequestRepaint(); }
    void AlertSound() override { screen_.AlertSound(); }

    // What the instrument's connect would have shown; emptied for its next one.
    QStringList TakeMessages(const QString& name) {
        // Reading empties the list in the same step, so messages of one connect are not reported
        // again with the next.
        return std::exchange(shown_[name].messages, {});
    }
    bool TakeUpgradeNoticed(const QString& name) {
        return std::exchange(shown_[name].upgradeNoticed, false);
    }

private:
    // The upgrade notice is kept as a flag beside the texts, so the batch can report it without
    // searching the messages.
    struct ShownByOne {
        QStringList messages;
        bool upgradeNoticed = false;
    };

    // False means the box was not kept and the caller must show it. A box is kept when it has just
    // an Ok button, one of three captions and an owner in the batch; a Yes/No question fails the
    // first test.
    bool Collect(const QString& text, const QString& caption, platform::MessageButtons buttons) {
        const bool collected = buttons == platform::MessageButtons::Ok &&
                               (caption == QStringLiteral("Connection Error") ||
                                caption == QStringLiteral("Upgrade required") ||
                                caption == QStringLiteral("Unable to connect"));
        if (!collected) {
            return false;
        }
        // find is used rather than the index operator, which would add an entry for the unknown
        // owner and so swallow a box that nobody reports later.
        const auto owner = shown_.find(OwnerOf(text));
        if (owner == shown_.end()) {
            return false;
        }
        if (caption == QStringLiteral("Upgrade required")) {
            owner->second.upgradeNoticed = true;
        }
        owner->second.messages.append(text);
        return true;
    }
    // The connects run side by side, so a box is told to the instrument it names ("...
    // instrument NAME" or "Instrument NAME ..."): the longest name that stands there whole.
    QString OwnerOf(const QString& text) const {
        // With instruments "Lab" and "Lab 2", the text "instrument Lab 2 failed" matches both,
        // since a space follows "Lab"; the longer name wins. In "instrument Lab 21 failed" the
        // name "Lab 2" is followed by "1" and is rejected, which leaves "Lab".
        QString owner;
        for (const auto& [name, shown] : shown_) {
            const QString named = QStringLiteral("nstrument ") + name;
            // The search goes on after a rejected match, because the name may stand whole further
            // along in the same text.
            for (qsizetype at = text.indexOf(named, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(named, at + 1, Qt::CaseInsensitive)) {
                const qsizetype end = at + named.size();
                if ((end == text.size() || text.at(end) == QLatin1Char(' ')) &&
                    name.size() > owner.size()) {
                    owner = name;
                }
            }
        }
        return owner;
    }

    // The services that were in place before the batch; boxes that are not kept, and the status,
    // cursor, repaint and sound calls, are passed on to them.
    platform::AUiServices& screen_;
    std::map<QString, ShownByOne> shown_;
};

// Installs the collector for the life of the batch and puts the screen back afterwards.
class CCollectorScope {
public:
    // The scope keeps the address of the collector and of the previous services, so the collector
    // has to be declared before the scope and outlive it.
    explicit CCollectorScope(CConnectMessageCollector& collector) : previous_(&platform::Ui()) {
        platform::SetUiServices(&collector);
    }
    ~CCollectorScope() { platform::SetUiServices(previous_); }
    // A copy would put the previous services back a second time, possibly in the middle of a later
    // batch.
    CCollectorScope(const CCollectorScope&) = delete;
    CCollectorScope& operator=(const CCollectorScope&) = delete;

private:
    platform::AUiServices* previous_;
};

}  // namespace

// ---------------------------------------------------------------- model

CInUseModel::CInUseModel(CInstrumentCollection& instruments, const CIconTable& icons,
                         QObject* parent)
    : QAbstractTableModel(parent), instruments_(instruments), icons_(icons) {}

// The table is flat: a valid parent is a cell, and cells have no children. Qt asks for this
// through the same method.
int CInUseModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : instruments_.InstrumentCount();
}

int CInUseModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// The row is a position in the collection, not a row as shown. Sorting and filtering happen in the
// proxy, so callers map a shown row first.
CInstrument* CInUseModel::InstrumentAt(int row) const {
    return instruments_.InstrumentAt(row);
}

QVariant CInUseModel::data(const QModelIndex& index, int role) const {
    const CInstrument* instrument = InstrumentAt(index.row());
    if (instrument == nullptr) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return CellText(*instrument, index.column(), RemoteGuiCount(*instrument));
        case Qt::ToolTipRole: {
            QString tip =
                CellToolTip(*instrument, index.column(), RemoteGuiCount(*instrument), lamp_);
            // Qt's plain-text tool tips break at a single line feed, so the line ends are reduced
            // to that.
            tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        // Hands the instrument itself to the delegate through the proxy, so painting needs no row
        // mapping. The const is cast away because the variant holds a plain void pointer;
        // InstrumentOf puts it back on.
        case kInstrumentRole:
            return QVariant::fromValue(static_cast<void*>(const_cast<CInstrument*>(instrument)));
        case kSortRole:
            return SortValue(*instrument, index.column());
        default:
            return {};
    }
}

// Columns 0 and 4 give integers, which CInUseFilter::lessThan compares as numbers. The icon
// columns give their joined icon names, which brings rows with the same pictures together, and the
// remaining columns sort by their text.
QVariant CInUseModel::SortValue(const CInstrument& instrument, int column) const {
    switch (column) {
        case 0:
            return RemoteGuiCount(instrument);
        case 4:
            return StatusLampRank(instrument, lamp_);
        case 1:
        case 2:
        case 3:
        case 5:
            return CellIconNames(instrument, column, RemoteGuiCount(instrument), EmailVerified(),
                                 lamp_)
                .join(QLatin1Char(','));
        default:
            return CellText(instrument, column, 0);
    }
}

// ---------------------------------------------------------------- filter

CInUseFilter::CInUseFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // With this on, a dataChanged from the model sorts and filters again by itself.
    // UpdateOrderHold switches it off while rows must stay put.
    setDynamicSortFilter(true);
    setSortRole(kSortRole);
}

// The text is trimmed first, so typing a blank after "lab" counts as no change and does not filter
// again.
void CInUseFilter::SetFilterText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == filterText_) {
        return;
    }
    filterText_ = trimmed;
    invalidateFilter();
}

// One match in columns 6 to 9 is enough, and case is ignored: "lab" keeps a row whose location is
// "Main Lab". The icon columns take no part.
bool CInUseFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (filterText_.isEmpty()) {
        return true;
    }
    const QAbstractItemModel* source = sourceModel();
    for (const int column : {6, 7, 8, 9}) {
        const QString text = source->index(sourceRow, column, sourceParent).data().toString();
        if (text.contains(filterText_, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool CInUseFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(kSortRole);
    const QVariant b = right.data(kSortRole);
    int order = 0;
    // Two integer keys are compared by difference: 3 against 1 gives 2, so the left row is not the
    // lesser. Comparing them as text would put 10 before 9 without the natural compare.
    if (a.typeId() == QMetaType::Int && b.typeId() == QMetaType::Int) {
        order = a.toInt() - b.toInt();
    } else {
        // "Lab 9" before "Lab 10", and letter case does not split the list.
        order = NaturalCompare(a.toString(), b.toString());
    }
    // Equal keys keep the collection's order, so a sorted list does not shuffle on repaint.
    return order != 0 ? order < 0 : left.row() < right.row();
}

QVariant CInUseModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    // The first two columns are too narrow for a title, so they show an icon and tell the title in
    // the tool tip.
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

// Must be called before the collection grows: the new row's number is the count so far, so with 4
// instruments the row announced is 4. EndAppend follows once the instrument is filled in.
void CInUseModel::BeginAppend() {
    const int row = instruments_.InstrumentCount();
    beginInsertRows(QModelIndex(), row, row);
}

void CInUseModel::EndAppend() {
    endInsertRows();
}

// The row is a collection position and must be announced while the instrument is still there;
// EndRemove follows after the collection has dropped it.
void CInUseModel::BeginRemove(int row) {
    beginRemoveRows(QModelIndex(), row, row);
}

void CInUseModel::EndRemove() {
    endRemoveRows();
}

// For a collection that was replaced as a whole. Views drop their current index and selection on a
// reset, so the caller selects a row again.
void CInUseModel::Reset() {
    beginResetModel();
    endResetModel();
}

void CInUseModel::RefreshAll() {
    // An empty table has no last row, and an index for row -1 would be invalid, so nothing is
    // announced then.
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

// ---------------------------------------------------------------- header

CInUseHeaderCtrl::CInUseHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    // The general minimum is kept at one pixel because each column has its own, which
    // SectionResized enforces.
    setMinimumSectionSize(1);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, &CInUseHeaderCtrl::SectionResized);
    connect(this, &QHeaderView::sectionClicked, this, &CInUseHeaderCtrl::SectionClicked);
}

// Clicks on one column go round in three steps: ascending, descending, unsorted. A click on
// another column starts at ascending there.
void CInUseHeaderCtrl::SectionClicked(int logicalIndex) {
    if (logicalIndex != sortColumn_) {
        sortColumn_ = logicalIndex;
        sortOrder_ = Qt::AscendingOrder;
    } else if (sortOrder_ == Qt::AscendingOrder) {
        sortOrder_ = Qt::DescendingOrder;
    } else {
        // Column -1 tells the proxy to go back to the collection's order. The sort order needs no
        // reset, since the next click on a real column differs from -1 and takes the first branch.
        sortColumn_ = -1;
    }
    setSortIndicatorShown(sortColumn_ >= 0);
    if (sortColumn_ >= 0) {
        setSortIndicator(sortColumn_, sortOrder_);
    }
    emit SortRequested(sortColumn_, sortOrder_);
}

// Resizing here raises sectionResized again. With a minimum of 40, a drag to 25 sets 40, and the
// nested call finds 40 not below 40 and stops.
void CInUseHeaderCtrl::SectionResized(int logicalIndex, int /*oldSize*/, int newSize) {
    const int minimum = ColumnMinimumWidth(logicalIndex);
    if (newSize < minimum) {
        resizeSection(logicalIndex, minimum);
    }
}

// ---------------------------------------------------------------- delegate

CInUseDelegate::CInUseDelegate(const CInUseModel& model, const CIconTable& icons, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), icons_(icons) {}

// An index without data gives an empty variant, whose pointer value is null; paint then leaves the
// cell alone.
const CInstrument* CInUseDelegate::InstrumentOf(const QModelIndex& index) {
    return static_cast<const CInstrument*>(index.data(kInstrumentRole).value<void*>());
}

// Paints the whole cell itself: background first, then either a centred group of icons with an
// optional count, or text. Cells left of column 6 that have no icons stay blank.
void CInUseDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const CInstrument* instrument = InstrumentOf(index);
    if (instrument == nullptr) {
        return;
    }
    const int column = index.column();
    const QPalette& palette = option.palette;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    // Full highlight needs both an active window and keyboard focus in the list; otherwise a
    // selected row gets the paler shade with the normal text colour.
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
    // The painter is shared by the cells of one repaint, so the pen and font set here are undone
    // by the restore at the end. There must be no return between the two.
    painter->save();
    painter->fillRect(option.rect, background);

    const int remoteGuis = RemoteGuiCount(*instrument);
    const QStringList names =
        CellIconNames(*instrument, column, remoteGuis, EmailVerified(), model_.Lamp());
    const int size = CIconTable::kIconSize;
    if (!names.isEmpty()) {
        // Column 4 takes its text from the lamp, because that text depends on the lamp context as
        // well as on the instrument.
        const QString count = column == 4 ? StatusLampText(*instrument, model_.Lamp())
                                          : CellText(*instrument, column, remoteGuis);
        const int countWidth =
            count.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(count) + 2;
        // Gaps stand between icons, not after the last. If an icon were 16 wide, three would take
        // 3 * 16 + 2 * 1 = 50.
        const int groupWidth =
            static_cast<int>(names.size()) * size + (static_cast<int>(names.size()) - 1) * kIconGap;
        // Icons and count are centred as one group. With a group of 50 and a count of 12 in a cell
        // of 80, drawing starts (80 - 50 - 12) / 2 = 9 from the left edge.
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
        const QRect textRect = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        // Shortened to the room between the margins; ToolTipAt shows the full text for a cell cut
        // this way.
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
    filter_ = new CInUseFilter(this);
    // The chain is collection, model, filter, view. The indexes the view hands out are therefore
    // the filter's and have to be mapped before they are used as collection positions.
    filter_->setSourceModel(model_);
    auto* header = new CInUseHeaderCtrl(this);
    setHorizontalHeader(header);
    // Setting the model gives the view a new selection model and gives the header its sections.
    // The selection connects and the column widths below depend on both, so they come later.
    setModel(filter_);
    setItemDelegate(new CInUseDelegate(*model_, icons_, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows at once for connecting them together; the other commands act on the current.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    setIconSize(QSize(CIconTable::kIconSize, CIconTable::kIconSize));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A row fits the taller of icon and text line, with four pixels to spare.
    verticalHeader()->setDefaultSectionSize(
        qMax(CIconTable::kIconSize + 4, fontMetrics().height() + 4));
    for (int column = 0; column < kColumnCount; ++column) {
        horizontalHeader()->resizeSection(column, ColumnInitialWidth(column));
    }
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit SelectionChangedSignal(); });
    // The current row can change while the selection stays the same, and single-instrument
    // commands follow the current row, so both signals are passed on.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { emit SelectionChangedSignal(); });
    // The sort is done by the filter directly; a column of -1 brings back the collection's order.
    connect(header, &CInUseHeaderCtrl::SortRequested, this,
            [this](int column, Qt::SortOrder order) { filter_->sort(column, order); });
    // A change to another column alters the room left for name and location. Those two are left
    // out, so a width the operator drags there stays until the next fit.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (column != kNameColumn && column != kLocationColumn) {
            FitColumns();
        }
    });
    // Instruments added or removed under a filter change what it shows.
    for (const auto changed :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(filter_, changed, this, [this] { emit FilterCountChanged(FilterCountText()); });
    }
    // The lamps get their context before the first paint; after that the timer renews it.
    model_->SetLampContext(ReadLampContext(statusPeriodSeconds_));
    lampTimer_.setInterval(kLampRefreshMs);
    connect(&lampTimer_, &QTimer::timeout, this, &CInUseView::RefreshLamps);
    lampTimer_.start();
}

void CInUseView::SetStatusPeriodSeconds(int seconds) {
    statusPeriodSeconds_ = seconds;
    RefreshLamps();
}

void CInUseView::RefreshLamps() {
    // A menu of the main window closed since the last tick: the held order may sort again.
    UpdateOrderHold();
    // The context is renewed before Repaint, so the cells, the sort keys and the fleet summary are
    // worked out from the same reading.
    model_->SetLampContext(ReadLampContext(statusPeriodSeconds_));
    Repaint();
}

// Rows must not move under the pointer or behind an open menu, or a click would land on another
// instrument.
void CInUseView::UpdateOrderHold() {
    const bool hold =
        pointerOver_ || menusOpen_ > 0 || QApplication::activePopupWidget() != nullptr;
    // Hold and live sort are opposites, so equal values mean the filter is in the wrong state:
    // hold true with the sort still on switches it off. When they differ, nothing is set and no
    // needless sort runs.
    if (filter_->dynamicSortFilter() == hold) {
        // Turning the live sort back on sorts at once.
        filter_->setDynamicSortFilter(!hold);
    }
}

// Gives "3 of 12 shown" when 3 of 12 instruments match, and an empty text when no filter is set.
// The total is counted on the model, which the filter does not reduce.
QString CInUseView::FilterCountText() const {
    if (filter_->FilterText().isEmpty()) {
        return {};
    }
    const int shown = filter_->rowCount();
    if (shown == 0) {
        return QStringLiteral("Nothing matches");
    }
    return QStringLiteral("%1 of %2 shown").arg(shown).arg(model_->rowCount());
}

void CInUseView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // The hint is for a filter that matches nothing. A list that is empty without a filter stays
    // blank.
    if (filter_->rowCount() > 0 || filter_->FilterText().isEmpty()) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(
        viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop,
        QStringLiteral("No instrument matches \u201c%1\u201d").arg(filter_->FilterText()));
}

// Counts the whole collection, including instruments the filter hides.
QString CInUseView::FleetSummary() const {
    return FleetSummaryText(core_.Instruments().All(), model_->Lamp());
}

// The filter is applied first, since the count, the current index and the selection below are read
// from its result. Rows it hides drop out of the selection, hence the last signal.
void CInUseView::SetFilterText(const QString& text) {
    filter_->SetFilterText(text);
    if (currentIndex().isValid()) {
        scrollTo(currentIndex());
    }
    // The hint for an empty result is drawn straight on the viewport, so the viewport is repainted
    // even when no row changed.
    viewport()->update();
    emit FilterCountChanged(FilterCountText());
    emit SelectionChangedSignal();
}

// Turns a shown row into a collection position; -1 when there is no such row.
int CInUseView::SourceRow(int viewRow) const {
    const QModelIndex index = filter_->index(viewRow, 0);
    return index.isValid() ? filter_->mapToSource(index).row() : -1;
}

// The reverse of SourceRow. -1 also means that the instrument exists but the filter hides it.
int CInUseView::ViewRow(int sourceRow) const {
    const QModelIndex index = filter_->mapFromSource(model_->index(sourceRow, 0));
    return index.isValid() ? index.row() : -1;
}

void CInUseView::FitColumns() {
    // Setting a width can make a scroll bar come or go, which resizes the viewport and calls this
    // again; the flag stops that nested call.
    if (fitting_) {
        return;
    }
    fitting_ = true;
    int others = 0;
    for (int column = 0; column < kColumnCount; ++column) {
        if (column != kNameColumn && column != kLocationColumn) {
            others += horizontalHeader()->sectionSize(column);
        }
    }
    // With a viewport of 1000 and 399 taken by the others, 601 is spare: location gets 300 and
    // name the remaining 301, provided their initial widths are no larger. With little or negative
    // room both stay at their initial widths, and the list is then wider than the viewport.
    const int spare = viewport()->width() - others;
    const int location = std::max(ColumnInitialWidth(kLocationColumn), spare / 2);
    const int name = std::max(ColumnInitialWidth(kNameColumn), spare - location);
    horizontalHeader()->resizeSection(kNameColumn, name);
    horizontalHeader()->resizeSection(kLocationColumn, location);
    fitting_ = false;
}

void CInUseView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    FitColumns();
}

// A text that does not fit its cell is shown whole in place of the usual tip. A cell 120 wide has
// 120 - 2 * 4 = 112 for text, so a text of 115 counts as cut.
QString CInUseView::ToolTipAt(const QModelIndex& index) const {
    if (!index.isValid()) {
        return {};
    }
    if (index.column() >= kNameColumn) {
        const QString text = index.data(Qt::DisplayRole).toString();
        const int room = visualRect(index).width() - 2 * kTextMargin;
        if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) > room) {
            return text;
        }
    }
    return index.data(Qt::ToolTipRole).toString();
}

bool CInUseView::viewportEvent(QEvent* event) {
    // Enter and Leave are only noted here; they go on to the base class at the end, which needs
    // them for its own hover handling.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        pointerOver_ = event->type() == QEvent::Enter;
        UpdateOrderHold();
    }
    if (event->type() == QEvent::Resize) {
        // A scroll bar that comes or goes changes the room without resizing the list.
        const bool handled = QTableView::viewportEvent(event);
        FitColumns();
        return handled;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = ToolTipAt(index);
        // Without a text, the tip of the cell the pointer came from would stay on screen.
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            // The cell's rectangle limits the tip: it goes away when the pointer leaves that cell,
            // and the next cell can ask for its own.
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
        }
        return true;
    }
    return QTableView::viewportEvent(event);
}

// Fills the collection first and then resets the model, because the load does not go through
// BeginAppend. The last instrument is selected to begin with.
void CInUseView::Start() {
    core_.LoadInstruments();
    model_->Reset();
    if (model_->rowCount() > 0) {
        SelectRow(model_->rowCount() - 1);
    }
    if (model_->rowCount() == 0) {
        // Posted rather than called, so the dialog for a first instrument opens from the event
        // loop after Start has returned. customEvent turns the message into the command.
        platform::PostNumberedMessage(this, kNewInstrumentMessage);
    }
    Repaint();
}

// Gives a collection position, or -1 with nothing selected. The current row counts only if it is
// selected too, as a Ctrl+click can deselect the row it makes current.
int CInUseView::SelectedRow() const {
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        return filter_->mapToSource(current).row();
    }
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    // Without a selected current row, the lowest collection position stands in: positions 5 and 2
    // give 2, however the list is sorted.
    int first = -1;
    for (const QModelIndex& index : rows) {
        const int row = filter_->mapToSource(index).row();
        first = first < 0 ? row : std::min(first, row);
    }
    return first;
}

CInstrument* CInUseView::SelectedInstrument() const {
    const int row = SelectedRow();
    return row < 0 ? nullptr : model_->InstrumentAt(row);
}

QList<CInstrument*> CInUseView::SelectedInstruments() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.append(filter_->mapToSource(index).row());
    }
    // Sorted by collection position, so the result depends neither on the order of the clicks nor
    // on how the list is sorted.
    std::sort(rows.begin(), rows.end());
    QList<CInstrument*> instruments;
    for (const int row : rows) {
        if (CInstrument* instrument = model_->InstrumentAt(row)) {
            instruments.append(instrument);
        }
    }
    return instruments;
}

// Takes a collection position. A row out of range, -1, or a row hidden by the filter clears the
// selection, so commands do not act on an instrument that was picked earlier.
void CInUseView::SelectRow(int row) {
    const int shown = row < 0 || row >= model_->rowCount() ? -1 : ViewRow(row);
    if (shown < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = filter_->index(shown, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CInUseView::SelectRows(const QList<int>& rows) {
    QItemSelection selection;
    for (const int row : rows) {
        const int shown = ViewRow(row);
        if (shown >= 0) {
            // The range runs over all columns, because the selection is handed to the selection
            // model directly and no row flag widens it.
            selection.select(filter_->index(shown, 0), filter_->index(shown, kColumnCount - 1));
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty() && ViewRow(rows.first()) >= 0) {
        // The first row becomes the current one without an update, as any other flag here could
        // undo the selection just made.
        selectionModel()->setCurrentIndex(filter_->index(ViewRow(rows.first()), 0),
                                          QItemSelectionModel::NoUpdate);
    }
}

// Gathers what the command rules need in one snapshot. Two counts cover the whole collection and
// the selection; the remaining instrument fields describe the single instrument SelectedInstrument
// gives and keep their defaults when there is none.
SelectionState CInUseView::State() const {
    SelectionState state;
    state.connectingMany = connectingMany_;
    for (const CInstrument* any : core_.Instruments().All()) {
        state.notConnected += any->Connected() ? 0 : 1;
    }
    const QList<CInstrument*> selected = SelectedInstruments();
    state.selectedCount = static_cast<int>(selected.size());
    for (const CInstrument* one : selected) {
        state.selectedNotConnected += one->Connected() ? 0 : 1;
    }
    const CInstrument* instrument = SelectedInstrument();
    if (instrument == nullptr) {
        return state;
    }
    state.selected = true;
    state.connected = instrument->Connected();
    state.fullyCompatible = instrument->FullyCompatible() != 0;
    // A background value other than 0 is taken as a lost connection; Connect, Reconnect and
    // ConnectMany set it back to 0.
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

// The model's signal renews cells and, unless the order is held, the sort. The summary goes out as
// well, so the window's text stays in step with the list.
void CInUseView::Repaint() {
    model_->RefreshAll();
    viewport()->update();
    emit FleetSummaryChanged(FleetSummary());
}

// Compares addresses and does not look into the instrument, so it can be asked about a pointer
// whose instrument may have been removed during a wait or a dialog.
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
        } else if (message->Message() == kRepaintMessage) {
            Repaint();
        } else if (message->Message() == platform::kUserMessage + kRepaintMessage) {
            // The e-mail thread numbers its test-mail message in the user range; a failed test
            // mail is told here, where the operator asked for it.
            Repaint();
            // A first value of 0 marks a failed test mail, and the second carries the sender's
            // result. Other values need just the repaint.
            if (message->First() == 0) {
                // Run as a task, because its message box waits for the operator and an event
                // handler cannot be suspended.
                commands_.Start(TellTestMailFailed(message->Second()));
            }
        }
        return;
    }
    QTableView::customEvent(event);
}

// Picks the explanation from the result number; a number outside the three named results gets the
// general text.
QCoro::Task<> CInUseView::TellTestMailFailed(qint64 outcome) {
    const QString server = platform::SettingsStore().Text(platform::setting::kSmtpServer);
    QString why;
    switch (static_cast<monitoring::CMailSender::Result>(outcome)) {
        case monitoring::CMailSender::Result::ServerAway:
            why = QStringLiteral("The mail server %1 could not be reached.").arg(server);
            break;
        case monitoring::CMailSender::Result::Refused:
            why = QStringLiteral(
                      "The mail server %1 refused it: check the address and the "
                      "sender address.")
                      .arg(server);
            break;
        case monitoring::CMailSender::Result::TryAgain:
            why =
                QStringLiteral("The mail server %1 did not take it now; it may later.").arg(server);
            break;
        default:
            why = QStringLiteral("It could not be handed to the mail server %1.").arg(server);
            break;
    }
    co_await platform::Ui().Ask(
        QStringLiteral("The test e-mail was not sent. %1\nE-mail stays off on this PC until a "
                       "test e-mail goes through.")
            .arg(why),
        QStringLiteral("Verify E-mail Configuration"), platform::MessageIcon::Warning,
        platform::MessageButtons::Ok);
}

void CInUseView::contextMenuEvent(QContextMenuEvent* event) {
    // Held before the row under the pointer is looked up, so the menu is for that row.
    ++menusOpen_;
    UpdateOrderHold();
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        // A right click on a row that is already selected leaves the selection alone, so Connect
        // can act on several rows. On an unselected row it selects that row by itself.
        if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex())) {
            SelectRow(filter_->mapToSource(index).row());
        }
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("IM"));
    const std::map<Command, CommandUi> states = ContextMenuStates();
    // Shared by the whole menu, including the two entries added after the loop, so their keys also
    // differ from the earlier ones.
    QString usedKeys;
    int entry = 0;
    for (const Command command : kContextMenuCommands) {
        // Separators stand after "&Reconnect", "&Lock Control...", "&Notifications...",
        // "&Upload Logging File...".
        if (entry == 4 || entry == 7 || entry == 11 || entry == 13) {
            menu.addSeparator();
        }
        // Counted before the lookup, so a command without an action still takes its place and the
        // later separators stay where they belong. The first one is added at count 4, before the
        // fifth command.
        ++entry;
        const auto found = actions_.find(command);
        if (found == actions_.end()) {
            continue;
        }
        // A new action is made for this menu, since the shared action's text must keep its own
        // access key for the main menu.
        QAction* action = menu.addAction(WithFreeAccessKey(found->second->text(), usedKeys));
        const CommandUi ui = states.at(command);
        action->setEnabled(ui.enabled);
        // Checkable only while checked, so that entries which are off show no empty box.
        action->setCheckable(ui.checked);
        action->setChecked(ui.checked);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    if (CInstrument* selected = SelectedInstrument()) {
        menu.addSeparator();
        connect(menu.addAction(WithFreeAccessKey(QStringLiteral("M&easurements..."), usedKeys)),
                &QAction::triggered, this, [this, name = selected->Name()] {
                    if (CInstrument* instrument = core_.Instruments().FindByName(name)) {
                        ShowMeasurements(Monitoring(), *instrument, window());
                    }
                });
        connect(menu.addAction(WithFreeAccessKey(QStringLiteral("Link &Health"), usedKeys)),
                &QAction::triggered, this, [this, name = selected->Name()] {
                    ShowLinkHealth(core_.Instruments(), this, window())->SelectInstrument(name);
                });
    }
    // Opened from the keyboard there is no pointer position to trust, so the menu stands at the
    // middle of the current cell.
    const QPoint where = event->reason() == QContextMenuEvent::Mouse
                             ? event->globalPos()
                             : viewport()->mapToGlobal(visualRect(currentIndex()).center());
    // Runs its own event loop, so timers, repaints and running connects go on while the menu is
    // open. The hold set above keeps the rows in place meanwhile.
    menu.exec(where);
    --menusOpen_;
    UpdateOrderHold();
}

QCoro::Task<bool> CInUseView::OperatorConnect(CInstrument* instrument) {
    // A connection loss leaves the automatic attempts quiet; the operator's own is never so.
    instrument->SetQuietConnect(0);
    const bool connected = co_await instrument->Connect();
    co_return connected;
}

// Tested again when this instrument's turn comes, because it may have been removed or connected
// since the batch was put together. False then means that no connect was tried.
QCoro::Task<bool> CInUseView::ConnectOne(CInstrument* instrument) {
    if (!Contains(instrument) || instrument->Connected() || instrument->IsBusy()) {
        co_return false;
    }
    const bool connected = co_await OperatorConnect(instrument);
    co_return connected;
}

CMonitoringWiring* CInUseView::Monitoring() const {
    CVellApp* app = CVellApp::Instance();
    return app != nullptr ? app->Monitoring() : nullptr;
}

// Used by commands that need a working link: connects first if necessary, and says whether the
// command may go on.
QCoro::Task<bool> CInUseView::EnsureConnectedAndCompatible(CInstrument* instrument) {
    if (!instrument->Connected()) {
        const bool connected = co_await OperatorConnect(instrument);
        if (!connected) {
            co_return false;
        }
    }
    Repaint();
    // Contains comes first, and the later calls are skipped when it fails, so a removed instrument
    // is not touched after the wait.
    co_return Contains(instrument) && instrument->Connected() && instrument->FullyCompatible() != 0;
}

// Entry point for menus and messages. A disabled command is dropped silently; an allowed one
// becomes a task, so the caller does not wait for it.
void CInUseView::OnCommand(Command command, int position) {
    if (!CommandState(command, position).enabled) {
        return;
    }
    commands_.Start(RunCommand(command, position));
}

QCoro::Task<> CInUseView::RunCommand(Command command, int position) {
    // The rule is tested here too, so a caller that awaits the command directly is held to the
    // same rule as one that comes through OnCommand.
    if (!CommandState(command, position).enabled) {
        co_return;
    }
    // The commands down to ConnectAll need no selected instrument, so they are dealt with before
    // the null test below would end them.
    if (command == Command::NewInstrument) {
        NewInstrument();
        co_return;
    }
    if (command == Command::VerifyEmail) {
        RunVerifyEmail(core_, Monitoring(), this, this);
        co_return;
    }
    if (command == Command::MonitorReports) {
        RunMonitorReports(core_, Monitoring(), this, this);
        Repaint();
        co_return;
    }
    if (command == Command::ConnectAll) {
        co_await ConnectMany(core_.Instruments().All());
        emit SelectionChangedSignal();
        co_return;
    }
    // Several selected rows go through the batch with its one summary; a single row falls through
    // to the switch and shows its own boxes.
    if (command == Command::Connect && SelectedInstruments().size() > 1) {
        co_await ConnectMany(SelectedInstruments());
        emit SelectionChangedSignal();
        co_return;
    }
    CInstrument* instrument = SelectedInstrument();
    if (instrument == nullptr) {
        co_return;
    }
    switch (command) {
        case Command::Connect:
            // Ends the lost state before the operator's own connect starts.
            if (instrument->Background() != 0) {
                instrument->SetBackground(0);
            }
            co_await OperatorConnect(instrument);
            break;
        case Command::Disconnect:
            co_await instrument->Disconnect(false);
            break;
        case Command::Reconnect:
            // This case ends automatic reconnection and does not start a connect, as the status
            // text says.
            instrument->SetBackground(0);
            // Automatic reconnection is over: the operator's next connect is heard again.
            instrument->SetQuietConnect(0);
            CApplicationCore::SetStatusText(QStringLiteral("Reconnection to ") +
                                            instrument->Name() + QStringLiteral(" cancelled"));
            break;
        case Command::TakeControl:
            co_await instrument->TakeControl();
            break;
        case Command::ReleaseControl:
            co_await instrument->ReleaseControl();
            break;
        case Command::LockControl:
            co_await LockControl(instrument);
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
            co_await RemoveInstrument(instrument);
            break;
        case Command::Properties:
            EditProperties(*instrument);
            break;
        case Command::ConfigurationManager: {
            const bool ready = co_await EnsureConnectedAndCompatible(instrument);
            if (ready) {
                RunConfigurationManager(core_, *instrument, this);
            }
            break;
        }
        case Command::Notifications: {
            const bool ready = co_await EnsureConnectedAndCompatible(instrument);
            if (ready) {
                co_await RunNotifications(core_, Monitoring(), instrument, this);
            }
            break;
        }
        case Command::UploadLoggingFile: {
            const bool ready = co_await EnsureConnectedAndCompatible(instrument);
            if (ready) {
                RunUploadLoggingFile(core_, *instrument, this);
            }
            break;
        }
        case Command::Logging:
            co_await RunLoggingSetup(instrument, this);
            break;
        case Command::NewRemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                co_await launcher->RequestNewRemoteGui(instrument);
            }
            break;
        case Command::RemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                // Brings the first remote GUI to the front if there is one; otherwise a new one is
                // requested.
                if (launcher->Count(*instrument) > 0) {
                    launcher->Activate(*instrument, 0);
                } else {
                    co_await launcher->RequestNewRemoteGui(instrument);
                }
            }
            break;
        case Command::ActivateRemoteGui:
            if (remotegui::CRemoteGuiLauncher* launcher = RemoteGuis()) {
                // Here the position is the index among this instrument's remote GUIs.
                launcher->Activate(*instrument, position);
            }
            break;
        // Listed so that the switch names these commands as well. The first four have returned
        // above, and MapView has no action here.
        case Command::NewInstrument:
        case Command::VerifyEmail:
        case Command::MonitorReports:
        case Command::ConnectAll:
        case Command::MapView:
            break;
    }
    // The instrument may be gone after a removal or a wait, so nothing from here on uses the
    // pointer.
    Repaint();
    emit SelectionChangedSignal();
}

// Connects the given instruments side by side and returns one outcome for each that is still in
// the collection at its end. The list is taken by value because it must last across the waits.
QCoro::Task<std::vector<ConnectOutcome>> CInUseView::ConnectMany(QList<CInstrument*> instruments) {
    // One batch at a time: a second would install its collector over the first one's. The caller
    // gets an empty result, and State reports the running batch to the command rules.
    if (connectingMany_) {
        co_return std::vector<ConnectOutcome>{};
    }
    connectingMany_ = true;
    QList<CInstrument*> chosen;
    for (CInstrument* instrument : instruments) {
        // A busy instrument is being connected already (a reconnection attempt).
        if (Contains(instrument) && !instrument->Connected() && !instrument->IsBusy()) {
            instrument->SetBackground(0);
            chosen.append(instrument);
        }
    }
    // Built after the choice, whose names it needs, and before the scope, so that it takes hold of
    // the real screen and outlives its own installation.
    CConnectMessageCollector collector(platform::Ui(), chosen);
    // Keyed by instrument, so the outcomes do not depend on the order the connects end in.
    std::map<const CInstrument*, ConnectOutcome> outcomes;
    {
        const CCollectorScope scope(collector);
        app::ConnectManyHooks hooks;
        hooks.connect = [this](CInstrument& instrument) { return ConnectOne(&instrument); };
        // Collector and outcomes are captured by reference. Both live in this coroutine's frame,
        // which stays until the awaited batch has ended.
        hooks.ended = [this, &collector, &outcomes](CInstrument& instrument, bool connected) {
            ConnectOutcome outcome;
            outcome.name = instrument.Name();
            outcome.messages = collector.TakeMessages(outcome.name);
            outcome.upgradeRequired = collector.TakeUpgradeNoticed(outcome.name);
            // An instrument removed during the connect gets no outcome and so does not count in
            // the total.
            if (Contains(&instrument)) {
                // A connect that succeeded but was lost again by now counts as not connected.
                outcome.connected = connected && instrument.Connected();
                outcomes[&instrument] = outcome;
            }
            Repaint();
        };
        // Once the operator has confirmed exit the rest are left alone.
        hooks.stop = [] {
            const CVellApp* app = CVellApp::Instance();
            return app != nullptr && app->ExitConfirmed();
        };
        co_await app::ConnectMany(chosen, std::move(hooks));
    }
    connectingMany_ = false;

    std::vector<ConnectOutcome> ordered;
    // Walks the collection so the summary lists instruments in its order, not in that of the map's
    // addresses. Instruments outside the batch have no entry and are skipped.
    for (const CInstrument* instrument : core_.Instruments().All()) {
        const auto found = outcomes.find(instrument);
        if (found != outcomes.end()) {
            ordered.push_back(found->second);
        }
    }
    if (monitoring::ANotificationPort* events = core_.Context().notifications) {
        for (const ConnectOutcome& outcome : ordered) {
            // Copied, because the outcome keeps its line breaks for the caller and the summary.
            // For the event text "A\nB" becomes "A B" with one line end, so one message is one
            // line.
            for (QString text : outcome.messages) {
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                events->QueueEventText(text + QLatin1Char('\n'));
            }
        }
    }
    const int connected = static_cast<int>(
        std::count_if(ordered.begin(), ordered.end(), [](const auto& o) { return o.connected; }));
    // The total is the number of outcomes: with 5 chosen, 1 removed meanwhile and 3 connected, the
    // text says 3 of 4.
    CApplicationCore::SetStatusText(QStringLiteral("Connected %1 of %2 instruments")
                                        .arg(connected)
                                        .arg(static_cast<int>(ordered.size())));
    Repaint();
    const QString summary = ConnectSummaryText(ordered);
    if (!summary.isEmpty()) {
        const bool failed = connected < static_cast<int>(ordered.size());
        const platform::MessageIcon icon =
            failed ? platform::MessageIcon::Warning : platform::MessageIcon::Information;
        // The scope above has ended, so this box goes to the restored services and not to the
        // collector.
        co_await platform::Ui().Ask(summary, QStringLiteral("Instrument Manager"), icon,
                                    platform::MessageButtons::Ok);
    }
    co_return ordered;
}

void CInUseView::NewInstrument() {
    CInstrumentDialog dialog(CInstrumentDialog::Mode::New, core_.Instruments(), nullptr, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The row is announced before the collection grows, and EndAppend comes after the fields are
    // set, so the views first read the row when it is complete.
    model_->BeginAppend();
    CInstrument& instrument = core_.Instruments().AddNew();
    instrument.SetName(dialog.Name());
    instrument.SetLocation(dialog.Location());
    instrument.SetUseIpAddress(dialog.UseIpAddress() ? 1 : 0);
    instrument.SetIpAddress(dialog.IpAddress());
    instrument.SetHost(dialog.Host());
    model_->EndAppend();
    emit InstrumentAdded(&instrument);
    // The new instrument is last in the collection. If the current filter hides it, SelectRow
    // clears the selection instead.
    SelectRow(model_->rowCount() - 1);
    // The state is written just when a results port exists and its database is ready; the
    // instrument is added in either case.
    if (monitoring::AResultsPort* results = core_.Context().results;
        results != nullptr && results->DatabaseInitialised()) {
        results->SetInstrumentState(instrument.Name(), QStringLiteral("Not Connected"));
    }
    core_.Instruments().SaveList();
}

QCoro::Task<> CInUseView::RemoveInstrument(CInstrument* instrument) {
    const platform::MessageAnswer answer = co_await platform::Ui().Ask(
        QStringLiteral("Are you sure you wish to remove instrument ") + instrument->Name() +
            QLatin1Char('?'),
        QStringLiteral("Confirm Remove"), platform::MessageIcon::Question,
        platform::MessageButtons::YesNo);
    // The question can stay open for long, and the instrument may have been removed in that time,
    // so it is looked for again before it is used.
    if (answer != platform::MessageAnswer::Yes || !Contains(instrument)) {
        co_return;
    }
    if (instrument->Connected()) {
        // Disconnecting waits as well, hence the second test before the removal itself.
        co_await instrument->Disconnect(true);
        if (!Contains(instrument)) {
            co_return;
        }
    }
    // The position is looked up after the last wait; one taken earlier could be out of date by
    // now.
    int row = -1;
    for (int r = 0; r < model_->rowCount(); ++r) {
        if (model_->InstrumentAt(r) == instrument) {
            row = r;
        }
    }
    // Sent while the instrument is still in the collection, so that receivers can let go of it
    // before it is removed.
    emit InstrumentRemoving(instrument);
    model_->BeginRemove(row);
    core_.Instruments().Remove(instrument);
    model_->EndRemove();
    core_.Instruments().SaveList();
    // Removing row 3 selects row 2. Removing row 0 passes -1, which leaves nothing selected even
    // if other instruments remain.
    SelectRow(row > 0 ? row - 1 : -1);
}

void CInUseView::EditProperties(CInstrument& instrument) {
    CInstrumentDialog dialog(CInstrumentDialog::Mode::Properties, core_.Instruments(), &instrument,
                             this);
    // The modal dialog runs an event loop, in which the instrument can be removed; the edits are
    // dropped in that case.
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

// Asks for a reason, sends it, and locks only after the reason was accepted. The instrument is
// looked for again after the dialog and after the first wait.
QCoro::Task<> CInUseView::LockControl(CInstrument* instrument) {
    CRequestControlDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted || !Contains(instrument)) {
        co_return;
    }
    const bool reasonSet = co_await instrument->SetReason(dialog.Reason());
    if (reasonSet && Contains(instrument)) {
        co_await instrument->Lock();
    }
}

}  // namespace shell
