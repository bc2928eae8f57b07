/*
 * Shows one table row of link figures per instrument, with a summary line below. The window's
 * Refresh copies the figures out of the instruments into the model's rows, and painting, sorting,
 * tooltips and the summary read that copy, so the table stands still between refreshes. A sorting
 * proxy sits between model and table, so a row number of one is not a row number of the other and
 * has to be mapped. ShowLinkHealth brings up the window already open, or makes one and ties its
 * refreshes to the instrument list's FleetSummaryChanged signal.
 */
#include "shell/views/link_health_window.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/instrument_collection.h"
#include "monitoring/episode.h"
#include "platform/settings_store.h"
#include "session/instrument.h"
#include "shell/views/in_use_view.h"
#include "shell/views/view_texts.h"

using app::CInstrumentCollection;

namespace shell {

namespace {

const QString kCaption = QStringLiteral("Link Health");

// "0.042", "3.4", "812": round trips on a local network are a fraction of a millisecond.
QString MillisecondsText(qint64 microseconds) {
    // Three decimals below 1000 µs, one below 10000 µs, none from there on. The choice is made
    // before rounding, so 9960 µs reads "10.0" while 10000 µs reads "10".
    const int decimals = microseconds < 1000 ? 3 : (microseconds < 10000 ? 1 : 0);
    return QString::number(static_cast<double>(microseconds) / 1000.0, 'f', decimals);
}

// CellText uses this to leave unmeasured cells empty, data() to choose the cells that turn red on
// a slow link.
bool RoundTripColumn(int column) {
    return column == CLinkHealthModel::kLastRoundTrip ||
           column == CLinkHealthModel::kMeanRoundTrip || column == CLinkHealthModel::kP95RoundTrip;
}

}  // namespace

CLinkHealthModel::CLinkHealthModel(QObject* parent) : QAbstractTableModel(parent) {}

int CLinkHealthModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CLinkHealthModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// The raw number behind a cell, used for sorting and, by CellText, for display. Round trips stay
// in microseconds here, so sorting does not suffer from the rounding of the shown text. The name
// column has no number and would fall to the default 0, so callers handle it first.
qint64 CLinkHealthModel::CellNumber(const Row& row, int column) {
    const scpi::LinkHealthFigures& f = row.figures;
    // Round trips not yet measured sort below every measured one.
    const qint64 noRoundTrip = f.roundTrips > 0 ? 0 : -1;
    switch (column) {
        case kLastRoundTrip:
            return noRoundTrip < 0 ? noRoundTrip : f.lastRoundTripUs;
        case kMeanRoundTrip:
            return noRoundTrip < 0 ? noRoundTrip : f.meanRoundTripUs;
        case kP95RoundTrip:
            return noRoundTrip < 0 ? noRoundTrip : f.p95RoundTripUs;
        case kTransactions:
            return f.transactions;
        case kTimeouts:
            return f.timeouts;
        case kFailedReplies:
            return f.failedReads;
        case kStaleBytes:
            return f.staleBytes;
        case kErrorChecksFailed:
            return f.errorChecksFailed;
        case kConnects:
            return f.connects;
        case kLosses:
            return f.losses;
        case kReconnections:
            return f.reconnections;
        case kBytesIn:
            return f.bytesIn;
        case kBytesOut:
            return f.bytesOut;
        case kConnectedFor:
            return row.connectedSeconds;
        default:
            return 0;
    }
}

QString CLinkHealthModel::CellText(const Row& row, int column) {
    if (column == kName) {
        return row.name;
    }
    // An unmeasured round trip is -1 in CellNumber; the cell stays empty instead of showing that
    // marker as a time.
    if (RoundTripColumn(column)) {
        return row.figures.roundTrips > 0 ? MillisecondsText(CellNumber(row, column)) : QString();
    }
    // Negative seconds mean there is no connection time to show. Zero is a real value, a
    // connection made less than a second ago.
    if (column == kConnectedFor) {
        return row.connectedSeconds >= 0 ? monitoring::CEpisode::DurationText(row.connectedSeconds)
                                         : QString();
    }
    return QString::number(CellNumber(row, column));
}

QVariant CLinkHealthModel::data(const QModelIndex& index, int role) const {
    // A valid index has no negative row or column, so only the upper bounds need checking.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) {
        return {};
    }
    const Row& row = RowAt(index.row());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return CellText(row, column);
        case kHealthSortRole:
            if (column == kName) {
                return row.name;
            }
            // The type matters: lessThan compares as numbers only when both sides are LongLong,
            // and falls back to comparing text otherwise.
            return QVariant::fromValue<qlonglong>(CellNumber(row, column));
        case Qt::TextAlignmentRole:
            return column == kName ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            // Slow is tested before disconnected, so a row that is both has a red name and red
            // round trips while its other cells are greyed.
            if (row.slow && (column == kName || RoundTripColumn(column))) {
                return QBrush(QColor(0xc0, 0x10, 0x10));
            }
            if (!row.connected) {
                return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            }
            return {};
        case Qt::ToolTipRole:
            if (column != kName) {
                return {};
            }
            if (row.slow) {
                return QStringLiteral("The link is slow\n") + LinkHealthText(row.figures);
            }
            return LinkHealthText(row.figures);
        default:
            return {};
    }
}

