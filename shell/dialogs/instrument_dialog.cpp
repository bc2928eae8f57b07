/*
 * Edits how an instrument is reached, by IP address or host name, along with its name and
 * location, for a new instrument or an existing one. The constructor fills the fields and
 * remembers the original values; the radio buttons and edits then switch the address fields and
 * the OK button. accept makes the final checks against the other instruments and compares with
 * those originals, so that unchanged values are not refused. The results are stored only after
 * every check has passed, so a refused OK leaves them as they were and the dialog open.
 */
#include "shell/dialogs/instrument_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/instrument_collection.h"
#include "platform/ui_services.h"
#include "session/instrument.h"

using app::CInstrumentCollection;

using session::CInstrument;

namespace shell {

namespace {

// Blanks, tabs and line feeds from both ends.
QString TrimBlanks(const QString& text) {
    // For "\t Lab 1 \n" first stops at 2 and last at 7, giving the five characters "Lab 1". On
    // all-blank text first runs up to last and the result is empty. Other white space, such as a
    // carriage return, is kept.
    qsizetype first = 0;
    qsizetype last = text.size();
    auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    };
    while (first < last && blank(text.at(first))) {
        ++first;
    }
    while (last > first && blank(text.at(last - 1))) {
        --last;
    }
    return text.mid(first, last - first);
}

// Only shows the message; the caller must return afterwards to keep the dialog open.
void Refuse(const QString& text) {
    platform::Ui().MessageBox(text, QStringLiteral("Linescope"), platform::MessageIcon::Warning,
                              platform::MessageButtons::Ok);
}

}  // namespace

