#include "cli/fleet_reload.h"

using session::CInstrument;

namespace cli {

namespace {

bool SameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool SameInstrument(const CInstrument& a, const CInstrument& b) {
    return SameText(a.Name(), b.Name()) && SameText(a.IpAddress(), b.IpAddress()) &&
           SameText(a.Host(), b.Host()) && a.UseIpAddress() == b.UseIpAddress() &&
           a.ScpiPort() == b.ScpiPort();
}

}  // namespace

FleetReload PlanFleetReload(const QList<CInstrument*>& current,
                            std::vector<std::unique_ptr<CInstrument>> listed) {
    FleetReload plan;
    for (CInstrument* instrument : current) {
        bool found = false;
        for (auto it = listed.begin(); it != listed.end(); ++it) {
            if (SameInstrument(*instrument, **it)) {
                // What the operator sets in the list takes effect; what the instrument told
                // (version, serial, last connection) stays as learned.
                instrument->SetLocation((*it)->Location());
                instrument->SetLogUpload((*it)->LogUpload());
                instrument->SetLogPeriodMinutes((*it)->LogPeriodMinutes());
                listed.erase(it);
                found = true;
                break;
            }
        }
        (found ? plan.kept : plan.removed).push_back(instrument);
    }
    plan.added = std::move(listed);
    return plan;
}

}  // namespace cli
