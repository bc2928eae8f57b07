/*
 * Edits which events of an instrument raise a notification and over which channels. The dialog
 * works on its own copies: items_ and working_ from the follower, connection_ from the instrument.
 * One set of fields serves the whole tree: SelectionChanged loads an item into it, FieldChanged
 * marks that item as edited, and SaveEditedItem must write it back before another item is loaded.
 * On OK, accept stores the general settings and BringEventsInLine moves the working events into
 * the follower; Cancel discards them. RunNotifications finds the follower, runs the dialog and
 * asks for mail verification if the new settings need mail.
 */
#include "shell/dialogs/notify_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/app_settings.h"
#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "monitoring/mail_sender.h"
#include "monitoring/measurement_follower.h"
#include "monitoring/measurement_results_port.h"
#include "platform/ui_services.h"
#include "results/results_manager.h"
#include "session/instrument.h"
#include "shell/dialogs/email_test_dlg.h"
#include "shell/views/icon_table.h"
#include "shell/views/view_texts.h"
#include "shell/widgets/digits_edit.h"

namespace notify_channel = monitoring::notify_channel;
namespace notify_mode = monitoring::notify_mode;
using app::CApplicationCore;
using app::CAppSettings;
using app::CMonitoringWiring;
using monitoring::CUserEvent;
using monitoring::MeasurementItem;

namespace shell {

namespace {

const QString kCaption = QStringLiteral("Notifications");
const QString kLabelTemplate = QStringLiteral("Send notification when %s is");
const QString kGreaterOrEqual = QStringLiteral("greater than or equal to");
const QString kEqual = QStringLiteral("equal to");
const QString kLessOrEqual = QStringLiteral("less than or equal to");
const QString kSet = QStringLiteral("SET");
const QString kClear = QStringLiteral("CLEAR");

// Type names are compared without regard to case, so "BIT" and "bit" are the same type.
bool IsType(const QString& type, const char* name) {
    return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// The tree and the lookups by group and measurement treat names that differ only in case as one.
bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A whole number as typed, held to the range of the stored 32-bit value; 0 when there is none.
qint32 WholeNumber(const QString& text) {
    bool ok = false;
    // Parsed as 64 bits, so a number too large for the stored value is clamped instead of failing:
    // "3000000000" gives 2147483647, while "abc" or an empty text gives 0.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return 0;
    }
    return static_cast<qint32>(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                                                  std::numeric_limits<qint32>::max()));
}

// A state picture drawn the same on a selected row, so the box never looks disabled there.
QIcon StatePicture(const QString& file) {
    LinescopeInitResources();
    const QString path = QStringLiteral(":/icons/") + file + QStringLiteral(".svg");
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal);
    icon.addFile(path, QSize(), QIcon::Selected);
    return icon;
}

}  // namespace

// ---------------------------------------------------------------- event tree

