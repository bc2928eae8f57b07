/*
 * Lets the operator edit the application's options and stores them on OK. The constructor fills
 * the fields from the settings and its arguments, and two text-change handlers then keep the OK
 * button and the time-out note in step with the typing. accept collects the fields in a local
 * AppOptions and writes to the store only after the checks have passed, so a refused entry leaves
 * both the store and Options() as they were. The user name and the upgrade site are handed out
 * through Options() and not written here.
 */
#include "shell/dialogs/app_options_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_settings.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "shell/widgets/digits_edit.h"

using app::CAppSettings;

namespace shell {

CAppOptionsDlg::CAppOptionsDlg(const QString& userName, std::uint16_t databaseWarn, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(QStringLiteral("Options"));
    reconnect_ =
        new QCheckBox(QStringLiteral("&Attempt reconnection after connection loss for"), this);
    reconnect_->setObjectName(QStringLiteral("reconnect"));
    minutes_ = DigitsEdit(this, QStringLiteral("minutes"), 4);
    timeout_ = DigitsEdit(this, QStringLiteral("timeout"), 4);
    userName_ = new QLineEdit(this);
    userName_->setObjectName(QStringLiteral("userName"));
    userName_->setMaxLength(32);
    upgradeSite_ = new QLineEdit(this);
    upgradeSite_->setObjectName(QStringLiteral("upgradeSite"));
    upgradeSite_->setMaxLength(512);
    warn_ = DigitsEdit(this, QStringLiteral("warn"), 4);

    auto* grid = new QGridLayout(this);
    grid->addWidget(reconnect_, 0, 0);
    grid->addWidget(minutes_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("minutes"), this), 0, 2);
    auto* timeoutLabel = new QLabel(QStringLiteral("&Network timeout:"), this);
    timeoutLabel->setBuddy(timeout_);
    grid->addWidget(timeoutLabel, 1, 0);
    grid->addWidget(timeout_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("seconds"), this), 1, 2);
    // A time-out below the shortest one the links use is taken as that one; the operator sees
    // the value that will be used before pressing OK.
    timeoutNote_ = new QLabel(this);
    timeoutNote_->setObjectName(QStringLiteral("timeoutNote"));
    timeoutNote_->setWordWrap(true);
    // The row number, not the order of the calls, places the note: row 6 puts it below the fields
    // added later and just above the buttons.
    grid->addWidget(timeoutNote_, 6, 0, 1, 3);
    auto* userLabel = new QLabel(QStringLiteral("&User name:"), this);
    userLabel->setBuddy(userName_);
    grid->addWidget(userLabel, 2, 0);
    grid->addWidget(userName_, 2, 1, 1, 2);
    auto* siteLabel = new QLabel(QStringLiteral("U&pgrade site:"), this);
    siteLabel->setBuddy(upgradeSite_);
    grid->addWidget(siteLabel, 3, 0);
    grid->addWidget(upgradeSite_, 3, 1, 1, 2);
    auto* warnLabel =
        new QLabel(QStringLiteral("&Prompt to clean up results database when size reaches"), this);
    warnLabel->setBuddy(warn_);
    grid->addWidget(warnLabel, 4, 0);
    grid->addWidget(warn_, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("MB"), this), 4, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    grid->addWidget(buttons, 7, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAppOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAppOptionsDlg::reject);

    const platform::SettingsStore store;
    reconnect_->setChecked(CAppSettings::ReconnectEnabled());
    minutes_->setText(CAppSettings::ReconnectMinutesText().left(4));
    timeout_->setText(QString::number(store.Number(platform::setting::kSocketTimeout)));
    userName_->setText(userName.left(32));
    upgradeSite_->setText(store.Text(platform::setting::kUpgradeSite));
    warn_->setText(QString::number(databaseWarn));
    // Connected after the fields are filled, so the two direct calls below are needed to set the
    // first state of the OK button and of the note.
    connect(userName_, &QLineEdit::textChanged, this, &CAppOptionsDlg::UserNameChanged);
    connect(timeout_, &QLineEdit::textChanged, this, &CAppOptionsDlg::TimeoutChanged);
    UserNameChanged();
    TimeoutChanged();
}