CInstrumentDialog::CInstrumentDialog(Mode mode, const CInstrumentCollection& instruments,
                                     const CInstrument* instrument, QWidget* parent)
    : QDialog(parent), mode_(mode), instruments_(instruments), instrument_(instrument) {
    setObjectName(QStringLiteral("InstrumentDialog"));
    setWindowTitle(mode == Mode::New ? QStringLiteral("New Instrument")
                                     : QStringLiteral("Instrument Properties"));
    ipRadio_ = new QRadioButton(QStringLiteral("&IP Address"), this);
    ipRadio_->setObjectName(QStringLiteral("ipRadio"));
    hostRadio_ = new QRadioButton(QStringLiteral("&Hostname"), this);
    hostRadio_->setObjectName(QStringLiteral("hostRadio"));
    ipEdit_ = new CIpAddressEdit(this);
    ipEdit_->setObjectName(QStringLiteral("ipEdit"));
    hostEdit_ = new QLineEdit(this);
    hostEdit_->setObjectName(QStringLiteral("hostEdit"));
    hostEdit_->setMaxLength(128);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    nameEdit_->setMaxLength(48);
    locationEdit_ = new QLineEdit(this);
    locationEdit_->setObjectName(QStringLiteral("locationEdit"));
    locationEdit_->setMaxLength(32);
    serialEdit_ = new QLineEdit(this);
    serialEdit_->setObjectName(QStringLiteral("serialEdit"));
    serialEdit_->setReadOnly(true);
    versionEdit_ = new QLineEdit(this);
    versionEdit_->setObjectName(QStringLiteral("versionEdit"));
    versionEdit_->setReadOnly(true);
    versionEdit_->setMaxLength(16);

    auto* nameLabel = new QLabel(QStringLiteral("&Name"), this);
    nameLabel->setBuddy(nameEdit_);
    auto* locationLabel = new QLabel(QStringLiteral("&Location"), this);
    locationLabel->setBuddy(locationEdit_);
    serialLabel_ = new QLabel(QStringLiteral("&Serial Number"), this);
    serialLabel_->setBuddy(serialEdit_);
    versionLabel_ = new QLabel(QStringLiteral("Software &Version"), this);
    versionLabel_->setBuddy(versionEdit_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CInstrumentDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CInstrumentDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(ipRadio_, 0, 0);
    grid->addWidget(ipEdit_, 0, 1);
    grid->addWidget(hostRadio_, 1, 0);
    grid->addWidget(hostEdit_, 1, 1);
    grid->addWidget(nameLabel, 2, 0);
    grid->addWidget(nameEdit_, 2, 1);
    grid->addWidget(locationLabel, 3, 0);
    grid->addWidget(locationEdit_, 3, 1);
    grid->addWidget(serialLabel_, 4, 0);
    grid->addWidget(serialEdit_, 4, 1);
    grid->addWidget(versionLabel_, 5, 0);
    grid->addWidget(versionEdit_, 5, 1);
    grid->addWidget(buttons, 6, 0, 1, 2);

    // Without an instrument to copy from, the dialog starts on the IP address.
    bool byIp = true;
    if (instrument_ != nullptr) {
        // Remembers whether the fields could show the stored address, so that accept can tell an
        // address that was never shown from one the user cleared.
        originalIpShown_ = ipEdit_->SetText(instrument_->IpAddress());
        hostEdit_->setText(instrument_->Host());
        nameEdit_->setText(instrument_->Name());
        locationEdit_->setText(instrument_->Location());
        versionEdit_->setText(instrument_->Version());
        serialEdit_->setText(instrument_->Serial());
        byIp = instrument_->UseIpAddress() != 0;
        connected_ = instrument_->Connected();
        originalName_ = instrument_->Name();
        originalIp_ = instrument_->IpAddress();
        originalHost_ = instrument_->Host();
    }
    if (mode_ == Mode::Properties) {
        nameEdit_->setReadOnly(true);
    } else {
        serialLabel_->setEnabled(false);
        versionLabel_->setEnabled(false);
    }
    (byIp ? ipRadio_ : hostRadio_)->setChecked(true);
    // The address of a connected instrument is locked. Neither ChooseIp nor ChooseHost runs then,
    // as each would enable its field again.
    if (connected_) {
        ipRadio_->setEnabled(false);
        hostRadio_->setEnabled(false);
        ipEdit_->setEnabled(false);
        hostEdit_->setEnabled(false);
    } else if (byIp) {
        ChooseIp();
    } else {
        ChooseHost();
    }
    // Has to follow ChooseIp or ChooseHost, which set the button from the text. It keeps OK
    // disabled in a new dialog, even with prefilled fields, until the user edits the name or host
    // or clicks a radio button.
    if (mode_ == Mode::New) {
        OkButton()->setEnabled(false);
    }
    // clicked and textEdited report user actions only, not setChecked or setText, which is why the
    // constructor puts the fields into their first state itself.
    connect(ipRadio_, &QRadioButton::clicked, this, &CInstrumentDialog::ChooseIp);
    connect(hostRadio_, &QRadioButton::clicked, this, &CInstrumentDialog::ChooseHost);
    connect(nameEdit_, &QLineEdit::textEdited, this, &CInstrumentDialog::NameChanged);
    connect(hostEdit_, &QLineEdit::textEdited, this, &CInstrumentDialog::HostChanged);
}

QPushButton* CInstrumentDialog::OkButton() const {
    // Searches the children for the button box, so it works only after the constructor has created
    // the box, and relies on there being just one.
    return findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// By IP address OK depends on the name, by host name on the host. Blanks alone do not count as
// text.
void CInstrumentDialog::ChooseIp() {
    ipEdit_->setEnabled(true);
    hostEdit_->setEnabled(false);
    OkButton()->setEnabled(!TrimBlanks(nameEdit_->text()).isEmpty());
}

void CInstrumentDialog::ChooseHost() {
    hostEdit_->setEnabled(true);
    ipEdit_->setEnabled(false);
    OkButton()->setEnabled(!TrimBlanks(hostEdit_->text()).isEmpty());
}

void CInstrumentDialog::NameChanged() {
    OkButton()->setEnabled(!TrimBlanks(nameEdit_->text()).isEmpty());
}

// Looks at the host alone, so OK can be enabled while the name is still blank; accept tests the
// name itself.
void CInstrumentDialog::HostChanged() {
    OkButton()->setEnabled(!TrimBlanks(hostEdit_->text()).isEmpty());
}

void CInstrumentDialog::accept() {
    QString ip = ipEdit_->Text();
    // A stored address the fields cannot show stays as it is unless a new one was typed.
    if (instrument_ != nullptr && !originalIpShown_ && ipEdit_->IsEmpty()) {
        ip = originalIp_;
    }
    const bool byIp = ipRadio_->isChecked();
    QString host = hostEdit_->text();
    // A connected instrument's address cannot have been edited, so its host text is kept untrimmed
    // and no duplicates are looked for.
    if (!connected_) {
        host = TrimBlanks(host);
        for (int index = 0; index < instruments_.InstrumentCount(); ++index) {
            const CInstrument* other = instruments_.InstrumentAt(index);
            // An instrument does not clash with itself. For a new one instrument_ is null, so
            // nothing is skipped.
            if (other == instrument_) {
                continue;
            }
            // A clash needs both instruments to be reached by host name. Typing "lab1" is refused
            // if another uses host "LAB1", but passes if that one is reached by IP address and
            // merely has the host on record.
            if (!byIp && host.compare(originalHost_, Qt::CaseInsensitive) != 0 &&
                other->UseIpAddress() == 0 &&
                other->Host().compare(host, Qt::CaseInsensitive) == 0) {
                Refuse(QStringLiteral("An instrument with the specified hostname already exists"));
                return;
            }
            // The same rule for IP addresses, except that the texts must match exactly.
            if (byIp && ip != originalIp_ && other->UseIpAddress() != 0 &&
                other->IpAddress() == ip) {
                Refuse(
                    QStringLiteral("An instrument with the specified IP address already exists"));
                return;
            }
        }
    }
    const QString name = TrimBlanks(nameEdit_->text());
    // No message here: the dialog just stays open until a name is entered.
    if (name.isEmpty()) {
        return;
    }
    // A change of case alone, such as "Line A" to "line a", skips the lookup.
    if (name.compare(originalName_, Qt::CaseInsensitive) != 0) {
        const CInstrument* other = instruments_.FindByName(name);
        if (other != nullptr && other != instrument_) {
            Refuse(QStringLiteral("Another Instrument has the specified name"));
            return;
        }
    }
    QString location = TrimBlanks(locationEdit_->text());
    if (location.isEmpty()) {
        location = QStringLiteral("Unknown");
    }
    name_ = name;
    location_ = location;
    ipAddress_ = ip;
    host_ = host;
    useIpAddress_ = byIp;
    QDialog::accept();
}

}  // namespace shell