CNotifyEventTree::CNotifyEventTree(QWidget* parent)
    : QTreeWidget(parent),
      unchecked_(StatePicture(QStringLiteral("state_unchecked"))),
      checked_(StatePicture(QStringLiteral("state_checked"))) {
    setObjectName(QStringLiteral("eventTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // BoxRect passes the same size to the style, so the clickable area matches the drawn picture.
    setIconSize(QSize(CIconTable::kIconSize, CIconTable::kIconSize));
    setExpandsOnDoubleClick(true);
}

int CNotifyEventTree::StateOf(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kStateRole).toInt() : kNoBox;
}

// The state is kept in the item's data and the icon merely shows it, so both are changed together
// here. kNoBox gets an empty icon. A null item is accepted because ItemFor may find none for a
// stored event.
void CNotifyEventTree::SetState(QTreeWidgetItem* item, int state) {
    if (item == nullptr) {
        return;
    }
    item->setData(0, kStateRole, state);
    item->setIcon(0, state == kChecked ? checked_ : state == kUnchecked ? unchecked_ : QIcon());
}

// Asks the style where it draws the icon of this row, so the clickable area follows the style, the
// indentation and the scroll position. The option is filled with the row's own icon, text and icon
// size, as the style's layout depends on them. Without a box the result is an empty rectangle,
// which contains no point.
QRect CNotifyEventTree::BoxRect(const QTreeWidgetItem* item) const {
    if (item == nullptr || StateOf(item) == kNoBox) {
        return {};
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.icon = item->icon(0);
    option.text = item->text(0);
    option.decorationSize = iconSize();
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
}

void CNotifyEventTree::mousePressEvent(QMouseEvent* event) {
    // The click selects first, so the item's own settings are on screen when its box toggles.
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    QTreeWidget::mousePressEvent(event);
    // A left click inside the picture toggles; a click on the text beside it just selects the row.
    if (item != nullptr && event->button() == Qt::LeftButton && isEnabled() &&
        BoxRect(item).contains(event->position().toPoint())) {
        emit BoxClicked(item);
    }
}

void CNotifyEventTree::keyPressEvent(QKeyEvent* event) {
    // Space stands for a click on the current item's box and does not reach the base class. Items
    // that cannot be toggled are sorted out by the dialog's BoxClicked.
    if (event->key() == Qt::Key_Space && currentItem() != nullptr) {
        emit BoxClicked(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- dialog

CNotifyDialog::CNotifyDialog(session::CInstrument& instrument,
                             monitoring::CMeasurementFollower& follower, CAppSettings& settings,
                             monitoring::AMeasurementResultsPort* results, QWidget* parent)
    : QDialog(parent),
      instrument_(instrument),
      follower_(follower),
      settings_(settings),
      results_(results),
      // A copy: the follower may learn other items while the dialog waits for the operator.
      items_(follower.MeasurementItems()) {
    setObjectName(QStringLiteral("NotifyDialog"));
    setWindowTitle(kCaption);

    // Notification events.
    auto* events = new QGroupBox(QStringLiteral("Notification events"), this);
    none_ = new QRadioButton(QStringLiteral("&None"), events);
    none_->setObjectName(QStringLiteral("choiceNone"));
    anyError_ = new QRadioButton(QStringLiteral("Any &error"), events);
    anyError_->setObjectName(QStringLiteral("choiceAnyError"));
    anyAlarm_ = new QRadioButton(QStringLiteral("Any &alarm"), events);
    anyAlarm_->setObjectName(QStringLiteral("choiceAnyAlarm"));
    anyErrorOrAlarm_ = new QRadioButton(QStringLiteral("A&ny error or alarm"), events);
    anyErrorOrAlarm_->setObjectName(QStringLiteral("choiceAnyErrorOrAlarm"));
    specific_ = new QRadioButton(QStringLiteral("&Specific events"), events);
    specific_->setObjectName(QStringLiteral("choiceSpecific"));
    // The button ids are the notify_mode values themselves, so idClicked and checkedId() give a
    // mode without translation.
    choices_ = new QButtonGroup(this);
    choices_->addButton(none_, notify_mode::kNone);
    choices_->addButton(anyError_, notify_mode::kErrors);
    choices_->addButton(anyAlarm_, notify_mode::kAlarms);
    choices_->addButton(anyErrorOrAlarm_, notify_mode::kErrorsAndAlarms);
    choices_->addButton(specific_, notify_mode::kSpecific);
    tree_ = new CNotifyEventTree(events);
    auto* eventsLayout = new QVBoxLayout(events);
    for (QRadioButton* button : {none_, anyError_, anyAlarm_, anyErrorOrAlarm_, specific_}) {
        eventsLayout->addWidget(button);
    }
    eventsLayout->addWidget(tree_, 1);

    // Event criteria.
    auto* criteria = new QGroupBox(QStringLiteral("Event criteria"), this);
    criteriaLabel_ = new QLabel(criteria);
    criteriaLabel_->setObjectName(QStringLiteral("criteriaLabel"));
    condition_ = new QComboBox(criteria);
    condition_->setObjectName(QStringLiteral("condition"));
    condition_->setEditable(false);
    condition_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    value_ = DigitsEdit(criteria, QStringLiteral("value"), kValueLength);
    forLabel_ = new QLabel(QStringLiteral("for a period of"), criteria);
    forLabel_->setObjectName(QStringLiteral("forLabel"));
    duration_ = DigitsEdit(criteria, QStringLiteral("duration"), kDurationLength);
    // Shown but not typed: the text comes from the stored event or criteria, or is 1 by default.
    duration_->setReadOnly(true);
    secondLabel_ = new QLabel(QStringLiteral("second"), criteria);
    secondLabel_->setObjectName(QStringLiteral("secondLabel"));
    // The number boxes hold a few digits; the condition list gets the rest of the row.
    const int numberWidth = value_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000"));
    value_->setFixedWidth(numberWidth);
    duration_->setFixedWidth(numberWidth);
    auto* criteriaLayout = new QGridLayout(criteria);
    criteriaLayout->addWidget(criteriaLabel_, 0, 0, 1, 3);
    criteriaLayout->addWidget(condition_, 1, 0, 1, 2);
    criteriaLayout->addWidget(value_, 1, 2);
    criteriaLayout->addWidget(forLabel_, 2, 0);
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(duration_);
    durationRow->addWidget(secondLabel_);
    durationRow->addStretch();
    criteriaLayout->addLayout(durationRow, 2, 1, 1, 2);
    criteriaLayout->setColumnStretch(1, 1);

    // Display and distribution.
    auto* distribution = new QGroupBox(QStringLiteral("Display and distribution"), this);
    popup_ = new QCheckBox(QStringLiteral("Popup &window"), distribution);
    popup_->setObjectName(QStringLiteral("popup"));
    email_ = new QCheckBox(QStringLiteral("&Detailed e-mail"), distribution);
    email_->setObjectName(QStringLiteral("email"));
    emailEdit_ = new QLineEdit(distribution);
    emailEdit_->setObjectName(QStringLiteral("emailAddress"));
    emailEdit_->setMaxLength(kEmailLength);
    pager_ = new QCheckBox(QStringLiteral("&Text message/pager via e-mail"), distribution);
    pager_->setObjectName(QStringLiteral("pager"));
    pagerEdit_ = new QLineEdit(distribution);
    pagerEdit_->setObjectName(QStringLiteral("pagerAddress"));
    pagerEdit_->setMaxLength(kPagerLength);
    audible_ = new QCheckBox(QStringLiteral("&Audible alert"), distribution);
    audible_->setObjectName(QStringLiteral("audible"));
    once_ = new QCheckBox(QStringLiteral("Send notification &once per test run"), distribution);
    once_->setObjectName(QStringLiteral("once"));
    auto* distributionLayout = new QVBoxLayout(distribution);
    distributionLayout->addWidget(popup_);
    distributionLayout->addWidget(email_);
    distributionLayout->addWidget(emailEdit_);
    distributionLayout->addWidget(pager_);
    distributionLayout->addWidget(pagerEdit_);
    distributionLayout->addWidget(audible_);
    distributionLayout->addWidget(once_);
    // A condition that clears and returns within the hold-off stays one episode: one notice at
    // its start and one at its end.
    holdOff_ = new QSpinBox(distribution);
    holdOff_->setObjectName(QStringLiteral("holdOff"));
    holdOff_->setRange(0, kMaxHoldOff);
    holdOff_->setSuffix(QStringLiteral(" s"));
    // A start value; Initialise replaces it with the stored hold-off.
    holdOff_->setValue(monitoring::CEpisode::kDefaultHoldOffSeconds);
    holdOff_->setToolTip(
        QStringLiteral("A condition that clears and comes back within this time is one episode; "
                       "0 notifies every time"));
    auto* holdOffLabel =
        new QLabel(QStringLiteral("One notification per episode, &hold-off"), distribution);
    holdOffLabel->setBuddy(holdOff_);
    auto* holdOffRow = new QHBoxLayout;
    holdOffRow->addWidget(holdOffLabel);
    holdOffRow->addWidget(holdOff_);
    holdOffRow->addStretch();
    distributionLayout->addLayout(holdOffRow);
    // The detailed e-mail can wait for one digest of the run instead of going out per event.
    digest_ = new QCheckBox(QStringLiteral("One di&gest mail per run, also every"), distribution);
    digest_->setObjectName(QStringLiteral("digest"));
    digestHours_ = new QSpinBox(distribution);
    digestHours_->setObjectName(QStringLiteral("digestHours"));
    digestHours_->setRange(0, kMaxDigestHours);
    digestHours_->setSuffix(QStringLiteral(" h"));
    // The special text is shown for the minimum, 0: no digest before the end of the run. This
    // differs from an unticked box, which accept stores as -1.
    digestHours_->setSpecialValueText(QStringLiteral("end only"));
    digestHours_->setToolTip(QStringLiteral("How often a long run sends a digest before its end"));
    auto* digestRow = new QHBoxLayout;
    digestRow->addWidget(digest_);
    digestRow->addWidget(digestHours_);
    digestRow->addStretch();
    distributionLayout->addLayout(digestRow);
    connect(digest_, &QCheckBox::toggled, digestHours_, &QWidget::setEnabled);
    distributionLayout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CNotifyDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNotifyDialog::reject);

    auto* right = new QVBoxLayout;
    right->addWidget(criteria);
    right->addWidget(distribution, 1);
    auto* columns = new QHBoxLayout;
    columns->addWidget(events, 1);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);
    resize(680, 540);

    // Defaults of the fields behind the controls.
    value_->setText(QStringLiteral("1"));
    duration_->setText(QStringLiteral("1"));
    popup_->setChecked(true);
    once_->setChecked(true);

    // Only the operator's own changes count as edits: signals that programmatic updates do not
    // raise.
    connect(choices_, &QButtonGroup::idClicked, this, &CNotifyDialog::ChoiceClicked);
    // currentItemChanged is also raised by setCurrentItem; Select relies on that to have the
    // fields loaded.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { SelectionChanged(current); });
    connect(tree_, &CNotifyEventTree::BoxClicked, this, &CNotifyDialog::BoxClicked);
    connect(condition_, &QComboBox::activated, this, &CNotifyDialog::FieldChanged);
    connect(value_, &QLineEdit::textEdited, this, &CNotifyDialog::FieldChanged);
    connect(duration_, &QLineEdit::textEdited, this, &CNotifyDialog::FieldChanged);
    for (QCheckBox* box : {popup_, email_, pager_, audible_, once_}) {
        connect(box, &QCheckBox::clicked, this, &CNotifyDialog::FieldChanged);
    }
    connect(emailEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        FieldChanged();
        // The typed address waits here until SaveEditedItem stores it as the last used one.
        // Addresses the dialog fills in itself do not raise textEdited and so are not remembered
        // this way.
        pendingEmail_ = text;
    });
    connect(pagerEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        FieldChanged();
        pendingPager_ = text;
    });

    // The order matters: Initialise ticks and selects items of the tree, and its selections reach
    // SelectionChanged through the connections made above.
    BuildTree();
    Initialise();
}

CNotifyDialog::~CNotifyDialog() = default;

// Builds two levels: groups at the top, and below them the connection item or the measurements.
// The kind stored with each row decides later what can be selected, edited or toggled, and a
// measurement row finds its data through an index into items_. items_ must therefore keep its
// order and size once the tree is built.
void CNotifyDialog::BuildTree() {
    auto* instrumentEvents = new QTreeWidgetItem(tree_, {QStringLiteral("Instrument Events")});
    instrumentEvents->setData(0, CNotifyEventTree::kKindRole, CNotifyEventTree::kGroup);
    tree_->SetState(instrumentEvents, CNotifyEventTree::kNoBox);
    auto* connectionItem =
        new QTreeWidgetItem(instrumentEvents, {QStringLiteral("Connection lost or restored")});
    connectionItem->setData(0, CNotifyEventTree::kKindRole, CNotifyEventTree::kConnection);
    // Connection loss has no on/off state here: the box is drawn ticked and BoxClicked leaves it
    // alone.
    tree_->SetState(connectionItem, CNotifyEventTree::kChecked);

    std::vector<QTreeWidgetItem*> groups;
    for (int index = 0; index < static_cast<int>(items_.size()); ++index) {
        const MeasurementItem& item = items_[static_cast<size_t>(index)];
        QTreeWidgetItem* group = nullptr;
        for (QTreeWidgetItem* existing : groups) {
            // The first spelling of a group name becomes the heading. Items of the groups "Flow"
            // and "FLOW" end up together under "Flow" if that came first.
            if (Same(existing->text(0), item.group)) {
                group = existing;
                break;
            }
        }
        if (group == nullptr) {
            group = new QTreeWidgetItem(tree_, {item.group});
            group->setData(0, CNotifyEventTree::kKindRole, CNotifyEventTree::kGroup);
            tree_->SetState(group, CNotifyEventTree::kNoBox);
            groups.push_back(group);
        }
        auto* leaf = new QTreeWidgetItem(group, {item.measurement});
        leaf->setData(0, CNotifyEventTree::kKindRole, CNotifyEventTree::kMeasurement);
        // The position in items_, which ItemOf reads back; the visible text is not used to find
        // the item.
        leaf->setData(0, CNotifyEventTree::kIndexRole, index);
        tree_->SetState(leaf, CNotifyEventTree::kUnchecked);
    }
}

// Loads the stored settings into the controls. In the specific mode the events are copied to
// working_ and the fields follow the selected item; in the other modes the fields are filled once,
// for the choice as a whole. The connection settings are read in either case, since they are
// written back whatever the choice.
void CNotifyDialog::Initialise() {
    const monitoring::CNotificationCriteria& criteria = follower_.Criteria();
    connection_.email = instrument_.ConnLossEmailAddress();
    connection_.pager = instrument_.ConnLossPagerAddress();
    connection_.channels = instrument_.ConnLossTypes();
    connection_.single = criteria.connLossSingle;
    // In the specific mode the hold-off is that of the first event, or the connection-loss value
    // if there is no event. accept gives one hold-off to all working events, so the first can
    // speak for the rest.
    holdOff_->setValue(instrument_.NotifyMode() == notify_mode::kSpecific
                           ? (criteria.userEvents.empty() ? instrument_.ConnLossHoldOff()
                                                          : criteria.userEvents.front()->HoldOff())
                           : criteria.notifyHoldOff);
    // A negative value means no digest: -1 gives an unticked box and 0 hours, 6 gives a ticked box
    // and 6 hours.
    digest_->setChecked(criteria.digestHours >= 0);
    digestHours_->setValue(std::max<qint32>(0, criteria.digestHours));
    // Set by hand because setChecked(false) on a box that is already unticked raises no toggled
    // signal, and the hours would stay enabled.
    digestHours_->setEnabled(digest_->isChecked());

    emailEdit_->setText(settings_.LastEmail());
    SetCriteriaLabel(QStringLiteral("event"));

    const qint32 mode = instrument_.NotifyMode();
    if (mode == notify_mode::kSpecific) {
        // ApplyChoice is not used here: it would select an item before the working events and
        // their ticks are in place.
        specific_->setChecked(true);
        choice_ = notify_mode::kSpecific;
        for (const auto& event : criteria.userEvents) {
            // Edits go to copies, so Cancel leaves the follower's events as they are. An event
            // whose measurement is not in the tree is still kept in working_, just without a tick.
            working_.push_back(std::make_unique<CUserEvent>(*event));
            tree_->SetState(ItemFor(event->Group(), event->Measurement()),
                            CNotifyEventTree::kChecked);
        }
        tree_->expandAll();
        SelectFirstMeasurement();
    } else {
        // A stored mode that is none of the general choices is shown as "None".
        const int choice = mode == notify_mode::kErrors || mode == notify_mode::kAlarms ||
                                   mode == notify_mode::kErrorsAndAlarms
                               ? mode
                               : notify_mode::kNone;
        choices_->button(choice)->setChecked(true);
        // Comes before the stored values are filled in, because it resets the condition, the value
        // and the duration.
        ApplyChoice(choice);
        if (choice == notify_mode::kErrors) {
            value_->setText(QString::number(criteria.notifyCountValue));
            SelectConditionOf(criteria.notifyCondition);
        }
        // The instrument's own address goes before the last one used; the last used one fills in
        // when the instrument has none.
        emailEdit_->setText(instrument_.NotifyEmailAddress().isEmpty()
                                ? settings_.LastEmail()
                                : instrument_.NotifyEmailAddress());
        pagerEdit_->setText(instrument_.NotifyPagerAddress().isEmpty()
                                ? settings_.LastPager()
                                : instrument_.NotifyPagerAddress());
        const qint32 types = instrument_.NotifyTypes();
        popup_->setChecked((types & notify_channel::kWindow) != 0);
        email_->setChecked((types & notify_channel::kEmail) != 0);
        pager_->setChecked((types & notify_channel::kText) != 0);
        audible_->setChecked((types & notify_channel::kAudio) != 0);
        once_->setChecked(criteria.notifySingle);
        duration_->setText(QString::number(criteria.notifyDuration));
    }

    // A filled condition list with nothing selected would read back as "=", so the first entry is
    // taken.
    if (condition_->currentIndex() < 0 && condition_->count() > 0) {
        condition_->setCurrentIndex(0);
    }

    if (!follower_.HasMeasurementItems()) {
        platform::Ui().MessageBox(
            QStringLiteral("No Measurement Record sessions are stored on this instrument.\n") +
                QStringLiteral(
                    "This is because no measurements have been run on this instrument.\n") +
                QStringLiteral(
                    "The \"Specific events\" window will not show any measurement items."),
            kCaption, platform::MessageIcon::Information, platform::MessageButtons::Ok);
        // The first top-level row is "Instrument Events", which BuildTree adds before the
        // measurement groups, so it exists even without measurements.
        Select(tree_->topLevelItem(0));
        if (choice_ == notify_mode::kSpecific) {
            // With no measurement to watch, the specific choice cannot be confirmed; another
            // choice enables OK again in ApplyChoice.
            ok_->setEnabled(false);
        }
    }
}

void CNotifyDialog::ChoiceClicked(int choice) {
    // Leaving the specific events keeps what was typed for the selected item.
    if (choice_ == notify_mode::kSpecific && choice != notify_mode::kSpecific) {
        // Has to run before ApplyChoice, which overwrites both choice_ and the fields the edit is
        // still in.
        SaveEditedItem();
    }
    ApplyChoice(choice);
}

// Sets up the controls for a choice. For specific events the tree is opened and the selected item
// fills the fields. For the other choices the tree is closed and the fields describe the choice as
// a whole, starting from default criteria; Initialise puts stored values over these defaults
// afterwards.
void CNotifyDialog::ApplyChoice(int choice) {
    choice_ = choice;
    if (choice == notify_mode::kSpecific) {
        // Enabled before the selection below, as SelectionChanged loads the fields only while the
        // tree is enabled.
        tree_->setEnabled(true);
        if (!follower_.HasMeasurementItems()) {
            Select(tree_->topLevelItem(0));
            ok_->setEnabled(false);
        }
        tree_->expandAll();
        SelectFirstMeasurement();
        return;
    }
    // Disabled before the tree is collapsed, so a change of the current item from here on does not
    // load an item's settings into the fields.
    tree_->setEnabled(false);
    tree_->collapseAll();
    // The connection item may have fixed the popup box; these choices set it freely.
    popup_->setEnabled(true);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{criteriaLabel_, forLabel_, duration_, secondLabel_}) {
        widget->setEnabled(true);
    }
    duration_->setText(QStringLiteral("1"));
    ok_->setEnabled(true);
    if (choice == notify_mode::kErrors) {
        SetCriteriaLabel(QStringLiteral("any error"));
        // "int" brings up the three comparisons and the number field.
        PrepareConditions(QStringLiteral("int"));
        condition_->setEnabled(true);
        // PrepareConditions leaves the value alone when the three comparisons are already listed,
        // so a value left by a tree item is reset here.
        value_->setText(QStringLiteral("1"));
        value_->setEnabled(true);
        return;
    }
    switch (choice) {
        case notify_mode::kAlarms:
            criteriaLabel_->setText(QStringLiteral("Send notification when any alarm occurs"));
            break;
        default:
            criteriaLabel_->setText(
                QStringLiteral("Send notification when any error or alarm occurs"));
            break;
    }
    // An empty list counts neither 2 nor 3, so the next PrepareConditions rebuilds it whichever
    // kind is wanted.
    condition_->clear();
    condition_->setEnabled(false);
    value_->clear();
    value_->setEnabled(false);
}

