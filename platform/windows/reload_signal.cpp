#include "platform/reload_signal.h"

namespace platform {

// The console has no reload request: a service restarts instead.
struct CReloadSignal::State {};

CReloadSignal::CReloadSignal(std::function<void()> /*onReload*/)
    : state_(std::make_unique<State>()) {}

CReloadSignal::~CReloadSignal() = default;

bool CReloadSignal::Active() const {
    return false;
}

}  // namespace platform
