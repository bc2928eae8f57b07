#pragma once

// The Instrument Manager window: the list of instruments for the whole run, which the operator
// cannot close, and the fleet timers that drive every session (status, minute, measurement).

#include <QCoro/QCoroTask>
#include <QMdiSubWindow>
#include <functional>
#include <memory>

class QLineEdit;

namespace app {
class CApplicationCore;
}  // namespace app

namespace session {
class CFleetTimers;
}

namespace shell {

class CInUseView;

class CInstManMDIFrm : public QMdiSubWindow {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Instrument Manager";

    explicit CInstManMDIFrm(app::CApplicationCore& core, QWidget* parent = nullptr);
    ~CInstManMDIFrm() override;

    CInUseView* View() const { return view_; }
    // The text that filters the list's rows.
    QLineEdit* FilterEdit() const { return filterEdit_; }
    session::CFleetTimers& Timers() { return *timers_; }

    // Reads the instrument list and starts the timers.
    void Start();
    // At program exit: writes the instrument list, disconnects and destroys every instrument,
    // stops the timers and lets the window close.
    QCoro::Task<> CloseAtExit();
    // What closing at exit shuts down: the application core unless the program gives more (the
    // notification and report side, which must save its files while the instruments exist).
    void SetShutdown(std::function<QCoro::Task<>()> shutdown) { shutdown_ = std::move(shutdown); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    app::CApplicationCore& core_;
    CInUseView* view_;
    QLineEdit* filterEdit_;
    std::unique_ptr<session::CFleetTimers> timers_;
    std::function<QCoro::Task<>()> shutdown_;
    bool closing_ = false;
};

}  // namespace shell