// The number of entries tells which kind of list is shown: 2 for SET and CLEAR, 3 for the
// comparisons. SelectConditionOf, ConditionFromList, SelectionChanged and SaveEditedItem read the
// count in the same way, so another entry would have to be added in all of them. A list of the
// right kind is left as it is, with its selection and value.
void CNotifyDialog::PrepareConditions(const QString& type) {
    if (IsType(type, "bit")) {
        if (condition_->count() != 2) {
            condition_->clear();
            condition_->addItems({kSet, kClear});
            condition_->setCurrentIndex(0);
            value_->clear();
        }
        // SET or CLEAR says everything about a bit, so there is no number to type.
        value_->setEnabled(false);
        return;
    }
    if (condition_->count() != 3) {
        condition_->clear();
        condition_->addItems({kGreaterOrEqual, kEqual, kLessOrEqual});
        condition_->setCurrentIndex(0);
        value_->setText(QStringLiteral("1"));
    }
    value_->setEnabled(true);
}

// Puts a stored condition into the three-entry list. Text other than "<=" and "=", also an empty
// one, selects "greater than or equal to". A SET/CLEAR list is left alone, as its entry depends on
// the threshold and not on the condition.
void CNotifyDialog::SelectConditionOf(const QString& condition) {
    if (condition_->count() != 3) {
        return;
    }
    if (condition == QLatin1String("<=")) {
        condition_->setCurrentIndex(2);
    } else if (condition == QLatin1String("=")) {
        condition_->setCurrentIndex(1);
    } else {
        condition_->setCurrentIndex(0);
    }
}

