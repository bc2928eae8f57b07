/*
 * Keeps the instrument view in a document window that refuses to close until the program itself
 * ends. The constructor builds the view and the timers but leaves both idle; Start() sets them
 * running, the view first. CloseAtExit() is the way out: it calls the shutdown hook, or the core's
 * own shutdown when no hook is set, then lifts the block in closeEvent() and closes.
 */
#include "shell/inst_man_mdi_frm.h"

#include <QCloseEvent>
#include <QMenu>

#include "app/application_core.h"
#include "session/fleet_timers.h"
#include "shell/icon_table.h"
#include "shell/in_use_view.h"

namespace shell {

CInstManMDIFrm::CInstManMDIFrm(CApplicationCore& core, QWidget* parent)
    : QMdiSubWindow(parent), core_(core) {
    setObjectName(QStringLiteral("InstrumentManager"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(CIconTable::Resource(QStringLiteral("instrumentmanager")));
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);
    view_ = new CInUseView(core_, this);
    setWidget(view_);
    // The system menu's "Close" stays greyed: this window lives as long as the program.
    if (QMenu* menu = systemMenu()) {
        for (QAction* action : menu->actions()) {
            if (action->shortcut() == QKeySequence::Close ||
                action->text().contains(QStringLiteral("Close"), Qt::CaseInsensitive)) {
                action->setEnabled(false);
                action->setVisible(true);
            }
        }
    }
    timers_ = std::make_unique<CFleetTimers>(core_.Instruments());
}

CInstManMDIFrm::~CInstManMDIFrm() {
    if (timers_) {
        timers_->Stop();
    }
}

void CInstManMDIFrm::Start() {
    view_->Start();
    timers_->Start();
}

void CInstManMDIFrm::CloseAtExit() {
    if (shutdown_) {
        shutdown_();
    } else {
        core_.Shutdown();
    }
    view_->Model().Reset();
    timers_->Stop();
    // Must come before close(): closeEvent() ignores the event while this is false, and the window
    // would stay open.
    closing_ = true;
    close();
}

void CInstManMDIFrm::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

}  // namespace shell
