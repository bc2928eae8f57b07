/*
 * Asks when automatic reports are made, which instruments they cover and where they go, and puts
 * the answer into effect. The constructor shows the settings it is given; accept builds new ones
 * from the widgets, works out outputs and mode, and replaces settings_ only when the result can be
 * used. RunMonitorReports ties this to the application: it lists the instruments, runs the dialog,
 * hands the accepted settings to the monitoring, has e-mail verified where needed and applies the
 * settings last.
 */
#include "shell/dialogs/auto_reports_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "monitoring/mail_sender.h"
#include "platform/ui_services.h"
#include "results/report_request.h"
#include "session/instrument.h"
#include "shell/dialogs/email_test_dlg.h"
#include "shell/widgets/digits_edit.h"

using app::CApplicationCore;
using app::CAppSettings;
using app::CInstrumentCollection;
using app::CMonitoringWiring;

namespace shell {

namespace {

// The dialog's size in dialog units, which follow the font: a quarter of the average character
// width across, an eighth of the line height down.
QSize DialogUnits(const QWidget* widget, int across, int down) {
    // Multiplying before dividing keeps the rounding small: 316 units at an average character
    // width of 7 give 2212 / 4 = 553 pixels, and 245 units at a line height of 16 give 490.
    const QFontMetrics metrics = widget->fontMetrics();
    return {across * metrics.averageCharWidth() / 4, down * metrics.height() / 8};
}

// The maximum length also cuts text set by the program, so a longer stored list is shown shortened
// and goes back shortened on OK.
QLineEdit* RecipientsEdit(QWidget* parent, const QString& objectName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setMaxLength(CAutoReports::kMaxRecipients);
    return edit;
}

}  // namespace

// Works on its own copy of the settings, so Cancel leaves the caller's object as it was. The
// widgets are built first and filled at the end, where the stored values are turned into check
// marks and texts.
CAutoReports::CAutoReports(const QStringList& instruments, const results::CReportSettings& settings,
                           const QString& lastEmail, const QString& lastPager, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("MonitorReportsDialog"));
    setWindowTitle(QStringLiteral("Monitor Reports"));