// The reverse of SelectConditionOf: entry 0 gives ">=", entry 2 gives "<=", entry 1 gives "=". A
// SET/CLEAR list also gives "="; which of the two was chosen goes into the threshold.
QString CNotifyDialog::ConditionFromList() const {
    if (condition_->count() == 3) {
        if (condition_->currentIndex() == 0) {
            return QStringLiteral(">=");
        }
        if (condition_->currentIndex() == 2) {
            return QStringLiteral("<=");
        }
    }
    return QStringLiteral("=");
}

// With "any error" the label reads "Send notification when any error is", and the condition list
// below completes the sentence. A long measurement name is cut so that the text stays within
// kLabelLength.
void CNotifyDialog::SetCriteriaLabel(const QString& what) {
    QString text = kLabelTemplate;
    text.replace(QStringLiteral("%s"), what);
    criteriaLabel_->setText(text.left(kLabelLength));
}

// Takes the first ticked measurement in tree order, or the first one if none is ticked. With no
// measurement in the tree the selection stays where it is.
void CNotifyDialog::SelectFirstMeasurement() {
    const QList<QTreeWidgetItem*> leaves = MeasurementTreeItems();
    QTreeWidgetItem* chosen = nullptr;
    for (QTreeWidgetItem* leaf : leaves) {
        if (CNotifyEventTree::StateOf(leaf) == CNotifyEventTree::kChecked) {
            chosen = leaf;
            break;
        }
    }
    if (chosen == nullptr && !leaves.isEmpty()) {
        chosen = leaves.front();
    }
    if (chosen != nullptr) {
        Select(chosen);
    }
}

