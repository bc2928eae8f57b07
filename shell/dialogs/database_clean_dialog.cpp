/*
 * Lets the operator tick test runs for deletion, then shows how far the deletion has come. Choose
 * runs the dialog modally, and on acceptance the ticked rows become run numbers by position: row n
 * of the list stands for entry n of the numbers, so the list must keep the order it was filled in.
 * Removed drives the progress window, creating it on demand and dropping it once the count reaches
 * the total. Pause works on or off the GUI thread, whereas the other two build widgets and so
 * belong on the GUI thread.
 */
#include "shell/dialogs/database_clean_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

namespace {

// The dialog's size in dialog units, which follow the font: a quarter of the average character
// width across, an eighth of the line height down.
QSize DialogUnits(const QWidget* widget, int across, int down) {
    // Multiplying before dividing keeps the integer rounding small. With an average character
    // width of 8 and a line height of 16, 280 by 287 units give 560 by 574 pixels.
    const QFontMetrics metrics = widget->fontMetrics();
    return {across * metrics.averageCharWidth() / 4, down * metrics.height() / 8};
}

}  // namespace

CDatabaseCleanDialog::CDatabaseCleanDialog(const QStringList& numbers,
                                           const QStringList& descriptions, QStringList* result,
                                           QWidget* parent)
    : QDialog(parent), numbers_(numbers), result_(result) {
    setObjectName(QStringLiteral("DatabaseCleanDialog"));
    setWindowTitle(QStringLiteral("Database Maintenance"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("&Select Test Runs to be removed from the results database:"), this);
    layout->addWidget(label);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("testRunList"));
    label->setBuddy(list_);
    layout->addWidget(list_);
    // Each entry stands for the number at its place; a description without one is not offered.
    const qsizetype count = qMin(numbers.size(), descriptions.size());
    for (qsizetype index = 0; index < count; ++index) {
        auto* item = new QListWidgetItem(descriptions.at(index), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Nothing goes unless the operator picks it.
        item->setCheckState(Qt::Unchecked);
    }
    question_ = new QLabel(this);
    question_->setObjectName(QStringLiteral("question"));
    question_->setWordWrap(true);
    layout->addWidget(question_);

    auto* selectAll = new QPushButton(QStringLiteral("Select &All"), this);
    selectAll->setObjectName(QStringLiteral("selectAll"));
    // A push button in a QDialog is auto-default unless told otherwise, and would take Enter from
    // Cancel while it has the focus.
    selectAll->setAutoDefault(false);
    auto* selectNone = new QPushButton(QStringLiteral("Select &None"), this);
    selectNone->setObjectName(QStringLiteral("selectNone"));
    selectNone->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("&Remove"));
    ok_->setAutoDefault(false);
    // Enter keeps every run: removing is a deliberate click.
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(selectAll);
    row->addWidget(selectNone);
    row->addStretch();
    row->addWidget(buttons);
    layout->addLayout(row);
    connect(selectAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(selectNone, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CDatabaseCleanDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDatabaseCleanDialog::reject);
    // Connected after the list is filled, so adding the rows triggers no recount; the direct call
    // below sets the first text and disables Remove before the size hint is taken.
    connect(list_, &QListWidget::itemChanged, this, &CDatabaseCleanDialog::UpdateQuestion);
    UpdateQuestion();
    // Wide enough for the descriptions where the screen allows it.
    QSize size = DialogUnits(this, 280, 287).expandedTo(sizeHint());
    const int contents = list_->sizeHintForColumn(0) + 2 * list_->frameWidth() +
                         list_->verticalScrollBar()->sizeHint().width() +
                         layout->contentsMargins().left() + layout->contentsMargins().right();
    int widest = contents;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The cap limits the width asked for by the descriptions, not the basic size. On a screen
        // with 1920 pixels available, descriptions needing 2500 get 1728; without a primary screen
        // there is no cap.
        widest = qMin(widest, screen->availableGeometry().width() * 9 / 10);
    }
    size.setWidth(qMax(size.width(), widest));
    resize(size);
}