    auto* generation = new QGroupBox(QStringLiteral("Report Generation"), this);
    generation->setObjectName(QStringLiteral("generationGroup"));
    every_ = new QRadioButton(QStringLiteral("&Every"), generation);
    every_->setObjectName(QStringLiteral("everyRadio"));
    minutes_ = DigitsEdit(generation, QStringLiteral("minutesEdit"));
    // Seven digits wide in the field's own font, so the limit follows the font size.
    minutes_->setMaximumWidth(minutes_->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    endOnly_ = new QRadioButton(QStringLiteral("&Only at end of test"), generation);
    endOnly_->setObjectName(QStringLiteral("endRadio"));
    none_ = new QRadioButton(QStringLiteral("&None"), generation);
    none_->setObjectName(QStringLiteral("noneRadio"));
    // The button ids are the mode values themselves, which lets the stored mode find its radio
    // button at the end of the constructor. A further mode needs a button added here under its own
    // value, and a branch in accept.
    auto* modes = new QButtonGroup(this);
    modes->addButton(every_, results::CReportSettings::kPeriodic);
    modes->addButton(endOnly_, results::CReportSettings::kEndOnly);
    modes->addButton(none_, results::CReportSettings::kNoReport);
    auto* generationGrid = new QGridLayout(generation);
    generationGrid->addWidget(every_, 0, 0);
    generationGrid->addWidget(minutes_, 0, 1);
    generationGrid->addWidget(new QLabel(QStringLiteral("minutes"), generation), 0, 2);
    generationGrid->addWidget(endOnly_, 1, 0, 1, 3);
    generationGrid->addWidget(none_, 2, 0, 1, 3);
    generationGrid->setColumnStretch(3, 1);
    generationGrid->setRowStretch(3, 1);

    auto* include = new QGroupBox(QStringLiteral("Instruments to include"), this);
    include->setObjectName(QStringLiteral("instrumentsGroup"));
    instruments_ = new QListWidget(include);
    instruments_->setObjectName(QStringLiteral("instrumentList"));
    auto* includeLayout = new QVBoxLayout(include);
    includeLayout->addWidget(instruments_);
    // A fleet of a hundred is not ticked one by one.
    auto* selectAll = new QPushButton(QStringLiteral("Select &All"), include);
    selectAll->setObjectName(QStringLiteral("selectAllInstruments"));
    // Push buttons in a dialog are auto-default, so with the focus here Enter would press this
    // button instead of OK.
    selectAll->setAutoDefault(false);
    auto* clearAll = new QPushButton(QStringLiteral("C&lear All"), include);
    clearAll->setObjectName(QStringLiteral("clearAllInstruments"));
    clearAll->setAutoDefault(false);
    auto* selectRow = new QHBoxLayout;
    selectRow->addWidget(selectAll);
    selectRow->addWidget(clearAll);
    selectRow->addStretch(1);
    includeLayout->addLayout(selectRow);
    // The connections keep copies of this lambda, so it goes on working after the constructor has
    // returned. It walks the list at the time of the click and so covers the rows that are added
    // further down.
    const auto checkAll = [this](Qt::CheckState state) {
        for (int row = 0; row < instruments_->count(); ++row) {
            instruments_->item(row)->setCheckState(state);
        }
    };
    connect(selectAll, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Checked); });
    connect(clearAll, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Unchecked); });

    auto* display = new QGroupBox(QStringLiteral("Display and distribution"), this);
    display->setObjectName(QStringLiteral("displayGroup"));
    window_ = new QCheckBox(QStringLiteral("&Window"), display);
    window_->setObjectName(QStringLiteral("windowCheck"));
    email_ = new QCheckBox(QStringLiteral("&Detailed e-mail"), display);
    email_->setObjectName(QStringLiteral("emailCheck"));
    emailRecipients_ = RecipientsEdit(display, QStringLiteral("emailEdit"));
    pager_ = new QCheckBox(QStringLiteral("&Text message/pager via e-mail"), display);
    pager_->setObjectName(QStringLiteral("pagerCheck"));
    pagerRecipients_ = RecipientsEdit(display, QStringLiteral("pagerEdit"));
    auto* displayGrid = new QGridLayout(display);
    displayGrid->addWidget(window_, 0, 0);
    displayGrid->addWidget(email_, 1, 0);
    displayGrid->addWidget(emailRecipients_, 1, 1);
    displayGrid->addWidget(pager_, 2, 0);
    displayGrid->addWidget(pagerRecipients_, 2, 1);
    displayGrid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAutoReports::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAutoReports::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(generation, 0, 0);
    grid->addWidget(include, 0, 1);
    grid->addWidget(display, 1, 0, 1, 2);
    grid->addWidget(buttons, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    // Comes after the groups are in the grid, because sizeHint() is worked out from the layout. In
    // each direction the larger of the two sizes is taken, so a small font cannot squeeze the
    // contents.
    resize(DialogUnits(this, 316, 245).expandedTo(sizeHint()));

    // Entries whose name is exactly one of the stored names are checked.
    QStringList included;
    // Blanks around a name are dropped, so "A, B" checks both A and B. An empty setting splits
    // into one empty piece, which is left out.
    for (const QString& part : settings_.instruments.split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty()) {
            included << part.trimmed();
        }
    }
    for (const QString& name : instruments) {
        auto* item = new QListWidgetItem(name, instruments_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The box appears only once a state has been set, so Unchecked is set too. A stored name
        // that is not among the instruments gets no row and therefore drops out of the settings at
        // the next OK.
        item->setCheckState(included.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
    window_->setChecked((settings_.outputs & results::report_output::kWindow) != 0);
    email_->setChecked((settings_.outputs & results::report_output::kEmail) != 0);
    pager_->setChecked((settings_.outputs & results::report_output::kPager) != 0);
    // The last used recipients are just a proposal for an empty setting; the check box still
    // follows the stored outputs, so filling in the text does not switch the output on.
    pagerRecipients_->setText(settings_.pagerRecipients.isEmpty() ? lastPager
                                                                  : settings_.pagerRecipients);
    emailRecipients_->setText(settings_.emailRecipients.isEmpty() ? lastEmail
                                                                  : settings_.emailRecipients);
    minutes_->setText(settings_.period);
    // button() gives null for an id that no button has, so an unknown stored mode is shown as None
    // and one of the three is checked in either case.
    if (QAbstractButton* mode = modes->button(settings_.mode)) {
        mode->setChecked(true);
    } else {
        none_->setChecked(true);
    }
}

// Starts from settings_ so that members the dialog does not edit keep their values, and works on a
// local copy so that the early return below changes nothing.
void CAutoReports::accept() {
    results::CReportSettings settings = settings_;
    QStringList checked;
    for (int row = 0; row < instruments_->count(); ++row) {
        if (instruments_->item(row)->checkState() == Qt::Checked) {
            checked << instruments_->item(row)->text();
        }
    }
    // Joined with the comma that the constructor splits at, in the order of the rows.
    settings.instruments = checked.join(QLatin1Char(','));
    settings.pagerRecipients = pagerRecipients_->text();
    settings.emailRecipients = emailRecipients_->text();
    settings.period = minutes_->text();
    settings.outputs = 0;
    if (window_->isChecked()) {
        settings.outputs |= results::report_output::kWindow;
    }
    // An output needs somewhere to go: a checked box with no recipients counts as unchecked,
    // without a message.
    if (email_->isChecked() && !settings.emailRecipients.isEmpty()) {
        settings.outputs |= results::report_output::kEmail;
    }
    if (pager_->isChecked() && !settings.pagerRecipients.isEmpty()) {
        settings.outputs |= results::report_output::kPager;
    }
    // Without an output a report would reach nobody, so the mode becomes kNoReport whichever radio
    // button is set. With "Every" 10 minutes and only the e-mail box checked but no recipients,
    // outputs is 0 and the dialog closes with reports off. This has to follow the three output
    // checks above.
    if (none_->isChecked() || settings.outputs == 0) {
        settings.mode = results::CReportSettings::kNoReport;
    } else if (endOnly_->isChecked()) {
        settings.mode = results::CReportSettings::kEndOnly;
    } else {
        settings.mode = results::CReportSettings::kPeriodic;
    }
    // A period of 0 (or none) would find the period elapsed at every check of the generator.
    if (settings.mode == results::CReportSettings::kPeriodic && settings.PeriodMinutes() < 1) {
        // Tested once the mode is settled, so an empty period holds up OK for periodic reports but
        // not for the other two modes. The dialog stays open with the text selected for retyping.
        platform::Ui().MessageBox(
            QStringLiteral("Please enter the number of minutes between reports (at least 1)."),
            QStringLiteral("Linescope"), platform::MessageIcon::Warning,
            platform::MessageButtons::Ok);
        minutes_->setFocus();
        minutes_->selectAll();
        return;
    }
    settings_ = settings;
    QDialog::accept();
}

// Gives true once new settings have been applied. False means that there is no monitoring or that
// the dialog was cancelled, and the report settings are then unchanged.
bool RunMonitorReports(CApplicationCore& core, CMonitoringWiring* monitoring, QObject* view,
                       QWidget* parent) {
    if (monitoring == nullptr) {
        return false;
    }
    QStringList names;
    CInstrumentCollection& instruments = core.Instruments();
    for (int index = 0; index < instruments.InstrumentCount(); ++index) {
        // The name is what links a row to the stored settings, so an instrument that is renamed
        // comes up unchecked until it is selected again.
        names << instruments.InstrumentAt(index)->Name();
    }
    const CAppSettings& appSettings = core.Settings();
    CAutoReports dialog(names, monitoring->ReportSettings(), appSettings.LastEmail(),
                        appSettings.LastPager(), parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Must come before ApplyReportSettings, which takes no arguments and so depends on the
    // settings being in place.
    monitoring->ReportSettings() = dialog.Settings();
    // Only the detailed e-mail output leads to the verification; text message or pager output
    // alone does not. Whatever comes of it, the settings are applied afterwards.
    if ((dialog.Settings().outputs & results::report_output::kEmail) != 0 &&
        !monitoring::CMailSender::EmailVerified()) {
        RunVerifyEmail(core, monitoring, view, parent);
    }
    monitoring->ApplyReportSettings();
    return true;
}

}  // namespace shell