void CNotifyDialog::Select(QTreeWidgetItem* item) {
    if (tree_->currentItem() == item) {
        // The fields may show another choice's settings: show the item's own again.
        SelectionChanged(item);
    } else {
        // Raises currentItemChanged, which runs SelectionChanged, so both branches load the fields
        // once.
        tree_->setCurrentItem(item);
    }
}

void CNotifyDialog::SelectionChanged(QTreeWidgetItem* current) {
    // The fields still show the item that was edited, so it is saved before the code below
    // overwrites them. edited_ names that item; the tree's current item is already the new one.
    SaveEditedItem();
    popup_->setEnabled(true);
    // Under the other choices the tree only keeps its place; their fields stay as they are.
    if (!tree_->isEnabled()) {
        edited_ = nullptr;
        modified_ = false;
        pendingEmail_.clear();
        pendingPager_.clear();
        return;
    }
    if (IsLeaf(current)) {
        // An empty field is offered the last used address; an address stored for the item itself
        // then replaces it below.
        if (emailEdit_->text().isEmpty()) {
            emailEdit_->setText(settings_.LastEmail());
        }
        if (pagerEdit_->text().isEmpty()) {
            pagerEdit_->setText(settings_.LastPager());
        }
        if (IsConnection(current)) {
            if (!connection_.email.isEmpty()) {
                emailEdit_->setText(connection_.email);
            }
            if (!connection_.pager.isEmpty()) {
                pagerEdit_->setText(connection_.pager);
            }
            once_->setChecked(connection_.single);
            // A lost connection is shown in a popup in any case, so the box is ticked and locked
            // while this item is selected. The enabling at the top of this method unlocks it for
            // the next item.
            popup_->setChecked(true);
            popup_->setEnabled(false);
            email_->setChecked((connection_.channels & notify_channel::kEmail) != 0);
            pager_->setChecked((connection_.channels & notify_channel::kText) != 0);
            audible_->setChecked((connection_.channels & notify_channel::kAudio) != 0);
        } else if (const MeasurementItem* item = ItemOf(current)) {
            SetCriteriaLabel(item->measurement);
            // Must come before the event's values are loaded: it may rebuild the list and reset
            // the value, and the count it leaves decides below how the threshold is shown.
            PrepareConditions(item->type);
            for (QWidget* widget : std::initializer_list<QWidget*>{duration_, condition_, forLabel_,
                                                                   secondLabel_, criteriaLabel_}) {
                widget->setEnabled(true);
            }
            const auto found = WorkingEventOf(item->group, item->measurement);
            // An item without a working event keeps the channels and criteria last shown, and
            // ticking it saves those.
            if (found != working_.end()) {
                const CUserEvent& event = **found;
                const qint32 channels = event.Channels();
                duration_->setText(QString::number(event.Duration()));
                once_->setChecked(event.Single());
                popup_->setChecked((channels & notify_channel::kWindow) != 0);
                email_->setChecked((channels & notify_channel::kEmail) != 0);
                pager_->setChecked((channels & notify_channel::kText) != 0);
                audible_->setChecked((channels & notify_channel::kAudio) != 0);
                emailEdit_->setText(event.EmailRecipients());
                pagerEdit_->setText(event.PagerRecipients());
                if (condition_->count() == 3) {
                    SelectConditionOf(event.Condition());
                    value_->setText(event.ThresholdText());
                } else {
                    // For a bit the threshold "0" is CLEAR, the second entry; other texts select
                    // SET.
                    condition_->setCurrentIndex(event.ThresholdText() == QLatin1String("0") ? 1
                                                                                            : 0);
                }
            }
        }
    }
    // Groups, the connection item and an empty selection have no criteria of their own, so these
    // fields are switched off.
    if (current == nullptr || !IsMeasurement(current)) {
        SetCriteriaLabel(QStringLiteral("event"));
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 value_, duration_, condition_, forLabel_, secondLabel_, criteriaLabel_}) {
            widget->setEnabled(false);
        }
    }
    // What was just loaded is not an edit. SaveEditedItem can return early with typed addresses
    // still pending, so they are dropped here as well.
    edited_ = nullptr;
    modified_ = false;
    pendingEmail_.clear();
    pendingPager_.clear();
}