// Needs no UpdateQuestion call of its own: a row whose state changes emits itemChanged, which
// recounts the whole list.
void CDatabaseCleanDialog::CheckAll(bool checked) {
    for (int row = 0; row < list_->count(); ++row) {
        list_->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

QString CDatabaseCleanDialog::QuestionText(int checked, int total) {
    if (checked == 0) {
        return QStringLiteral("Check the test runs to remove (%1 listed).").arg(total);
    }
    return QStringLiteral(
               "Remove %1 of %2 test runs from the results database? Removed runs cannot be "
               "brought back.")
        .arg(checked)
        .arg(total);
}

// Counts afresh on each change instead of keeping a running total, so single clicks and CheckAll
// need no separate bookkeeping.
void CDatabaseCleanDialog::UpdateQuestion() {
    int checked = 0;
    for (int row = 0; row < list_->count(); ++row) {
        checked += list_->item(row)->checkState() == Qt::Checked ? 1 : 0;
    }
    question_->setText(QuestionText(checked, list_->count()));
    ok_->setEnabled(checked > 0);
}

// Replaces whatever the result list held, and does so before the base class ends the modal loop,
// so the caller finds it filled when exec returns. Cancel never gets here and leaves the list as
// it was. The index into numbers_ stays in range because the constructor adds no more rows than
// there are numbers.
void CDatabaseCleanDialog::accept() {
    if (result_ != nullptr) {
        result_->clear();
        for (int row = 0; row < list_->count(); ++row) {
            if (list_->item(row)->checkState() == Qt::Checked) {
                result_->append(numbers_.at(row));
            }
        }
    }
    QDialog::accept();
}

CDatabaseCleanProgress::CDatabaseCleanProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DatabaseCleanProgress"));
    setWindowTitle(QStringLiteral("Database Maintenance"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("progressText"));
    layout->addWidget(text_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    // Leaves room for four-digit counts and half as much again, so the window need not widen as
    // the numbers gain digits.
    setMinimumWidth(fontMetrics().horizontalAdvance(Text(8888, 8888)) * 3 / 2);
}

QString CDatabaseCleanProgress::Text(int removed, int total) {
    return QStringLiteral("%1 of %2 test runs removed").arg(removed).arg(total);
}

void CDatabaseCleanProgress::Show(int removed, int total) {
    text_->setText(Text(removed, total));
    // The range has to be set before the value: QProgressBar ignores a value outside its range,
    // and with the initial 0 to 100 a count of 150 would be lost.
    bar_->setRange(0, total);
    bar_->setValue(removed);
    // Uses show rather than exec, because the caller has to get control back to delete the next
    // batch.
    if (!isVisible()) {
        show();
    }
    // The window shows the count now, not only at the next pause.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

CDatabaseCleanChooser::CDatabaseCleanChooser() = default;

CDatabaseCleanChooser::~CDatabaseCleanChooser() = default;

// True means the operator confirmed and chosen holds the picked numbers; on false chosen is
// untouched.
bool CDatabaseCleanChooser::Choose(const QStringList& numbers, const QStringList& descriptions,
                                   QStringList* chosen) {
    // The size check runs while the program starts: the dialog stands on its own.
    CDatabaseCleanDialog dialog(numbers, descriptions, chosen);
    return dialog.exec() == QDialog::Accepted;
}

// With 50 runs reported as 20, 40 and 50, the first call opens the window, the second updates it
// and the third destroys it. If the first report already covers the total, no window appears.
void CDatabaseCleanChooser::Removed(int removed, int total) {
    if (removed >= total) {
        progress_.reset();
        return;
    }
    if (!progress_) {
        progress_ = std::make_unique<CDatabaseCleanProgress>();
    }
    progress_->Show(removed, total);
}

void CDatabaseCleanChooser::Pause(int milliseconds) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // The size check runs on the connect thread: the windows' own thread goes on meanwhile.
        QThread::msleep(static_cast<unsigned long>(milliseconds));
        return;
    }
    // The nested loop also delivers user input and timers, so other slots can run before this
    // returns and callers must allow for that. The timer can be started before exec, even with 0
    // milliseconds, because it fires only once the loop is running.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace shell
