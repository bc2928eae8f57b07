/*
 * Holds the instrument list for the whole run and ties the fleet timers to it. The constructor
 * builds the filter line and the list view, then the timers over the core's instruments; Start
 * sets both going. A close request is refused until CloseAtExit has stopped the timers, waited for
 * running commands and finished the shutdown.
 */
#include "shell/frames/inst_man_mdi_frm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "app/application_core.h"
#include "session/fleet_timers.h"
#include "shell/views/icon_table.h"
#include "shell/views/in_use_view.h"

using app::CApplicationCore;

namespace shell {

CInstManMDIFrm::CInstManMDIFrm(CApplicationCore& core, QWidget* parent)
    : QMdiSubWindow(parent), core_(core) {
    setObjectName(QStringLiteral("InstrumentManager"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(CIconTable::Resource(QStringLiteral("instrumentmanager")));
    // The flags leave out the close button, in keeping with closeEvent, which refuses the
    // operator's close.
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);
    // The filter line above the list, for finding instruments in a large fleet.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("InstrumentManagerContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(4, 2, 4, 0);
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), content);
    filterEdit_ = new QLineEdit(content);
    filterEdit_->setObjectName(QStringLiteral("filterEdit"));
    filterEdit_->setPlaceholderText(QStringLiteral("Name, location, version or address"));
    filterEdit_->setClearButtonEnabled(true);
    filterLabel->setBuddy(filterEdit_);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filterEdit_, 1);
    auto* filterCount = new QLabel(content);
    filterCount->setObjectName(QStringLiteral("filterCount"));
    filterRow->addWidget(filterCount);
    layout->addLayout(filterRow);
    view_ = new CInUseView(core_, content);
    connect(view_, &CInUseView::FilterCountChanged, filterCount, &QLabel::setText);
    layout->addWidget(view_, 1);
    // Focus given to the content goes to the list, not to the filter line above it.
    content->setFocusProxy(view_);
    setWidget(content);
    connect(filterEdit_, &QLineEdit::textChanged, view_, &CInUseView::SetFilterText);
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
    timers_ = std::make_unique<session::CFleetTimers>(core_.Instruments());
    view_->SetStatusPeriodSeconds(timers_->StatusPeriodSeconds());
}

// Covers a window destroyed without CloseAtExit, whose timers may still be running on the core's
// instruments.
CInstManMDIFrm::~CInstManMDIFrm() {
    if (timers_) {
        timers_->StopTimers();
    }
}

// The list is started first, so the timers find its instruments in place at their first tick.
void CInstManMDIFrm::Start() {
    view_->Start();
    timers_->Start();
}

QCoro::Task<> CInstManMDIFrm::CloseAtExit() {
    view_->StopLampRefresh();
    // First, so no tick or command is left waiting on an instrument that is about to go.
    timers_->StopTimers();
    co_await view_->WhenCommandsEnd();
    co_await timers_->Stop();
    // A shutdown given through SetShutdown replaces core_.Shutdown() and does not run in addition
    // to it.
    if (shutdown_) {
        co_await shutdown_();
    } else {
        co_await core_.Shutdown();
    }
    view_->Model().Reset();
    // Set before close(), or closeEvent would turn this close away like the operator's.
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