// Just remembers which item the change belongs to; the values stay in the fields until
// SaveEditedItem reads them.
void CNotifyDialog::FieldChanged() {
    QTreeWidgetItem* current = tree_->currentItem();
    // A change under the other choices belongs to the choice, never to an item of the tree.
    if (tree_->isEnabled() && IsLeaf(current)) {
        edited_ = current;
        modified_ = true;
    } else {
        edited_ = nullptr;
        modified_ = false;
    }
}

// Unticking deletes the working event at once. Ticking treats the item as edited and lets
// SaveEditedItem make the event from the fields and set the tick, so with no usable channel the
// box stays unticked. Groups and the connection item cannot be toggled.
void CNotifyDialog::BoxClicked(QTreeWidgetItem* item) {
    if (!IsMeasurement(item) || !tree_->isEnabled()) {
        return;
    }
    if (CNotifyEventTree::StateOf(item) == CNotifyEventTree::kChecked) {
        if (const MeasurementItem* measurement = ItemOf(item)) {
            const auto found = WorkingEventOf(measurement->group, measurement->measurement);
            if (found != working_.end()) {
                working_.erase(found);
            }
        }
        tree_->SetState(item, CNotifyEventTree::kUnchecked);
        // Drops an edit still open on this item, as saving it later would make the event again.
        edited_ = nullptr;
        modified_ = false;
        return;
    }
    edited_ = item;
    modified_ = true;
    SaveEditedItem();
}

// Turns the boxes into channel bits and corrects the boxes on the way: e-mail or text message
// without an address is unticked and does not count. Popup and e-mail ticked with an empty address
// gives just kWindow. The result is 0 when nothing usable is ticked, and callers treat that case
// differently.
qint32 CNotifyDialog::ChannelsFromBoxes() {
    qint32 channels = 0;
    if (email_->isChecked()) {
        if (emailEdit_->text().isEmpty()) {
            email_->setChecked(false);
        } else {
            channels |= notify_channel::kEmail;
        }
    }
    if (popup_->isChecked()) {
        channels |= notify_channel::kWindow;
    }
    if (pager_->isChecked()) {
        if (pagerEdit_->text().isEmpty()) {
            pager_->setChecked(false);
        } else {
            channels |= notify_channel::kText;
        }
    }
    if (audible_->isChecked()) {
        channels |= notify_channel::kAudio;
    }
    return channels;
}