QVariant CLinkHealthModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    // Titles and tips are looked up by column number, so both lists must follow the order of the
    // model's column constants. A column added without its text here would get an empty title and
    // no tip.
    static const char* const kTitles[kColumnCount] = {
        "Instrument", "Last (ms)",      "Mean (ms)",   "95th % (ms)",   "Transactions",
        "Time-outs",  "Failed replies", "Stale bytes", "Failed checks", "Connects",
        "Losses",     "Reconnects",     "Bytes in",    "Bytes out",     "Connected for"};
    static const char* const kTips[kColumnCount] = {
        nullptr,
        "The round trip of the last reply",
        "The mean round trip of the last replies",
        "The round trip that 95 % of the last replies did not exceed",
        "Transactions over every connection",
        "Replies that did not come within the time-out",
        "Replies cut off by a closed connection, a socket error, or too long or too slow",
        "Bytes left over from earlier replies and discarded",
        "Error queries after a command that failed or found an error",
        "Connections made",
        "Connections lost",
        "Lost connections restored automatically",
        "Bytes received",
        "Bytes sent",
        "Time since the current connection was made"};
    if (section < 0 || section >= kColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kTitles[section]);
    }
    if (role == Qt::ToolTipRole && kTips[section] != nullptr) {
        return QString::fromLatin1(kTips[section]);
    }
    return {};
}

// Builds the new rows aside, then compares names position by position with the old ones. With the
// same names in the same order only the cells are announced as changed, which keeps the table's
// selection and scroll position; an instrument added, removed, renamed or moved resets the model.
void CLinkHealthModel::Refresh(const QList<session::CInstrument*>& instruments, qint64 nowMs) {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(instruments.size()));
    for (const session::CInstrument* instrument : instruments) {
        Row row;
        row.name = instrument->Name();
        row.connected = instrument->Connected();
        row.slow = instrument->SlowLink();
        row.figures = instrument->LinkHealth().Figures();
        if (row.figures.connectedSinceMs > 0) {
            // Whole seconds, cut off: 125900 ms gives 125. The lower bound of 0 covers a clock set
            // back since the connection was made, as a negative value would read as not connected.
            row.connectedSeconds =
                std::max<qint64>(0, (nowMs - row.figures.connectedSinceMs) / 1000);
        }
        rows.push_back(std::move(row));
    }
    bool sameRows = rows.size() == rows_.size();
    // Testing sameRows in the loop condition keeps rows_[i] in range when the two sizes differ.
    for (std::size_t i = 0; sameRows && i < rows.size(); ++i) {
        sameRows = rows[i].name == rows_[i].name;
    }
    if (!sameRows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    rows_ = std::move(rows);
    // An empty table has no last row, so there would be no valid index to announce.
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

CLinkHealthSort::CLinkHealthSort(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(kHealthSortRole);
}

// Equal values fall back to the model's row order, so ties have a definite place and do not
// shuffle between refreshes. For a descending sort Qt swaps the two arguments, which reverses the
// ties as well.
bool CLinkHealthSort::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(kHealthSortRole);
    const QVariant b = right.data(kHealthSortRole);
    int order = 0;
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) {
        const qlonglong x = a.toLongLong();
        const qlonglong y = b.toLongLong();
        order = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        order = NaturalCompare(a.toString(), b.toString());
    }
    return order != 0 ? order < 0 : left.row() < right.row();
}

