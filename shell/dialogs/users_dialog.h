#pragma once

// "Connected Users": the instrument's users and who holds control or the lock.

#include <QDialog>
#include <QString>

namespace session {
class CInstrument;
}

namespace shell {

// The instrument's users and who holds control or the lock.
class CUsersDialog : public QDialog {
    Q_OBJECT

public:
    explicit CUsersDialog(const session::CInstrument& instrument, QWidget* parent = nullptr);

    // "... is controlling the instrument", "... has locked control of the instrument", or
    // "No user is controlling the instrument".
    static QString ControlText(const session::CInstrument& instrument);
};

}  // namespace shell