// Writes the fields back to the item they were edited for: to connection_ for the connection item,
// otherwise by replacing the measurement's event in working_. Without an open edit it just stores
// the typed addresses. The follower's own events are not changed here.
void CNotifyDialog::SaveEditedItem() {
    // Comes before the check for an edited item, so addresses typed under the general choices are
    // remembered too.
    if (!pendingEmail_.isEmpty()) {
        settings_.SetLastEmail(pendingEmail_);
    }
    if (!pendingPager_.isEmpty()) {
        settings_.SetLastPager(pendingPager_);
    }
    if (edited_ == nullptr || !modified_) {
        return;
    }
    if (!IsLeaf(edited_)) {
        edited_ = nullptr;
        return;
    }
    // The edit is closed before the work starts, so the early returns below cannot leave the item
    // marked and have it saved a second time.
    QTreeWidgetItem* edited = std::exchange(edited_, nullptr);
    modified_ = false;
    pendingEmail_.clear();
    pendingPager_.clear();

    const qint32 channels = ChannelsFromBoxes();
    if (IsConnection(edited)) {
        connection_.email = emailEdit_->text();
        connection_.pager = pagerEdit_->text();
        connection_.channels = channels;
        connection_.single = once_->isChecked();
        return;
    }
    const MeasurementItem* item = ItemOf(edited);
    if (item == nullptr) {
        return;
    }
    const QString condition = ConditionFromList();
    // Empty text or 0 becomes one second, and the field is corrected to show what is stored.
    qint32 duration = WholeNumber(duration_->text());
    if (duration < 1) {
        duration = 1;
        duration_->setText(QStringLiteral("1"));
    }
    // 1 for SET; 0 for CLEAR and for a list of comparisons.
    const qint32 boolValue = condition_->count() == 2 && condition_->currentIndex() == 0 ? 1 : 0;
    const qint32 longValue = WholeNumber(value_->text());
    // The same text is read both ways: "2.5" gives 0 as a whole number and 2.5 as a double.
    const double doubleValue = value_->text().trimmed().toDouble();

    // old is the entry to replace in the dialog's copies, own the event the follower still holds.
    // own is looked up apart from working_, so an item that was unticked and ticked again still
    // finds it.
    const auto old = WorkingEventOf(item->group, item->measurement);
    const CUserEvent* own = InstrumentEventOf(item->group, item->measurement);

    std::unique_ptr<CUserEvent> made;
    // An event that tells nobody is not kept: with no channel, made stays null, the old event is
    // erased and the box is unticked.
    if (channels != 0) {
        // The threshold follows the item's type, whatever the event held before.
        std::unique_ptr<CUserEvent> fresh = monitoring::CreateUserEvent(
            follower_.EventContext(), channels, item->type, instrument_.Name(), item->group,
            item->measurement, item->result, condition, boolValue, longValue, doubleValue, duration,
            once_->isChecked(), emailEdit_->text(), pagerEdit_->text());
        if (fresh && own != nullptr) {
            // The instrument's own event keeps its evaluation state through the edit.
            made = std::make_unique<CUserEvent>(*own);
            made->SetCondition(condition);
            made->SetRecipients(emailEdit_->text(), pagerEdit_->text());
            made->SetDuration(duration);
            made->SetChannels(channels);
            made->SetSingle(once_->isChecked());
            made->SetThreshold(fresh->Threshold());
        } else {
            made = std::move(fresh);
        }
    }
    // Erased before the new event is added, as push_back may move the vector's storage and make
    // old invalid.
    if (old != working_.end()) {
        working_.erase(old);
    }
    // Noted before made is moved into the vector and becomes null.
    const bool checked = made != nullptr;
    if (made) {
        working_.push_back(std::move(made));
    }
    tree_->SetState(edited, checked ? CNotifyEventTree::kChecked : CNotifyEventTree::kUnchecked);
}

// Applies the dialog: first the open edit, then the mode and the settings, then the events. The
// settings have to be in place before the general choices generate their events from them, and the
// hold-off and digest are set on the working events before these move to the follower.
void CNotifyDialog::accept() {
    SaveEditedItem();
    const int choice = choices_->checkedId();
    instrument_.SetNotifyMode(choice);
    monitoring::CNotificationCriteria& criteria = follower_.Criteria();
    const qint32 holdOff = holdOff_->value();
    criteria.notifyHoldOff = holdOff;
    instrument_.SetConnLossHoldOff(holdOff);
    // -1 stands for no digest; 0 means a digest at the end of the run only.
    criteria.digestHours = digest_->isChecked() ? digestHours_->value() : -1;
    if (choice == notify_mode::kErrors || choice == notify_mode::kAlarms ||
        choice == notify_mode::kErrorsAndAlarms) {
        // A general choice replaces the specific events with the ones the follower generates for
        // it.
        working_.clear();
        qint32 channels = ChannelsFromBoxes();
        if (channels == 0) {
            // A choice that watches something tells someone: the popup window needs no address.
            channels = notify_channel::kWindow;
            popup_->setChecked(true);
        }
        qint32 duration = WholeNumber(duration_->text());
        // An empty or zero duration becomes one second, as for a single item.
        if (duration < 1) {
            duration = 1;
        }
        instrument_.SetNotifyTypes(channels);
        instrument_.SetNotifyEmailAddress(emailEdit_->text());
        instrument_.SetNotifyPagerAddress(pagerEdit_->text());
        criteria.notifySingle = once_->isChecked();
        // Only "any error" has a condition to compare with; the alarm choices store an empty one.
        criteria.notifyCondition = choice == notify_mode::kErrors ? ConditionFromList() : QString();
        criteria.notifyDuration = duration;
        criteria.notifyCountValue = WholeNumber(value_->text());
        // Takes no arguments, so the mode, channels, addresses and criteria must be stored before
        // this call.
        working_ = follower_.GeneratedEvents();
    } else if (choice == notify_mode::kNone) {
        // "None" means no notification from now on, also for the rest of a running test.
        working_.clear();
    }
    // Written under every choice, "None" included: connection loss has its own settings, apart
    // from the choice.
    instrument_.SetConnLossEmailAddress(connection_.email);
    instrument_.SetConnLossPagerAddress(connection_.pager);
    instrument_.SetConnLossTypes(connection_.channels);
    criteria.connLossSingle = connection_.single;
    for (auto& event : working_) {
        event->SetHoldOff(holdOff);
        event->SetDigestHours(criteria.digestHours);
    }
    BringEventsInLine();
    QDialog::accept();
}

void CNotifyDialog::reject() {
    // The instrument and the follower's criteria have not been touched, so dropping the copies is
    // enough. Addresses already stored as last used stay stored.
    working_.clear();
    QDialog::reject();
}