QString CAppOptionsDlg::TimeoutNote(const QString& typed) {
    bool ok = false;
    const int seconds = typed.toInt(&ok);
    // Leaves just the values that accept takes but raises, 20 to 29. For 25 the note names 25 and
    // 30; 30 is stored as typed, and 19 is refused by ReadWholeNumber.
    if (!ok || seconds < kMinTimeout || seconds >= kStoredMinTimeout) {
        return {};
    }
    return QStringLiteral(
               "A network timeout of %1 seconds is stored as %2 seconds, the shortest "
               "the instruments' links use.")
        .arg(seconds)
        .arg(kStoredMinTimeout);
}

void CAppOptionsDlg::TimeoutChanged() {
    const QString note = TimeoutNote(timeout_->text());
    timeoutNote_->setText(note);
    // A hidden label takes no room in the grid, so the dialog shows no gap while there is nothing
    // to say.
    timeoutNote_->setVisible(!note.isEmpty());
}

void CAppOptionsDlg::UserNameChanged() {
    ok_->setEnabled(userName_->text().size() >= 2);
}

// Both limits are allowed values, and text that is no integer, such as an empty field, is refused
// like a number out of range. On failure *value is left alone and the field gets the focus with
// its text selected, so the next typing replaces it; the caller must then stop.
bool CAppOptionsDlg::ReadWholeNumber(QLineEdit* edit, int low, int high, int* value) {
    bool ok = false;
    const int number = edit->text().toInt(&ok);
    if (!ok || number < low || number > high) {
        platform::Ui().MessageBox(
            QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high),
            QStringLiteral("Linescope"), platform::MessageIcon::Warning,
            platform::MessageButtons::Ok);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    *value = number;
    return true;
}

// The checks run one after the other and the first failure returns, so the operator sees one
// message at a time. The reconnection minutes stay text all the way from the field to the store.
void CAppOptionsDlg::accept() {
    AppOptions options;
    options.reconnect = reconnect_->isChecked();
    options.reconnectMinutes = minutes_->text();
    if (!ReadWholeNumber(timeout_, kMinTimeout, kMaxTimeout, &options.networkTimeout)) {
        return;
    }
    // The field's maximum length of 32 already holds the text to this, so no message is given
    // here.
    if (userName_->text().size() > 32) {
        return;
    }
    options.userName = userName_->text();
    options.upgradeSite = upgradeSite_->text();
    if (!ReadWholeNumber(warn_, kMinWarn, kMaxWarn, &options.databaseWarn)) {
        return;
    }
    // From here on nothing returns early, so the four values are written together or not at all.
    platform::SettingsStore store;
    store.WriteText(QString::fromLatin1(platform::setting::kReconnectLan.name),
                    options.reconnect ? QStringLiteral("Y") : QStringLiteral("N"));
    store.WriteText(QString::fromLatin1(platform::setting::kReconLanTime.name),
                    options.reconnectMinutes);
    // The raised value goes to the store only: typing 25 stores 30, while networkTimeout in
    // Options() stays 25. The upper limits, 1800 here and 1000 for the database size, fit 16 bits,
    // so the casts lose nothing.
    store.WriteNumber(QString::fromLatin1(platform::setting::kSocketTimeout.name),
                      static_cast<std::uint16_t>(qMax(options.networkTimeout, kStoredMinTimeout)));
    store.WriteNumber(QString::fromLatin1(platform::setting::kDatabaseWarn.name),
                      static_cast<std::uint16_t>(options.databaseWarn));
    // Set before the base class closes the dialog, so whoever reacts to the closing already reads
    // the new values.
    options_ = options;
    QDialog::accept();
}

}  // namespace shell