CLinkHealthWindow::CLinkHealthWindow(CInstrumentCollection& instruments, QWidget* parent)
    : QWidget(parent, Qt::Window), instruments_(instruments) {
    setObjectName(QStringLiteral("LinkHealthWindow"));
    setWindowTitle(kCaption);
    // Closing destroys the window, so a pointer kept from ShowLinkHealth must not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);

    model_ = new CLinkHealthModel(this);
    sort_ = new CLinkHealthSort(this);
    sort_->setSourceModel(model_);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("linkHealthTable"));
    table_->setModel(sort_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionsMovable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    // Enabling sorting sorts at once by the header's current column and direction, so these are
    // set first.
    table_->sortByColumn(CLinkHealthModel::kName, Qt::AscendingOrder);
    table_->setSortingEnabled(true);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("linkHealthSummary"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addWidget(summary_);

    // The rows must be there before the columns are fitted to their contents.
    Refresh();
    table_->resizeColumnsToContents();
    // Wide enough for every column where the screen allows.
    int width = 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < CLinkHealthModel::kColumnCount; ++column) {
        width += table_->columnWidth(column);
    }
    const QMargins margins = layout->contentsMargins();
    width += margins.left() + margins.right();
    if (const QScreen* shown = screen()) {
        // At most nine tenths of the usable width, 1728 of 1920 pixels. The minimum of 480 below
        // is applied afterwards and wins on a very narrow screen.
        width = std::min(width, shown->availableGeometry().width() * 9 / 10);
    }
    resize(std::max(width, 480), 420);
}

void CLinkHealthWindow::Refresh() {
    // The model goes first, since SummaryText counts its rows.
    model_->Refresh(instruments_.All(), QDateTime::currentMSecsSinceEpoch());
    summary_->setText(SummaryText());
    ++refreshes_;
}

// Gives for example "12 instruments · 2 slow (95th percentile past 50 ms)". The slow flags are
// those the instruments reported at the last refresh; the threshold is read from the settings each
// time and only worded here, not compared with any figure.
QString CLinkHealthWindow::SummaryText() const {
    int slow = 0;
    for (int row = 0; row < model_->rowCount(); ++row) {
        slow += model_->RowAt(row).slow ? 1 : 0;
    }
    const int count = model_->rowCount();
    QString text = QStringLiteral("%1 %2").arg(count).arg(
        count == 1 ? QStringLiteral("instrument") : QStringLiteral("instruments"));
    const qint64 thresholdMs = platform::SettingsStore().Number(platform::setting::kSlowLinkMs);
    if (thresholdMs > 0) {
        text += QStringLiteral(" \u00b7 %1 slow (95th percentile past %2 ms)")
                    .arg(slow)
                    .arg(thresholdMs);
    } else {
        text += QStringLiteral(" \u00b7 slow links are not watched");
    }
    return text;
}

void CLinkHealthWindow::SelectInstrument(const QString& name) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->RowAt(row).name == name) {
            // The table shows the proxy's order, so the model's row has to be mapped or another
            // instrument would be selected. The first of several equal names is taken, and an
            // unknown name leaves the selection alone.
            table_->selectRow(sort_->mapFromSource(model_->index(row, 0)).row());
            return;
        }
    }
}

// When a window is already open it is refreshed and brought to the front, and the arguments go
// unused: it keeps the collection it was made with. Only top-level widgets are searched, so a page
// embedded in another window is not found.
CLinkHealthWindow* ShowLinkHealth(CInstrumentCollection& instruments, CInUseView* list,
                                  QWidget* parent) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* open = qobject_cast<CLinkHealthWindow*>(widget)) {
            open->Refresh();
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* window = new CLinkHealthWindow(instruments, parent);
    if (list != nullptr) {
        // The window is the connection's context object, so Qt drops the connection when the
        // window is destroyed and the captured pointer is never used after that.
        QObject::connect(list, &CInUseView::FleetSummaryChanged, window,
                         [window] { window->Refresh(); });
    }
    window->show();
    return window;
}

void CLinkHealthWindow::keyPressEvent(QKeyEvent* event) {
    // Only a window of its own closes; a page inside another window leaves Esc to that window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isWindow()) {
        close();
        return;
    }
    // QWidget's own handler ignores keys it has no use for, which lets them travel on to the
    // parent widget of an embedded page.
    QWidget::keyPressEvent(event);
}

}  // namespace shell