// Makes the follower's events equal to working_ in three passes: remove those without a
// counterpart, replace those with one, append the rest. With A and B in the follower and B and C
// in working_, A goes, B is replaced in its place and C is added at the end. Ownership moves to
// the follower, and working_ ends empty.
void CNotifyDialog::BringEventsInLine() {
    std::vector<std::unique_ptr<CUserEvent>>& events = follower_.Criteria().userEvents;
    // Events are registered with the results only while a run is open; otherwise just the list
    // changes.
    monitoring::AMeasurementResultsPort* results = instrument_.MrsRunOpen() ? results_ : nullptr;
    const auto matches = [](const CUserEvent& a, const CUserEvent& b) {
        // Exact comparison, unlike Same: an edited event of the instrument is a copy of it and
        // carries the same spelling.
        return a.Measurement() == b.Measurement() && a.Group() == b.Group();
    };
    const auto workingMatch = [&](const CUserEvent& event) {
        return std::find_if(working_.begin(), working_.end(),
                            [&](const auto& candidate) { return matches(*candidate, event); });
    };

    bool removed = true;
    while (removed) {
        removed = false;
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (workingMatch(**it) == working_.end()) {
                // Unregistered by its raw pointer first, because the erase below destroys the
                // event.
                if (results != nullptr) {
                    results->RemoveUserEvent(it->get());
                }
                // Erasing invalidates the iterator, so the search starts again from the front
                // until a pass removes nothing.
                events.erase(it);
                removed = true;
                break;
            }
        }
    }
    for (auto& event : events) {
        const auto found = workingMatch(*event);
        if (found == working_.end()) {
            continue;
        }
        std::unique_ptr<CUserEvent> replacement = std::move(*found);
        // Taken out of working_, so that what remains after this loop is new to the follower.
        working_.erase(found);
        // Registering the replacement resets and unregisters the old one before it goes.
        if (results != nullptr) {
            results->AddUserEvent(replacement.get());
        }
        event = std::move(replacement);
    }
    for (auto& event : working_) {
        if (results != nullptr) {
            // The pointer stays valid through the move below: ownership changes, the event itself
            // stays where it is in memory.
            results->AddUserEvent(event.get());
        }
        events.push_back(std::move(event));
    }
    // What is left are null pointers whose events have moved to the follower.
    working_.clear();
}

// Null for groups, the connection item and an index outside items_. The pointer leads into the
// dialog's own copy and holds as long as the dialog.
const MeasurementItem* CNotifyDialog::ItemOf(const QTreeWidgetItem* item) const {
    if (!IsMeasurement(item)) {
        return nullptr;
    }
    const int index = item->data(0, CNotifyEventTree::kIndexRole).toInt();
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return nullptr;
    }
    return &items_[static_cast<size_t>(index)];
}

// True for the rows that have settings of their own, the measurements and the connection item. A
// group is excluded by its kind even when it has no children.
bool CNotifyDialog::IsLeaf(const QTreeWidgetItem* item) {
    return item != nullptr && item->childCount() == 0 &&
           item->data(0, CNotifyEventTree::kKindRole).toInt() != CNotifyEventTree::kGroup;
}

bool CNotifyDialog::IsConnection(const QTreeWidgetItem* item) {
    return item != nullptr &&
           item->data(0, CNotifyEventTree::kKindRole).toInt() == CNotifyEventTree::kConnection;
}

bool CNotifyDialog::IsMeasurement(const QTreeWidgetItem* item) {
    return item != nullptr &&
           item->data(0, CNotifyEventTree::kKindRole).toInt() == CNotifyEventTree::kMeasurement;
}

// Two levels are enough, as BuildTree makes no deeper ones. The result keeps the tree order, on
// which SelectFirstMeasurement relies, and leaves out the connection item.
QList<QTreeWidgetItem*> CNotifyDialog::MeasurementTreeItems() const {
    QList<QTreeWidgetItem*> leaves;
    for (int top = 0; top < tree_->topLevelItemCount(); ++top) {
        QTreeWidgetItem* group = tree_->topLevelItem(top);
        for (int child = 0; child < group->childCount(); ++child) {
            if (IsMeasurement(group->child(child))) {
                leaves.append(group->child(child));
            }
        }
    }
    return leaves;
}

// Finds the row of a stored event by its names, without regard to case; null when the event's
// measurement is not among the items.
QTreeWidgetItem* CNotifyDialog::ItemFor(const QString& group, const QString& measurement) const {
    for (QTreeWidgetItem* leaf : MeasurementTreeItems()) {
        const MeasurementItem* item = ItemOf(leaf);
        if (item != nullptr && Same(item->group, group) && Same(item->measurement, measurement)) {
            return leaf;
        }
    }
    return nullptr;
}

// Gives end() when the item has no working event. The iterator holds only until working_ is next
// changed.
std::vector<std::unique_ptr<CUserEvent>>::iterator CNotifyDialog::WorkingEventOf(
    const QString& group, const QString& measurement) {
    return std::find_if(working_.begin(), working_.end(), [&](const auto& event) {
        return Same(event->Group(), group) && Same(event->Measurement(), measurement);
    });
}

// Looks in the follower's own list, not in the dialog's copies. The event stays the follower's,
// and BringEventsInLine may destroy it.
const CUserEvent* CNotifyDialog::InstrumentEventOf(const QString& group,
                                                   const QString& measurement) const {
    for (const auto& event : follower_.Criteria().userEvents) {
        if (Same(event->Group(), group) && Same(event->Measurement(), measurement)) {
            return event.get();
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- command

QCoro::Task<> RunNotifications(CApplicationCore& core, CMonitoringWiring* monitoring,
                               session::CInstrument* instrument, QWidget* parent) {
    // Without monitoring, or without a follower for this instrument, there is nothing to set up
    // and the command ends silently.
    monitoring::CMeasurementFollower* follower =
        monitoring != nullptr ? monitoring->FollowerOf(instrument) : nullptr;
    if (follower == nullptr) {
        co_return;
    }
    // So that the tree shows the items of the instrument's current session.
    if (!instrument->MrsRunOpen()) {
        co_await follower->LoadMeasurementDefinitions();
        // The follower goes with its instrument, which may have been removed meanwhile.
        follower = monitoring->FollowerOf(instrument);
        if (follower == nullptr) {
            co_return;
        }
    }
    // The dialog holds references to the instrument and the follower, so both must last until
    // exec() returns.
    CNotifyDialog dialog(*instrument, *follower, core.Settings(), monitoring->Manager(), parent);
    if (dialog.exec() != QDialog::Accepted) {
        co_return;
    }
    // Text messages go out by e-mail too, so both channels need a working mail account. The
    // channels are read after OK, when the instrument already has the new settings, and
    // verification is skipped if it was done before.
    const qint32 needsMail = notify_channel::kEmail | notify_channel::kText;
    if ((ChannelsShown(*instrument) & needsMail) != 0 &&
        !monitoring::CMailSender::EmailVerified()) {
        RunVerifyEmail(core, monitoring, parent, parent);
    }
}

}  // namespace shell
