#pragma once

// The "Notifications" dialog: one instrument's notification criteria. The operator picks what is
// watched (nothing, any error, any alarm, both, or specific measurements from the tree of the
// instrument's measurement items), the condition and how long it must hold, and the channels and
// recipients. The instrument's own events are never edited in place: the dialog works on copies
// and hands them over on OK, registering them at once while a test run is open.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "monitoring/measurement_item.h"
#include "monitoring/user_event.h"

namespace app {
class CAppSettings;
class CApplicationCore;
class CMonitoringWiring;
}  // namespace app

namespace session {
class CInstrument;
}

namespace monitoring {
class CMeasurementFollower;
class AMeasurementResultsPort;
}  // namespace monitoring

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace shell {

// "&Notifications..." once the instrument is connected and fully compatible: the dialog, and the
// e-mail verification after OK when the chosen channels need it.
QCoro::Task<> RunNotifications(app::CApplicationCore& core, app::CMonitoringWiring* monitoring,
                               session::CInstrument* instrument, QWidget* parent);

// The event tree: items show a state picture (none, an unchecked or a checked box); a click on
// the box of a measurement item, or the space bar on one, asks for it to be toggled.
class CNotifyEventTree : public QTreeWidget {
    Q_OBJECT

public:
    enum State { kNoBox = 0, kUnchecked = 1, kChecked = 2 };
    enum Kind { kGroup = 0, kConnection = 1, kMeasurement = 2 };
    static constexpr int kStateRole = Qt::UserRole + 1;
    static constexpr int kKindRole = Qt::UserRole + 2;
    // The item's index in the instrument's measurement items.
    static constexpr int kIndexRole = Qt::UserRole + 3;

    explicit CNotifyEventTree(QWidget* parent);

    static int StateOf(const QTreeWidgetItem* item);
    void SetState(QTreeWidgetItem* item, int state);
    // Where the item's box is drawn, in viewport coordinates (empty without a box).
    QRect BoxRect(const QTreeWidgetItem* item) const;

signals:
    void BoxClicked(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QIcon unchecked_;
    QIcon checked_;
};

class CNotifyDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kLabelLength = 64;
    static constexpr int kValueLength = 16;
    static constexpr int kDurationLength = 9;
    static constexpr int kEmailLength = 256;
    static constexpr int kPagerLength = 64;
    static constexpr int kMaxHoldOff = 3600;
    static constexpr int kMaxDigestHours = 168;

    // results: where the events of an open test run are registered (may be null).
    CNotifyDialog(session::CInstrument& instrument, monitoring::CMeasurementFollower& follower,
                  app::CAppSettings& settings, monitoring::AMeasurementResultsPort* results,
                  QWidget* parent = nullptr);
    ~CNotifyDialog() override;

    // The working list, for the tests.
    const std::vector<std::unique_ptr<monitoring::CUserEvent>>& WorkingEvents() const {
        return working_;
    }
    CNotifyEventTree* Tree() const { return tree_; }

    void accept() override;
    void reject() override;

private:
    struct ConnectionSettings {
        QString email;
        QString pager;
        qint32 channels = monitoring::notify_channel::kWindow;
        bool single = false;
    };

    void BuildTree();
    void Initialise();
    void ApplyChoice(int choice);
    void ChoiceClicked(int choice);
    void PrepareConditions(const QString& type);
    void SelectConditionOf(const QString& condition);
    QString ConditionFromList() const;
    void SetCriteriaLabel(const QString& what);
    void SelectFirstMeasurement();
    // Selects the item; one already selected is shown again.
    void Select(QTreeWidgetItem* item);
    void SelectionChanged(QTreeWidgetItem* current);
    void FieldChanged();
    void BoxClicked(QTreeWidgetItem* item);
    // Channels from the boxes; a checked e-mail or pager box without an address is cleared.
    qint32 ChannelsFromBoxes();
    void SaveEditedItem();
    void BringEventsInLine();

    const monitoring::MeasurementItem* ItemOf(const QTreeWidgetItem* item) const;
    static bool IsLeaf(const QTreeWidgetItem* item);
    static bool IsConnection(const QTreeWidgetItem* item);
    static bool IsMeasurement(const QTreeWidgetItem* item);
    QTreeWidgetItem* ItemFor(const QString& group, const QString& measurement) const;
    QList<QTreeWidgetItem*> MeasurementTreeItems() const;
    // The working event of a measurement (letter case ignored, as the tree matches them).
    std::vector<std::unique_ptr<monitoring::CUserEvent>>::iterator WorkingEventOf(
        const QString& group, const QString& measurement);
    const monitoring::CUserEvent* InstrumentEventOf(const QString& group,
                                                    const QString& measurement) const;

    session::CInstrument& instrument_;
    monitoring::CMeasurementFollower& follower_;
    app::CAppSettings& settings_;
    monitoring::AMeasurementResultsPort* results_;
    const std::vector<monitoring::MeasurementItem> items_;

    std::vector<std::unique_ptr<monitoring::CUserEvent>> working_;
    // The connection event's settings as edited; they reach the instrument only on OK.
    ConnectionSettings connection_;
    QTreeWidgetItem* edited_ = nullptr;
    bool modified_ = false;
    QString pendingEmail_;
    QString pendingPager_;
    QString labelTemplate_;
    int choice_ = -1;

    QButtonGroup* choices_;
    QRadioButton* none_;
    QRadioButton* anyError_;
    QRadioButton* anyAlarm_;
    QRadioButton* anyErrorOrAlarm_;
    QRadioButton* specific_;
    CNotifyEventTree* tree_;
    QLabel* criteriaLabel_;
    QComboBox* condition_;
    QLineEdit* value_;
    QLabel* forLabel_;
    QLineEdit* duration_;
    QLabel* secondLabel_;
    QCheckBox* popup_;
    QCheckBox* email_;
    QLineEdit* emailEdit_;
    QCheckBox* pager_;
    QLineEdit* pagerEdit_;
    QCheckBox* audible_;
    QCheckBox* once_;
    QSpinBox* holdOff_;
    QCheckBox* digest_;
    QSpinBox* digestHours_;
    QPushButton* ok_;
};

}  // namespace shell
