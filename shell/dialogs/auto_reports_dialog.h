#pragma once

// "Monitor Reports": when reports are made, which instruments they cover and where they go.

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "results/report_settings.h"

namespace app {
class CApplicationCore;
class CMonitoringWiring;
}  // namespace app

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace shell {

class CAutoReports : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxRecipients = 128;

    // instruments: the names of the instrument list in its order; lastEmail and lastPager fill
    // their boxes when the settings hold no recipients.
    CAutoReports(const QStringList& instruments, const results::CReportSettings& settings,
                 const QString& lastEmail, const QString& lastPager, QWidget* parent = nullptr);

    // The settings as OK left them; the ones given at opening until then.
    const results::CReportSettings& Settings() const { return settings_; }

    // Takes the settings from the controls; a periodic choice without a period of at least one
    // minute is refused with a message and the dialog stays open.
    void accept() override;

private:
    QRadioButton* every_;
    QRadioButton* endOnly_;
    QRadioButton* none_;
    QLineEdit* minutes_;
    QListWidget* instruments_;
    QCheckBox* window_;
    QCheckBox* email_;
    QLineEdit* emailRecipients_;
    QCheckBox* pager_;
    QLineEdit* pagerRecipients_;
    results::CReportSettings settings_;
};

// "&Monitor Reports...": the dialog, the e-mail verification when reports go by e-mail and
// sending is not verified, then the settings applied; false when cancelled or there is nothing
// to set. view: told when a test mail was handed on.
bool RunMonitorReports(app::CApplicationCore& core, app::CMonitoringWiring* monitoring,
                       QObject* view, QWidget* parent);

}  // namespace shell
