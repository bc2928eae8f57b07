#include "app/application_core.h"

#include "app/client_identifier.h"
#include "platform/ui_services.h"

namespace app {

CApplicationCore::CApplicationCore()
    : instruments_(std::make_unique<CInstrumentCollection>(context_)) {}

CApplicationCore::~CApplicationCore() {
    Shutdown();
}

void CApplicationCore::Start(const QString& installDir) {
    settings_.Load();
    if (!installDir.isEmpty()) {
        settings_.SetInstallDir(installDir);
    }
    context_.installDir = settings_.InstallDir();
    context_.userName = settings_.UserName();
    context_.clientIdentifier = ClientIdentifier();
    // The periods are read once, when the timers are made, as the frame does when it is created.
    timers_ = std::make_unique<session::CFleetTimers>(*instruments_);
}

int CApplicationCore::LoadInstruments() {
    return instruments_->LoadList();
}

void CApplicationCore::StartTimers() {
    if (timers_) {
        timers_->Start();
    }
}

void CApplicationCore::Shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // First, so no tick is left waiting on an instrument that is about to go.
    if (timers_) {
        timers_->Stop();
    }
    instruments_->SaveList();
    for (int index = 0; index < instruments_->InstrumentCount(); ++index) {
        session::CInstrument* instrument = instruments_->InstrumentAt(index);
        if (instrument->Connected()) {
            instrument->Disconnect(false);
        }
    }
    // Written again so the disconnect times of this exit are not lost.
    instruments_->SaveList();
    instruments_->Clear();
    settings_.Save();
}

void CApplicationCore::SetStatusText(const QString& text) {
    platform::Ui().SetStatusText(text);
}

}  // namespace app
