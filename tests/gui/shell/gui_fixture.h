#pragma once

// What the GUI tests share: the program started on a temporary settings file and installation
// folder, with message boxes answered by script, and helpers that work modal dialogs and wait
// by polling.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtWidgets>
#include <functional>
#include <memory>
#include <vector>

#include "app/monitoring_wiring.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/frames/main_frame.h"
#include "shell/vell_app.h"
#include "shell/views/in_use_view.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace gui_test {

using testing_support::WaitUntil;

// Bumped when a program stops, so no dialog helper of one test acts in the next.
inline int& Generation() {
    static int generation = 0;
    return generation;
}

// Works the next modal dialog of type T once it is up (polling, never a fixed pause).
template <typename T>
void WhenModal(std::function<void(T*)> act, int timeoutMs = 10000) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    const int generation = Generation();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, timer, poll, timeoutMs, generation] {
        if (generation != Generation()) {
            return;
        }
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            std::function<void()> keep = *poll;  // the poller outlives this call
            act(dialog);
            return;
        }
        if (timer->elapsed() < timeoutMs) {
            QTimer::singleShot(10, *poll);
        }
    };
    QTimer::singleShot(0, *poll);
}

// Answers the next New Instrument dialog with an instrument at the IP address.
inline void WhenNewInstrument(const QString& ip, const QString& name,
                              const QString& location = QString()) {
    WhenModal<shell::CInstrumentDialog>([ip, name, location](shell::CInstrumentDialog* dialog) {
        dialog->findChild<shell::CIpAddressEdit*>()->SetText(ip);
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        nameEdit->setText(name);
        emit nameEdit->textEdited(name);
        if (!location.isEmpty()) {
            dialog->findChild<QLineEdit*>(QStringLiteral("locationEdit"))->setText(location);
        }
        dialog->accept();
    });
}

// Runs the event loop until the Instrument Manager's commands have ended, as an operator waits
// for a command to be done; false when one still runs at the deadline.
inline bool CommandsEnded(int timeoutMs = 60000) {
    const shell::CVellApp* app = shell::CVellApp::Instance();
    shell::CInstManMDIFrm* manager = app != nullptr ? app->InstrumentManager() : nullptr;
    if (manager == nullptr) {
        return true;
    }
    const QPointer<shell::CInUseView> view = manager->View();
    return WaitUntil([view] { return view == nullptr || view->CommandsRunning() == 0; }, timeoutMs);
}

// Gives a command from its menu entry and waits for it to end.
inline void Trigger(QAction* action) {
    action->trigger();
    CommandsEnded();
}

inline void Screenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    widget->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

class Program {
public:
    Program() { shell::CVellApp::SetInstanceLockFolder(lockDir_.path()); }
    ~Program() { Stop(); }

    QString InstallDir() const { return settings_.Dir(); }
    testing_support::TempSettings& Settings() { return settings_; }

    // Starts the program; the first answers, when given, go to boxes shown during start-up.
    bool Start() {
        app_ = std::make_unique<shell::CVellApp>();
        app_->Ui().SetScripted(true);
        app_->SetOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        if (!app_->InitInstance(settings_.Dir())) {
            return false;
        }
        app_->Core().Context().socketTimeoutSeconds = 2;
        // The results database connects in the background; the tests start from its outcome.
        if (app_->Monitoring() != nullptr) {
            testing_support::Sync(app_->Monitoring()->DatabaseConnectEnded());
        }
        return true;
    }
    void Stop() {
        if (!app_) {
            return;
        }
        if (app_->MainFrame() != nullptr) {
            // Also after an exit already confirmed: its shut-down ends before the program goes.
            if (!app_->ExitConfirmed()) {
                app_->Ui().SetNextAnswer(platform::MessageAnswer::Yes);
            }
            app_->MainFrame()->close();
            WaitUntil([this] { return app_->MainFrame()->isHidden(); }, 30000);
        }
        app_->ExitInstance(0);
        app_.reset();
        ++Generation();
    }

    shell::CVellApp& App() { return *app_; }
    shell::CMainFrame& Frame() { return *app_->MainFrame(); }
    const std::vector<QUrl>& Opened() const { return opened_; }

private:
    QTemporaryDir lockDir_;
    testing_support::TempSettings settings_;
    std::unique_ptr<shell::CVellApp> app_;
    std::vector<QUrl> opened_;
};

}  // namespace gui_test
